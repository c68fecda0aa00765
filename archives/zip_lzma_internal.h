// A ZIP entry's compressed bytes as the container hands them to a decoder,
// and the LZMA decoder of method 14 (zip_lzma.cpp). Only archives/ uses it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "archives/zip_errors.h"

namespace zr {

// The compressed bytes of one payload: those read together with the local
// header, then the rest, still in the archive.
struct ZipPayload {
  const unsigned char* head;  // the first bytes of the payload
  std::size_t head_size;
  std::uint64_t next;         // archive offset of the first byte after `head`
  std::uint64_t remaining;    // bytes of the payload after `head`
};

// `count` bytes of the archive at an offset the caller has checked, valid
// until the next call; null when they cannot be read.
using ZipPayloadReader = std::function<const unsigned char*(std::uint64_t offset, std::size_t count)>;

// LZMA turns one input byte into at most about 7,100 output bytes (a
// 273-byte match from fourteen bits at their most probable), so a declared
// size above this ratio cannot be honest.
inline constexpr std::uint64_t kMaxLzmaRatio = 8192;

// Decodes a method-14 payload (2 version bytes, a 2-byte properties size,
// the 5 LZMA properties, then the raw stream) into `data`, whose size is
// the entry's declared size. With `end_marker` the stream must end with its
// end-of-stream marker right after `data.size()` bytes.
ZipError DecodeZipLzma(const ZipPayload& payload, bool end_marker, const ZipPayloadReader& read, std::string& data);

}  // namespace zr
