// Writing Legacy archives ("CRAN" plain, "DRAN" aligned) and the two
// encoders their entries use.
#include "tools/pack/pack.h"

#include <cstdlib>

#include <LzmaEnc.h>
#include <zlib.h>

#include "archives/little_endian.h"

namespace zr::pack {
namespace {

void* EncoderAlloc(void*, std::size_t size) { return size == 0 ? nullptr : std::malloc(size); }
void EncoderFree(void*, void* address) { std::free(address); }

std::string U32Bytes(std::uint32_t value) {
  unsigned char bytes[4];
  EncodeLe32(bytes, value);
  return std::string(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

// Appends fields to the archive, each aligned to the archive's boundary.
class FieldWriter final {
 public:
  FieldWriter(OutputFile& out, std::uint32_t alignment, std::string& error)
      : out_(out), alignment_(alignment), error_(error) {}

  bool Field(const std::string& bytes) { return Align() && Put(bytes); }
  bool Put(const std::string& bytes) { return out_.Write(bytes, error_); }

 private:
  // Gap bytes are zero: never FF FF FF FF, which would end the table.
  bool Align() {
    if (alignment_ <= 1) return true;
    const std::uint64_t gap = (alignment_ - out_.position() % alignment_) % alignment_;
    return Put(std::string(gap, '\0'));
  }

  OutputFile& out_;
  std::uint32_t alignment_;
  std::string& error_;
};

struct Encoded {
  std::uint8_t method = 0;
  std::uint32_t size = 0;  // before encoding
  std::string payload;
};

// The payload of `data` by `method`; by default zlib where it makes the file
// smaller, for auto the smallest of the encodings; stored otherwise.
bool EncodeEntry(std::string&& data, const CreateOptions& options, Encoded& out, std::string& error) {
  if (options.method == Method::kStored) {
    out.payload = std::move(data);
    return true;
  }
  if (options.method == Method::kZlib) {
    out.method = 1;
    return ZlibEncode(data, options.level, out.payload, error);
  }
  if (options.method == Method::kLzma) {
    out.method = 2;
    return LzmaEncode(data, options.level, 0, out.payload, error);
  }
  std::string zlib;
  if (!ZlibEncode(data, options.level, zlib, error)) return false;
  std::string lzma;
  const std::size_t best = std::min(zlib.size(), data.size());
  // Only auto tries LZMA: it takes many times zlib's time for a few per cent.
  if (options.method == Method::kAuto && !LzmaEncode(data, options.level, best, lzma, error) && !error.empty()) {
    return false;
  }
  if (!lzma.empty() && lzma.size() < best) {
    out.method = 2;
    out.payload = std::move(lzma);
  } else if (zlib.size() < data.size()) {
    out.method = 1;
    out.payload = std::move(zlib);
  } else {
    out.payload = std::move(data);
  }
  return true;
}

}  // namespace

bool ZlibEncode(const std::string& data, int level, std::string& out, std::string& error) {
  uLongf length = compressBound(data.size());
  out.assign(length, '\0');
  const int result = compress2(reinterpret_cast<Bytef*>(out.data()), &length,
                               reinterpret_cast<const Bytef*>(data.data()), data.size(),
                               level < 0 ? Z_DEFAULT_COMPRESSION : level);
  if (result != Z_OK) {
    error = "zlib compression failed";
    return false;
  }
  out.resize(length);
  return true;
}

bool LzmaEncode(const std::string& data, int level, std::size_t limit, std::string& out, std::string& error) {
  CLzmaEncProps props;
  LzmaEncProps_Init(&props);
  props.level = level < 0 ? 5 : level;
  props.reduceSize = static_cast<UInt32>(data.size());  // no dictionary larger than the data
  props.writeEndMark = 1;
  props.numThreads = 1;
  ISzAlloc allocator = {EncoderAlloc, EncoderFree};
  if (limit > 0 && limit <= LZMA_PROPS_SIZE) {
    out.clear();
    error.clear();
    return false;
  }
  // Incompressible data grows by a small fraction; the limit caps the attempt.
  std::size_t capacity = limit > 0 ? limit : data.size() + data.size() / 16 + 4096;
  for (;;) {
    out.assign(capacity, '\0');
    auto* bytes = reinterpret_cast<Byte*>(out.data());
    SizeT props_size = LZMA_PROPS_SIZE;
    SizeT stream_size = capacity > LZMA_PROPS_SIZE ? capacity - LZMA_PROPS_SIZE : 0;
    const SRes result = ::LzmaEncode(bytes + LZMA_PROPS_SIZE, &stream_size,
                                     reinterpret_cast<const Byte*>(data.data()), data.size(), &props, bytes,
                                     &props_size, 1, nullptr, &allocator, &allocator);
    if (result == SZ_OK && props_size == LZMA_PROPS_SIZE) {
      out.resize(LZMA_PROPS_SIZE + stream_size);
      return true;
    }
    if (result == SZ_ERROR_OUTPUT_EOF && limit > 0) {
      out.clear();
      error.clear();
      return false;
    }
    if (result != SZ_ERROR_OUTPUT_EOF) {
      error = "LZMA compression failed";
      return false;
    }
    capacity *= 2;
  }
}

bool WriteLegacyArchive(OutputFile& out, const std::vector<SourceFile>& files, const SourceReader& read,
                        const CreateOptions& options, std::string& error) {
  const bool enhanced = options.format == Format::kEnhanced;
  FieldWriter writer(out, enhanced ? options.alignment : 0, error);
  // The header word is fixed so that the same folder gives the same bytes.
  const std::string header = enhanced ? "DRAN" + U32Bytes(options.alignment) + U32Bytes(0) : "CRAN";
  if (!writer.Put(header)) return false;
  std::vector<Encoded> encoded(files.size());
  const PackStep encode = [&](std::size_t item, std::string& message) {
    std::string data;
    if (!read(files[item], data, message)) return false;
    encoded[item].size = static_cast<std::uint32_t>(data.size());
    if (!EncodeEntry(std::move(data), options, encoded[item], message)) {
      message = files[item].name + ": " + message;
      return false;
    }
    return true;
  };
  const PackStep write = [&](std::size_t item, std::string&) {
    const std::string& name = files[item].name;
    Encoded entry = std::move(encoded[item]);  // freed once written
    bool ok = writer.Field(U32Bytes(static_cast<std::uint32_t>(name.size()))) && writer.Field(name) &&
              writer.Field(std::string(1, static_cast<char>(entry.method))) && writer.Field(U32Bytes(entry.size));
    if (ok && entry.method != 0) ok = writer.Field(U32Bytes(static_cast<std::uint32_t>(entry.payload.size())));
    return ok && writer.Field(entry.payload);
  };
  return PackInOrder(files, options, encode, write, error);
}

}  // namespace zr::pack
