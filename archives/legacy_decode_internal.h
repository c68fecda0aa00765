// Reading one Legacy entry's payload and turning it into the entry's bytes
// by its method (legacy_decode.cpp). Only archives/ uses it.
#pragma once

#include <string>

#include "archives/legacy_index_internal.h"

namespace zr {

// Opens the archive at `path`, reads `entry`'s payload and decodes it into
// `data`. On false `error` (when not null) holds the reason; `data` is empty
// after a decoding failure and otherwise holds nothing meaningful.
bool ReadLegacyEntry(const std::string& path, const LegacyEntry& entry, std::string& data,
                     std::string* error);

}  // namespace zr
