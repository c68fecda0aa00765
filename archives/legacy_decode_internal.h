// Reading one Legacy entry's payload and turning it into the entry's bytes
// by its method (legacy_decode.cpp). Only archives/ uses it.
#pragma once

#include <memory>
#include <string>

#include "archives/byte_source.h"
#include "archives/container.h"
#include "archives/legacy_index_internal.h"

namespace zr {

// Reads `entry`'s payload from `archive` by positional reads and decodes it
// into the room. On false `error` holds the reason ("failed to read entry
// payload: <the read's reason>" when the archive cannot be read) and the
// room nothing meaningful.
bool ReadLegacyEntry(ByteSource& archive, const LegacyEntry& entry, WholeRoom& room, ReadError& error);

// A stream over `entry`'s payload in `archive`, which `owner` (when not null)
// keeps alive; it fails in the words ReadLegacyEntry uses. Null when memory
// runs out.
std::unique_ptr<Reader> MakeLegacyEntryStream(std::shared_ptr<const AssetContainer> owner, ByteSource& archive,
                                                   const LegacyEntry& entry);

}  // namespace zr
