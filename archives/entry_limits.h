// The limits on archive entries, each named for what it bounds. Whatever an
// archive declares beyond them is refused before memory is allocated for it.
#pragma once

#include <cstdint>

namespace zr {

// Largest ZIP entry read whole into memory (1 GiB). No asset an application
// loads comes near it, and it stops a forged declared size from claiming
// memory the archive could never fill. Streamed reads have no such limit.
inline constexpr std::uint64_t kMaxZipWholeReadSize = std::uint64_t{1} << 30;

// Largest uncompressed entry a Legacy archive may declare (512 MiB),
// whatever its method.
inline constexpr std::uint32_t kMaxLegacyEntrySize = 0x20000000;

// Largest file zr-pack puts into an archive of either kind (512 MiB), so that
// every archive it writes opens as a Legacy archive would.
inline constexpr std::uint32_t kMaxPackFileSize = kMaxLegacyEntrySize;

// Longest entry name, in bytes, that a Legacy archive can hold.
inline constexpr std::uint32_t kMaxEntryNameLength = 511;

}  // namespace zr
