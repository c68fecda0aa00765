// Reading one Legacy entry's payload and turning it into the entry's bytes
// by its method (legacy_decode.cpp). Only archives/ uses it.
#pragma once

#include <cstdio>
#include <string>

#include "archives/byte_source.h"
#include "archives/legacy_index_internal.h"

namespace zr {

// Reads `entry`'s payload from `archive` with one positional read (the
// stream's position is neither used nor moved) and decodes it into `data`.
// On false `error` (when not null) holds the reason; `data` is empty after a
// decoding failure and otherwise holds nothing meaningful.
bool ReadLegacyEntry(ByteSource& archive, const LegacyEntry& entry, std::string& data, std::string* error);

}  // namespace zr
