// CRC-32 of the ZIP format (reflected polynomial 0xEDB88320), faster than
// zlib's on CPUs with carry-less multiplication.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zr {

// Same contract as zlib's crc32(crc, data, size): start from 0 and pass each
// result into the call for the next piece. A size of 0 returns `crc`
// unchanged, even when `data` is null (zlib would return 0 there).
std::uint32_t Crc32(std::uint32_t crc, const void* data, std::size_t size);

}  // namespace zr
