// Byte-level builder of Legacy archives for tests, with its own encoders.
#include "tests/support/legacy_writer.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include <LzmaEnc.h>
#include <sys/types.h>
#include <zlib.h>

#include "tests/support/temp_dir.h"

namespace zr::testing {
namespace {

// Where the archive goes: a string, or a file in which holes are left as holes.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual void Write(const std::string& bytes) = 0;
  // Advances by `count` bytes that are to read back as zeros.
  virtual void Hole(std::uint64_t count) = 0;
  std::uint64_t position() const { return position_; }

 protected:
  // Offset from the start of the archive. Write and Hole must both advance it, since alignment
  // gaps and the recorded layout are worked out from it.
  std::uint64_t position_ = 0;
};

class StringSink final : public Sink {
 public:
  void Write(const std::string& bytes) override {
    out += bytes;
    position_ += bytes.size();
  }
  void Hole(std::uint64_t count) override {
    out.append(count, '\0');
    position_ += count;
  }
  std::string out;
};

// Uses the 64-bit seeks because holes can push offsets past what the `long` of plain fseek holds
// on Windows.
bool SeekTo(std::FILE* file, std::uint64_t position) {
#if defined(_WIN32)
  return _fseeki64(file, static_cast<long long>(position), SEEK_SET) == 0;
#else
  return fseeko(file, static_cast<off_t>(position), SEEK_SET) == 0;
#endif
}

class FileSink final : public Sink {
 public:
  // Borrows the file; closing it is left to the caller.
  explicit FileSink(std::FILE* file) : file_(file) {}
  void Write(const std::string& bytes) override {
    // Hole moves only position_, so each write first seeks there, and the skipped range becomes
    // the hole. A failure clears `ok` for good, but positions keep advancing.
    if (!SeekTo(file_, position_) ||
        std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) {
      ok = false;
    }
    position_ += bytes.size();
  }
  void Hole(std::uint64_t count) override { position_ += count; }
  bool ok = true;

 private:
  std::FILE* file_;
};

void Align(Sink& sink, const LegacyArchiveSpec& spec) {
  const std::uint32_t a = spec.enhanced ? spec.alignment : 0;
  // 0 and 1 both mean no alignment; returning here also keeps 0 out of the modulo below.
  if (a <= 1) return;
  // With alignment 16, position 21 gives (16 - 5) % 16 = 11 gap bytes. Position 32 gives 16 % 16 =
  // 0; without the outer modulo it would gain a whole needless block.
  const std::uint64_t gap = (a - sink.position() % a) % a;
  sink.Write(std::string(gap, spec.gap_fill));
}

std::string EncodePayload(const LegacyEntrySpec& entry) {
  // A raw payload wins over the method. Methods other than 1 and 2, invalid ones included, write
  // the data unencoded.
  if (entry.payload) return *entry.payload;
  switch (entry.method) {
    case 1: return ZlibPayload(entry.data);
    case 2: return LzmaPayload(entry.data);
    default: return entry.data;
  }
}

// Writes alias length, alias, method, size, compressed size (unless stored) and payload, aligning
// before each. Offsets are noted after aligning, so they point at the field and not at its gap;
// only `start` is taken before.
void WriteEntry(Sink& sink, const LegacyArchiveSpec& spec, const LegacyEntrySpec& entry,
                LegacyEntryLayout& at) {
  at.start = sink.position();
  Align(sink, spec);
  at.alias_length = sink.position();
  sink.Write(U32Bytes(entry.alias_length.value_or(static_cast<std::uint32_t>(entry.alias.size()))));
  Align(sink, spec);
  at.alias = sink.position();
  sink.Write(entry.alias);
  Align(sink, spec);
  at.method = sink.position();
  sink.Write(std::string(1, static_cast<char>(entry.method)));

  const std::string payload = entry.hole != 0 ? std::string() : EncodePayload(entry);
  // For a stored entry the size field counts the bytes actually written, so a raw payload of 10
  // bytes gives 10. For a compressed entry it is the length of `data`, even when the payload is
  // given raw.
  const bool raw_stored = entry.method == 0 && (entry.payload || entry.hole != 0);
  const std::uint32_t natural_size =
      entry.hole != 0 ? entry.hole : static_cast<std::uint32_t>(raw_stored ? payload.size() : entry.data.size());
  Align(sink, spec);
  at.size = sink.position();
  sink.Write(U32Bytes(entry.size.value_or(natural_size)));
  if (entry.method != 0) {
    Align(sink, spec);
    at.compressed_size = sink.position();
    sink.Write(U32Bytes(entry.compressed_size.value_or(static_cast<std::uint32_t>(payload.size()))));
  }
  Align(sink, spec);
  at.payload = sink.position();
  if (entry.hole != 0) {
    sink.Hole(entry.hole);
  } else {
    sink.Write(payload);
  }
  at.payload_end = sink.position();
}

void WriteArchive(Sink& sink, const LegacyArchiveSpec& spec, LegacyLayout& layout) {
  // The plain header is 4 bytes and the enhanced one 12, so with alignment 16 the first alias
  // length lands at offset 16.
  sink.Write(spec.enhanced ? "DRAN" : "CRAN");
  if (spec.enhanced) {
    sink.Write(U32Bytes(spec.alignment));
    sink.Write(U32Bytes(spec.header_word));
  }
  // Sized before the loop, so the reference handed to each WriteEntry stays valid, and results
  // from an earlier use are cleared.
  layout.entries.assign(spec.entries.size(), {});
  for (std::size_t i = 0; i < spec.entries.size(); ++i) WriteEntry(sink, spec, spec.entries[i], layout.entries[i]);
  // Taken before the alignment below, so for kAlignedMarker this is where the gap starts, not the
  // marker.
  layout.table_end = sink.position();
  if (spec.end == LegacyEnd::kAlignedMarker) Align(sink, spec);
  if (spec.end != LegacyEnd::kFileEnd) sink.Write("\xFF\xFF\xFF\xFF");
  sink.Write(spec.trailer);
}

void* EncoderAlloc(void*, std::size_t size) { return size == 0 ? nullptr : std::malloc(size); }
void EncoderFree(void*, void* address) { std::free(address); }

}  // namespace

