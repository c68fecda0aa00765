// The ZIP container. The central directory is read once, when the archive is
// opened (zip_directory.cpp); a whole read takes the entry's local header and
// payload with one positional read, decodes it into the caller's memory and
// checks it against the declared size and CRC-32; LZMA entries and streams go through the one
// streaming decoder (entry_stream.cpp).
#include "archives/containers_internal.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "archives/byte_source.h"
#include "archives/crc32.h"
#include "archives/entry_limits.h"
#include "archives/entry_stream_internal.h"
#include "archives/little_endian.h"
#include "archives/read_scratch.h"
#include "archives/whole_inflate.h"
#include "archives/zip_directory.h"
#include "archives/zip_errors.h"

namespace zr {
namespace {

constexpr std::uint32_t kLocalSignature = 0x04034B50;

// Whether a stream of `comp_size` bytes in `method` can produce `size` bytes.
bool SizeIsReachable(std::uint16_t method, std::uint64_t size, std::uint64_t comp_size) {
  if (method == kZipStored) return size <= comp_size;
  const std::uint64_t ratio = method == kZipDeflate ? kMaxDeflateRatio : kMaxLzmaRatio;
  // Rounded up without adding first: a ZIP64 size near 2^64 would wrap.
  return size / ratio + (size % ratio != 0 ? 1 : 0) <= comp_size;
}

// A failure and, when it is kRead, what the read said.
struct Failure {
  Failure() = default;
  Failure(ZipError code, SourceRead read = {}) : code(code), read(read) {}

  ZipError code = ZipError::kNone;
  SourceRead read;

  bool failed() const { return code != ZipError::kNone; }
  ReadError Error() const { return ReadError{ZipFailureText(code, read), read.system_error()}; }
};

Failure ReadFailure(const SourceRead& read) { return Failure{ZipError::kRead, read}; }

// A deflated payload in memory whole, decoded in one call into the
// `out_size` bytes at `out` (the declared size), and checked against
// `expected_crc`.
ZipError InflatePayload(const unsigned char* in, std::size_t size, std::uint32_t expected_crc, unsigned char* out,
                        std::size_t out_size) {
  std::size_t produced = 0;
  switch (InflateWhole(DeflateWrapper::kRaw, in, size, out, out_size, produced)) {
    case WholeInflate::kDone:
      if (produced != out_size) return ZipError::kUnexpectedSize;
      break;
    case WholeInflate::kNoRoom: return ZipError::kUnexpectedSize;
    case WholeInflate::kCorrupt: return ZipError::kDecompression;
    case WholeInflate::kNoMemory: return ZipError::kAllocation;
  }
  if (Crc32(0, out, out_size) == expected_crc) return ZipError::kNone;
  // The fast decoder takes some streams zlib calls invalid; a damaged entry's
  // reason must not depend on which decoder read it.
  return ZlibRefusesStream(DeflateWrapper::kRaw, in, size, out_size) ? ZipError::kDecompression : ZipError::kCrc;
}

class ZipAssetContainer final : public AssetContainer {
 public:
  ZipAssetContainer(const std::string& path, std::unique_ptr<ByteSource> source)
      : AssetContainer(ArchiveKind::kZip, path), source_(std::move(source)) {}

  Failure Open(ZipPlacement placement) {
    Failure failure;
    failure.code = directory_.Read(*source_, placement, &failure.read);
    return failure;
  }

  std::uint64_t followed_by() const { return directory_.followed_by(); }

  bool FindEntry(std::string_view name, EntryRecord& record) const override {
    const ZipEntry* entry = directory_.Find(name);
    if (entry == nullptr) return false;
    record = {entry->size, entry->comp_size, entry->method, entry->directory,
              static_cast<std::uint32_t>(entry - directory_.entries().data())};
    return true;
  }

  using AssetContainer::Read;
  bool Read(const EntryRecord& record, WholeRoom& room, ReadError& error) const override;
  std::unique_ptr<Reader> Open(const EntryRecord& record, ReadError& error) const override;

