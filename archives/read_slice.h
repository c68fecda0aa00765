// How much of an archive a whole-entry read takes in at a time.
#pragma once

#include <cstddef>

namespace zr {

// Large enough that a decoder call or a CRC pass is long next to the read
// that feeds it, small enough to stay in the cache beside the decoder's state.
inline constexpr std::size_t kReadSliceSize = 256 * 1024;

}  // namespace zr