std::string U32Bytes(std::uint32_t value) {
  std::string bytes(4, '\0');
  // Shifting gives the same order on any host: 0x12345678 becomes 78 56 34 12.
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
  return bytes;
}

std::string MakeLegacyBytes(const LegacyArchiveSpec& spec, LegacyLayout* layout) {
  StringSink sink;
  LegacyLayout local;
  WriteArchive(sink, spec, layout ? *layout : local);
  return std::move(sink.out);
}

bool WriteLegacyFile(const std::string& path, const LegacyArchiveSpec& spec, LegacyLayout* layout) {
  std::FILE* file = OpenFileUtf8(path, "wb");
  if (!file) return false;
  FileSink sink(file);
  LegacyLayout local;
  WriteArchive(sink, spec, layout ? *layout : local);
  bool ok = sink.ok && std::fclose(file) == 0;
  // A hole at the very end still has to count towards the file's size.
  std::error_code error;
  std::filesystem::resize_file(FsPath(path), sink.position(), error);
  return ok && !error;
}

std::string ZlibPayload(const std::string& data, int level) {
  // compressBound is the worst case for this input size, so the output cannot run out of room.
  // compress2 then sets `length` to the real size, to which the string is cut.
  uLongf length = compressBound(data.size());
  std::string out(length, '\0');
  if (compress2(reinterpret_cast<Bytef*>(out.data()), &length, reinterpret_cast<const Bytef*>(data.data()),
                data.size(), level) != Z_OK) {
    throw std::runtime_error("compress2 failed");
  }
  out.resize(length);
  return out;
}

std::string LzmaPayload(const std::string& data, bool end_marker) {
  CLzmaEncProps props;
  // Sets every property to its default, so it must come before the assignments below.
  LzmaEncProps_Init(&props);
  props.level = 5;
  props.dictSize = 1 << 16;  // small inputs; keeps the encoder's memory low
  props.numThreads = 1;
  ISzAlloc allocator = {EncoderAlloc, EncoderFree};
  // Room for data that grows when encoded: 1000 bytes get 5 + 1000 + 500 + 1024 = 2529. The fixed
  // part matters for tiny inputs.
  std::string out(LZMA_PROPS_SIZE + data.size() + data.size() / 2 + 1024, '\0');
  SizeT props_size = LZMA_PROPS_SIZE;
  SizeT stream_size = out.size() - LZMA_PROPS_SIZE;
  auto* bytes = reinterpret_cast<Byte*>(out.data());
  // The stream goes directly behind the space kept for the properties, which the same call fills.
  // stream_size holds the capacity going in and the length coming out.
  const SRes result = LzmaEncode(bytes + LZMA_PROPS_SIZE, &stream_size, reinterpret_cast<const Byte*>(data.data()),
                                 data.size(), &props, bytes, &props_size, end_marker ? 1 : 0, nullptr,
                                 &allocator, &allocator);
  if (result != SZ_OK || props_size != LZMA_PROPS_SIZE) throw std::runtime_error("LzmaEncode failed");
  out.resize(LZMA_PROPS_SIZE + stream_size);
  return out;
}

}  // namespace zr::testing
