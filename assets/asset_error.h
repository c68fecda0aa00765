// The reason an asset-system operation failed, returned with its result.
#pragma once

#include "archives/reader.h"

namespace zr {

// The archive layer's reason type, under the name the asset system's callers
// know: the text of the layer that found the fault and the system's error
// number when the system refused.
using AssetError = ReadError;

}  // namespace zr
