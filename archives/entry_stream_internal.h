// The one streaming reader behind both containers (entry_stream.cpp):
// a payload in a byte source, its coding, how its end is checked, and the
// words each failure is reported in. Only archives/ uses it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "archives/byte_source.h"
#include "archives/container.h"
#include "archives/reader.h"

namespace zr {

// LZMA turns one input byte into at most about 7,100 output bytes (a
// 273-byte match from fourteen bits at their most probable), so a declared
// size above this ratio cannot be honest.
inline constexpr std::uint64_t kMaxLzmaRatio = 8192;

enum class StreamCoding {
  kStored,
  kRawDeflate,  // ZIP method 8
  kZlib,        // Legacy method 1: zlib header, deflate, Adler-32 (checked by zlib)
  kZipLzma,     // ZIP method 14: 4 header bytes, 5 properties, the stream
  kLegacyLzma,  // Legacy method 2: 5 properties, the stream, its end marker, nothing after
};

// The messages of a container's whole reads, so a stream fails in the same
// words. Each points at static text.
struct StreamTexts {
  const char* read;       // the archive cannot be read; the read's reason follows it
  const char* corrupt;    // the compressed data is not a valid stream
  const char* longer;     // the data goes on past the declared size
  const char* shorter;    // the data ends before the declared size
  const char* check;      // the CRC-32 differs (ZIP)
  const char* memory;     // the decoder's state cannot be allocated
};

struct StreamSpec {
  std::shared_ptr<const AssetContainer> owner;  // keeps `source` alive
  ByteSource* source = nullptr;
  std::uint64_t payload = 0;       // offset of the payload's first byte
  std::uint64_t payload_size = 0;  // bytes of the payload
  std::uint64_t size = 0;          // declared uncompressed size
  StreamCoding coding = StreamCoding::kStored;
  bool lzma_end_marker = true;     // kZipLzma: the stream ends with its marker
  bool crc_checked = false;        // `crc` is the CRC-32 of the whole entry
  std::uint32_t crc = 0;
  StreamTexts texts{};
};

// Null when memory runs out.
std::unique_ptr<Reader> MakeEntryStream(StreamSpec spec);

// The whole of `stream`, from its start, into the room, asked for the
// declared size: the bytes come out checked as at any stream's end. False
// with the reason ("allocation failed" when the size cannot be held).
bool ReadWholeStream(Reader& stream, WholeRoom& room, ReadError& error);

}  // namespace zr
