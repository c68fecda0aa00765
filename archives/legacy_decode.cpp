// Reading a Legacy entry: its payload is fetched from the archive in one read
// and decoded in one call, stored bytes as they are, zlib streams with zlib's
// one-shot decoder, LZMA streams with the LZMA SDK's.
#include "archives/legacy_decode_internal.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string_view>

#include <LzmaDec.h>
#include <zlib.h>

#include "foundation/platform.h"

namespace zr {
namespace {

// lc/lp/pb byte and the 32-bit dictionary size in front of every LZMA stream.
constexpr std::uint32_t kLzmaPropertiesSize = LZMA_PROPS_SIZE;
// The most that deflate data can expand: 258 bytes from every two bits or so.
constexpr std::uint32_t kMaxDeflateRatio = 1032;

void* LzmaAlloc(void*, std::size_t size) { return size == 0 ? nullptr : std::malloc(size); }
void LzmaFree(void*, void* address) { std::free(address); }

void SetError(std::string* error, const char* message) {
  if (error) *error = message;
}

// The stream must end with its end-of-stream marker exactly where the payload
// ends and produce exactly `size` bytes: a stream cut short, padded or of
// another length is damage, not data.
bool DecodeLzma(std::string_view payload, std::uint32_t size, std::string& data,
                std::string* error) {
  if (payload.size() < kLzmaPropertiesSize) {
    data.clear();
    SetError(error, "LZMA decompression failed or size mismatch");
    return false;
  }
  data.assign(size, '\0');
  unsigned char scratch = 0;  // the decoder wants a destination even for 0 bytes
  unsigned char* destination = size == 0 ? &scratch : reinterpret_cast<unsigned char*>(data.data());
  const auto* source = reinterpret_cast<const unsigned char*>(payload.data());
  SizeT written = size;
  SizeT consumed = payload.size() - kLzmaPropertiesSize;
  ISzAlloc allocator = {LzmaAlloc, LzmaFree};
  ELzmaStatus status = LZMA_STATUS_NOT_SPECIFIED;
  const SRes result = LzmaDecode(destination, &written, source + kLzmaPropertiesSize, &consumed, source,
                                 kLzmaPropertiesSize, LZMA_FINISH_END, &status, &allocator);
  if (result != SZ_OK || status != LZMA_STATUS_FINISHED_WITH_MARK || written != size ||
      consumed != payload.size() - kLzmaPropertiesSize) {
    data.clear();
    SetError(error, "LZMA decompression failed or size mismatch");
    return false;
  }
  return true;
}

// zlib's one-shot decoder stops at the end of the stream, so bytes after it
// are ignored. Z_BUF_ERROR means the stream wants to produce more than
// `size`; Z_DATA_ERROR covers corrupt and truncated streams. Only a complete
// stream that ends early is a size mismatch.
bool DecodeZlib(std::string_view payload, std::uint32_t size, std::string& data,
                std::string* error) {
  // Deflate expands at most 1032 times, so a stream can never fill a larger
  // declared size: decode into what it could fill at most. The outcome (and
  // its message) is the same, but a tiny payload cannot claim 512 MiB.
  const std::uint64_t reachable = std::uint64_t{kMaxDeflateRatio} * payload.size() + 1;
  const std::uint32_t room = size <= reachable ? size : static_cast<std::uint32_t>(reachable);
  data.assign(room, '\0');
  uLongf produced = room;
  const int result = uncompress(room == 0 ? nullptr : reinterpret_cast<Bytef*>(data.data()), &produced,
                                payload.empty() ? nullptr : reinterpret_cast<const Bytef*>(payload.data()),
                                payload.size());
  if (result != Z_OK) {
    data.clear();
    SetError(error, "zlib decompression failed");
    return false;
  }
  if (produced != size) {
    data.clear();
    SetError(error, "decompression size mismatch");
    return false;
  }
  return true;
}

// Reads the payload's `compressed_size` bytes into `out`; false when fewer
// arrive. A positional read has no seek that could fail: a payload the file
// no longer holds shows as a short read.
bool ReadPayload(std::FILE* archive, const LegacyEntry& entry, void* out) {
  const std::uint32_t count = entry.compressed_size;
  return count == 0 || platform::ReadAt(archive, entry.offset, out, count) == count;
}

}  // namespace

bool ReadLegacyEntry(std::FILE* archive, const LegacyEntry& entry, std::string& data, std::string* error) {
  // A stored payload is the result: read it straight into place.
  if (entry.method == kLegacyStored) {
    data.resize(entry.compressed_size);
    if (!ReadPayload(archive, entry, data.data())) {
      data.clear();
      SetError(error, "failed to read entry payload");
      return false;
    }
    return true;
  }
  // Not zero-filled: every byte is overwritten by the read or never used.
  const auto payload = std::make_unique_for_overwrite<unsigned char[]>(entry.compressed_size);
  if (!ReadPayload(archive, entry, payload.get())) {
    SetError(error, "failed to read entry payload");
    return false;
  }
  const std::string_view bytes(reinterpret_cast<const char*>(payload.get()), entry.compressed_size);
  if (entry.method == kLegacyLzma) return DecodeLzma(bytes, entry.size, data, error);
  return DecodeZlib(bytes, entry.size, data, error);
}

}  // namespace zr
