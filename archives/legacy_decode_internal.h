// Reading one Legacy entry's payload and turning it into the entry's bytes
// by its method (legacy_decode.cpp). Only archives/ uses it.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "archives/byte_source.h"
#include "archives/container.h"
#include "archives/legacy_index_internal.h"

namespace zr {

// Reads `entry`'s payload from `archive` with one positional read (the
// stream's position is neither used nor moved) and decodes it into `data`.
// On false `error` (when not null) holds the reason; `data` is empty after a
// decoding failure and otherwise holds nothing meaningful.
bool ReadLegacyEntry(ByteSource& archive, const LegacyEntry& entry, std::string& data, std::string* error);

// A stream over `entry`'s payload in `archive`, which `owner` keeps alive;
// it fails in the words ReadLegacyEntry uses. Null when memory runs out.
std::unique_ptr<EntryReader> MakeLegacyEntryStream(std::shared_ptr<const AssetContainer> owner, ByteSource& archive,
                                                   const LegacyEntry& entry);

}  // namespace zr
