// Reading a Legacy entry: its payload is fetched from the archive in one read
// and decoded in one call, stored bytes as they are, zlib streams with zlib's
// one-shot decoder, LZMA streams with the LZMA SDK's.
#include "archives/legacy_decode_internal.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

#include <LzmaDec.h>
#include <zlib.h>

#include "archives/container.h"
#include "foundation/platform.h"

namespace zr {
namespace {

// lc/lp/pb byte and the 32-bit dictionary size in front of every LZMA stream.
constexpr std::uint32_t kLzmaPropertiesSize = LZMA_PROPS_SIZE;

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

void* LzmaAlloc(void*, std::size_t size) { return size == 0 ? nullptr : std::malloc(size); }
void LzmaFree(void*, void* address) { std::free(address); }

void SetError(std::string* error, const char* message) {
  if (error) *error = message;
}

// The stream must end with its end-of-stream marker exactly where the payload
// ends and produce exactly `size` bytes: a stream cut short, padded or of
// another length is damage, not data.
bool DecodeLzma(const std::string& payload, std::uint32_t size, std::string& data,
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
bool DecodeZlib(const std::string& payload, std::uint32_t size, std::string& data,
                std::string* error) {
  data.assign(size, '\0');
  uLongf produced = size;
  const int result = uncompress(size == 0 ? nullptr : reinterpret_cast<Bytef*>(data.data()), &produced,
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

// Reads `count` bytes at the file's position into `out`, which is resized to
// `count` first; false when fewer arrive.
bool ReadExactly(std::FILE* file, std::uint32_t count, std::string& out) {
  out.resize(count);
  return count == 0 || std::fread(out.data(), 1, count, file) == count;
}

}  // namespace

bool ReadLegacyEntry(const std::string& path, const LegacyEntry& entry, std::string& data,
                     std::string* error) {
  std::FILE* raw = nullptr;
  std::string open_error;
  if (!OpenForReading(raw, path, open_error)) {
    if (error) *error = open_error;
    return false;
  }
  FilePtr file(raw);
  if (!platform::SeekStream(file.get(), entry.offset, SEEK_SET)) {
    SetError(error, "failed to seek to entry payload");
    return false;
  }
  // A stored payload is the result: read it straight into place.
  if (entry.method == kLegacyStored) {
    if (!ReadExactly(file.get(), entry.compressed_size, data)) {
      data.clear();
      SetError(error, "failed to read entry payload");
      return false;
    }
    return true;
  }
  std::string payload;
  if (!ReadExactly(file.get(), entry.compressed_size, payload)) {
    SetError(error, "failed to read entry payload");
    return false;
  }
  file.reset();  // the decoders need only the bytes
  if (entry.method == kLegacyLzma) return DecodeLzma(payload, entry.size, data, error);
  return DecodeZlib(payload, entry.size, data, error);
}

}  // namespace zr
