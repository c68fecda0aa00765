// Decoding a deflate payload that is in memory whole into a buffer of known
// size, in one call (libdeflate). Reads that hand out an entry whole use it;
// streamed reads and writing keep zlib. Only archives/ uses it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zr {

// Deflate turns one input byte into at most 1032 output bytes (a 258-byte
// match coded in two bits), so no payload yields more than this many bytes
// per byte it holds.
inline constexpr std::uint64_t kMaxDeflateRatio = 1032;

enum class DeflateWrapper {
  kRaw,   // bare deflate, as ZIP stores it
  kZlib,  // zlib header and Adler-32 around it
};

enum class WholeInflate {
  kDone,      // the stream ended; `produced` bytes of `out` hold its output
  kNoRoom,    // the stream produces more than `room` bytes
  kCorrupt,   // not a valid stream, cut short, or (zlib) a wrong header or Adler-32
  kNoMemory,  // the decoder's state could not be allocated
};

// Decodes the stream at the start of `in` into `out`. Bytes after the end of
// the stream are ignored. Safe to call from several threads at once.
WholeInflate InflateWhole(DeflateWrapper wrapper, const unsigned char* in, std::size_t in_size, void* out,
                          std::size_t room, std::size_t& produced);

// True when zlib refuses the stream at the start of `in` (read into at most
// `room` bytes). For a decode that succeeded with the wrong bytes: the fast
// decoder takes some streams zlib calls invalid, and a damaged entry's reason
// must not depend on which decoder read it.
bool ZlibRefusesStream(DeflateWrapper wrapper, const unsigned char* in, std::size_t in_size, std::size_t room);

}  // namespace zr
