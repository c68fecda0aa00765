// The reason an asset-system operation failed, returned with its result.
#pragma once

#include <string>

namespace zr {

// Why something found could not be used, in the words of the layer that found
// the fault: the same text that layer's warning ends with ("CRC-32 check
// failed", "Permission denied"). `system_error` is the system's error number
// (an errno value) when the system refused, 0 when the fault lies elsewhere,
// so that callers may word the system's reasons themselves.
struct AssetError {
  std::string text;
  int system_error = 0;
};

}  // namespace zr
