// Little-endian integers in archive bytes, decoded and encoded byte by byte
// so that neither the host's byte order nor the alignment of the bytes
// matters.
#pragma once

#include <cstdint>

namespace zr {

inline std::uint16_t DecodeLe16(const unsigned char* p) {
  return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

inline std::uint32_t DecodeLe32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

inline std::uint64_t DecodeLe64(const unsigned char* p) {
  return DecodeLe32(p) | static_cast<std::uint64_t>(DecodeLe32(p + 4)) << 32;
}

inline void EncodeLe16(unsigned char* p, std::uint16_t value) {
  p[0] = static_cast<unsigned char>(value);
  p[1] = static_cast<unsigned char>(value >> 8);
}

inline void EncodeLe32(unsigned char* p, std::uint32_t value) {
  EncodeLe16(p, static_cast<std::uint16_t>(value));
  EncodeLe16(p + 2, static_cast<std::uint16_t>(value >> 16));
}

inline void EncodeLe64(unsigned char* p, std::uint64_t value) {
  EncodeLe32(p, static_cast<std::uint32_t>(value));
  EncodeLe32(p + 4, static_cast<std::uint32_t>(value >> 32));
}

}  // namespace zr