  void ForEachEntry(const EntryVisitor& visit) const override {
    const std::vector<ZipEntry>& entries = directory_.entries();
    // Of equal names only the first, the one look-ups find.
    auto shadowed = directory_.shadowed().begin();
    for (std::uint32_t i = 0; i < entries.size(); ++i) {
      if (shadowed != directory_.shadowed().end() && *shadowed == i) {
        ++shadowed;
        continue;
      }
      visit(directory_.Name(entries[i]), entries[i].directory);
    }
  }

 private:
  const ZipEntry& EntryOf(const EntryRecord& record) const { return directory_.entries()[record.slot]; }
  // What every read checks before it touches the payload.
  ZipError CheckReadable(const ZipEntry& entry) const;
  // Where the payload starts by the local header at `header` (its fixed
  // part), which must carry its signature and leave room for the payload.
  ZipError PayloadStart(const ZipEntry& entry, const unsigned char* header, std::uint64_t& start) const;
  Failure ReadLocalHeader(const ZipEntry& entry, std::uint64_t& start) const;
  std::unique_ptr<Reader> MakeStream(const ZipEntry& entry, std::uint64_t start, bool empty) const;
  Failure ReadRecordAndPayload(const ZipEntry& entry, WholeRoom& room) const;
  Failure ReadLargeStored(const ZipEntry& entry, WholeRoom& room) const;

