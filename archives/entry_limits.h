// The limits on an archive entry that the launcher accepts: the Legacy index
// reader and decoders refuse what lies beyond them, and zr-pack refuses to
// write it.
#pragma once

#include <cstdint>

namespace zr {

// Largest uncompressed entry (512 MiB). Checked before anything is allocated
// for an entry, whatever its method.
inline constexpr std::uint32_t kMaxEntrySize = 0x20000000;

// Longest entry name, in bytes, that a Legacy archive can hold.
inline constexpr std::uint32_t kMaxEntryNameLength = 511;

}  // namespace zr