  const std::unique_ptr<ByteSource> source_;
  ZipDirectory directory_;
};

ZipError ZipAssetContainer::CheckReadable(const ZipEntry& entry) const {
  if (entry.flags & kZipFlagEncrypted) return ZipError::kUnsupportedEncryption;
  if (entry.method != kZipStored && entry.method != kZipDeflate && entry.method != kZipLzma)
    return ZipError::kUnsupportedMethod;
  if (entry.comp_size > source_->size()) return ZipError::kCorrupted;
  if (!SizeIsReachable(entry.method, entry.size, entry.comp_size)) return ZipError::kUnexpectedSize;
  return ZipError::kNone;
}

ZipError ZipAssetContainer::PayloadStart(const ZipEntry& entry, const unsigned char* header,
                                         std::uint64_t& start) const {
  if (DecodeLe32(header) != kLocalSignature) return ZipError::kCorrupted;
  // name length at 26, extra length at 28
  start = entry.local_header + kZipLocalHeaderSize + DecodeLe16(header + 26) + DecodeLe16(header + 28);
  const std::uint64_t archive_size = source_->size();
  return start > archive_size || archive_size - start < entry.comp_size ? ZipError::kCorrupted : ZipError::kNone;
}

Failure ZipAssetContainer::ReadLocalHeader(const ZipEntry& entry, std::uint64_t& start) const {
  const std::uint64_t archive_size = source_->size();
  if (entry.local_header > archive_size || archive_size - entry.local_header < kZipLocalHeaderSize)
    return Failure{ZipError::kCorrupted};
  unsigned char header[kZipLocalHeaderSize];
  if (const SourceRead read = source_->Read(entry.local_header, header, sizeof header); !read)
    return ReadFailure(read);
  return Failure{PayloadStart(entry, header, start)};
}

std::unique_ptr<Reader> ZipAssetContainer::MakeStream(const ZipEntry& entry, std::uint64_t start, bool empty) const {
  StreamSpec spec;
  spec.owner = shared_from_this();
  spec.source = source_.get();
  spec.payload = start;
  spec.payload_size = entry.comp_size;
  spec.size = entry.size;
  spec.coding = empty || entry.method == kZipStored ? StreamCoding::kStored
                : entry.method == kZipDeflate     ? StreamCoding::kRawDeflate
                                                  : StreamCoding::kZipLzma;
  spec.lzma_end_marker = (entry.flags & kZipFlagLzmaEndMarker) != 0;
  spec.crc_checked = true;
  spec.crc = entry.crc;
  spec.texts = {ZipErrorText(ZipError::kRead),           ZipErrorText(ZipError::kDecompression),
                ZipErrorText(ZipError::kUnexpectedSize), ZipErrorText(ZipError::kUnexpectedSize),
                ZipErrorText(ZipError::kCrc),            ZipErrorText(ZipError::kAllocation)};
  return MakeEntryStream(std::move(spec));
}

std::unique_ptr<Reader> ZipAssetContainer::Open(const EntryRecord& record, ReadError& error) const {
  const ZipEntry& entry = EntryOf(record);
  if (entry.directory) {
    error = ReadError{"entry is a directory", 0};
    return nullptr;
  }
  Failure failure{CheckReadable(entry)};
  std::uint64_t start = 0;
  // Some writers give an empty file no deflate stream at all.
  const bool empty = entry.comp_size == 0 && entry.method != kZipLzma;
  if (!failure.failed() && !empty) {
    failure = ReadLocalHeader(entry, start);
    // A whole read finds this when the bytes do not fill the entry.
    if (!failure.failed() && entry.method == kZipStored && entry.size != entry.comp_size)
      failure.code = ZipError::kUnexpectedSize;
  }
  if (failure.failed()) {
    error = failure.Error();
    return nullptr;
  }
  std::unique_ptr<Reader> reader = MakeStream(entry, start, empty);
  if (!reader) error = ReadError{ZipErrorText(ZipError::kAllocation), 0};
  return reader;
}

bool ZipAssetContainer::Read(const EntryRecord& record, WholeRoom& room, ReadError& error) const {
  const ZipEntry& entry = EntryOf(record);
  Failure failure{entry.directory ? ZipError::kNone : CheckReadable(entry)};
  if (entry.directory) {
    error = ReadError{"entry is a directory", 0};
    return false;
  }
  if (!failure.failed() && entry.size > kMaxZipWholeReadSize) failure.code = ZipError::kTooLargeForWholeRead;
  if (!failure.failed() && entry.method == kZipLzma) {
    // The one LZMA decoder is the stream's, read here into the declared size.
    std::uint64_t start = 0;
    failure = ReadLocalHeader(entry, start);
    if (!failure.failed()) {
      std::unique_ptr<Reader> stream = MakeStream(entry, start, false);
      if (stream) return ReadWholeStream(*stream, room, error);
      failure.code = ZipError::kAllocation;
    }
  } else if (!failure.failed() && entry.comp_size == 0) {
    // Some writers give an empty file no deflate stream at all; the checks
    // above leave it no room for bytes.
    failure.code = room.Room(0) == nullptr ? ZipError::kAllocation
                   : entry.crc == 0        ? ZipError::kNone
                                           : ZipError::kCrc;
  } else if (!failure.failed()) {
    failure = entry.method == kZipStored && source_->data() == nullptr && entry.size > kKeptScratchSize
                  ? ReadLargeStored(entry, room)
                  : ReadRecordAndPayload(entry, room);
  }
  if (!failure.failed()) return true;
  error = failure.Error();
  return false;
}

// The local header, its name and extra field and the payload, with one read
// when the local header's name and extra field are as long as the central
// header's (as writers make them), never past the end of the archive, into
// scratch memory (or read in place from memory); then a stored payload is
// copied into the room and a deflated one decoded into it.
Failure ZipAssetContainer::ReadRecordAndPayload(const ZipEntry& entry, WholeRoom& room) const {
  const std::uint64_t archive_size = source_->size();
  if (entry.local_header > archive_size || archive_size - entry.local_header < kZipLocalHeaderSize)
    return Failure{ZipError::kCorrupted};
  const std::uint64_t expected_prefix = kZipLocalHeaderSize + entry.name_size + entry.extra_size;
  const std::uint64_t want = std::min(expected_prefix + entry.comp_size, archive_size - entry.local_header);
  ScratchLease scratch;
  std::unique_ptr<unsigned char[]> larger;
  const unsigned char* record = source_->data() != nullptr ? source_->data() + entry.local_header : nullptr;
  const bool in_place = record != nullptr;
  if (!in_place) {
    unsigned char* into = scratch.Get(static_cast<std::size_t>(want));
    if (into == nullptr) return Failure{ZipError::kAllocation};
    if (const SourceRead read = source_->Read(entry.local_header, into, static_cast<std::size_t>(want)); !read)
      return ReadFailure(read);
    record = into;
  }
  std::uint64_t start = 0;
  if (const ZipError code = PayloadStart(entry, record, start); code != ZipError::kNone) return Failure{code};
  const std::uint64_t prefix = start - entry.local_header;
  if (!in_place && prefix + entry.comp_size > want) {
    // The local header's extra field is longer than the central one: the
    // payload's last bytes are still to be read, after what came.
    const std::uint64_t total = prefix + entry.comp_size;
    larger.reset(new (std::nothrow) unsigned char[static_cast<std::size_t>(total)]);
    if (larger == nullptr) return Failure{ZipError::kAllocation};
    std::memcpy(larger.get(), record, static_cast<std::size_t>(want));
    const SourceRead read =
        source_->Read(entry.local_header + want, larger.get() + want, static_cast<std::size_t>(total - want));
    if (!read) return ReadFailure(read);
    record = larger.get();
  }
  const unsigned char* payload = record + prefix;
  if (entry.method == kZipStored && entry.size != entry.comp_size) return Failure{ZipError::kUnexpectedSize};
  const auto size = static_cast<std::size_t>(entry.size);
  unsigned char* out = room.Room(size);
  if (out == nullptr) return Failure{ZipError::kAllocation};
  if (entry.method == kZipStored) {
    std::memcpy(out, payload, size);
    return Failure{Crc32(0, out, size) == entry.crc ? ZipError::kNone : ZipError::kCrc};
  }
  return Failure{InflatePayload(payload, static_cast<std::size_t>(entry.comp_size), entry.crc, out, size)};
}

// A stored payload too large for the scratch memory: the local header, then
// the payload straight into the room, so that its bytes are never copied. It
// comes in pieces that the cache still holds when the CRC-32 reads them: a
// second pass over the whole entry would read it back from memory.
Failure ZipAssetContainer::ReadLargeStored(const ZipEntry& entry, WholeRoom& room) const {
  constexpr std::size_t kPiece = 256 * 1024;
  std::uint64_t start = 0;
  if (const Failure failure = ReadLocalHeader(entry, start); failure.failed()) return failure;
  if (entry.size != entry.comp_size) return Failure{ZipError::kUnexpectedSize};
  const auto size = static_cast<std::size_t>(entry.size);
  unsigned char* out = room.Room(size);
  if (out == nullptr) return Failure{ZipError::kAllocation};
  std::uint32_t crc = 0;
  for (std::size_t done = 0; done < size;) {
    const std::size_t n = std::min(kPiece, size - done);
    if (const SourceRead read = source_->Read(start + done, out + done, n); !read) return ReadFailure(read);
    crc = Crc32(crc, out + done, n);
    done += n;
  }
  return Failure{crc == entry.crc ? ZipError::kNone : ZipError::kCrc};
}

}  // namespace

std::shared_ptr<AssetContainer> MakeZipContainer(std::unique_ptr<ByteSource> source, const std::string& path,
                                                 ZipPlacement placement, std::string& error, ZipError* code,
                                                 std::uint64_t* followed_by) {
  auto container = std::make_shared<ZipAssetContainer>(path, std::move(source));
  const Failure failure = container->Open(placement);
  if (code != nullptr) *code = failure.code;
  if (followed_by != nullptr) *followed_by = container->followed_by();
  if (!failure.failed()) return container;
  error = failure.Error().text;
  return nullptr;
}

}  // namespace zr
