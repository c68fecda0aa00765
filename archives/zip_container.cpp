// The ZIP container. The central directory is read once, when the archive is
// opened (zip_directory.cpp); each read takes the entry's payload straight
// from the byte source, decodes it and checks it against the declared size
// and CRC-32.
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
#include "archives/read_slice.h"
#include "archives/resize_for_overwrite.h"
#include "archives/whole_inflate.h"
#include "archives/zip_directory.h"
#include "archives/zip_errors.h"
#include "archives/zip_lzma_internal.h"
#include "foundation/log.h"

namespace zr {
namespace {

// Read past a local header's fixed part, in the hope of taking in its name
// and extra field, and so the start of the payload, with the same call.
constexpr std::uint64_t kNameAndExtraSlack = 512;

constexpr std::uint32_t kLocalSignature = 0x04034B50;

// Whether a stream of `comp_size` bytes in `method` can produce `size` bytes.
bool SizeIsReachable(std::uint16_t method, std::uint64_t size, std::uint64_t comp_size) {
  if (method == kZipStored) return size <= comp_size;
  const std::uint64_t ratio = method == kZipDeflate ? kMaxDeflateRatio : kMaxLzmaRatio;
  // Rounded up without adding first: a ZIP64 size near 2^64 would wrap.
  return size / ratio + (size % ratio != 0 ? 1 : 0) <= comp_size;
}

// The archive's bytes around the latest read. A read that starts within what
// the window holds, or right after it, continues a pass through the archive
// and fills the whole window, so the entries that follow come from memory;
// any other read takes in only what it asks for. A source in memory is read
// in place.
class ArchiveWindow final {
 public:
  explicit ArchiveWindow(ByteSource& source) : source_(source) {}

  // `count` (at most kReadSliceSize) bytes at `offset`, which the caller has
  // checked lie in the source, valid until the next call. Null when the
  // source gives fewer or memory runs out.
  const unsigned char* Read(std::uint64_t offset, std::size_t count);

 private:
  ByteSource& source_;
  std::unique_ptr<unsigned char[]> bytes_;  // never zero-filled: only what the source put there is read
  std::size_t capacity_ = 0;
  std::uint64_t start_ = 0;  // source offset of bytes_[0]
  std::size_t held_ = 0;     // bytes of bytes_ that hold the source's bytes
};

const unsigned char* ArchiveWindow::Read(std::uint64_t offset, std::size_t count) {
  if (source_.data() != nullptr) return source_.data() + offset;
  const bool continues = held_ > 0 && offset >= start_ && offset - start_ <= held_;
  if (continues && held_ - (offset - start_) >= count) return bytes_.get() + (offset - start_);
  if (!bytes_) {
    // No bigger than the archive: a small one needs no 256 KiB.
    capacity_ = static_cast<std::size_t>(std::min<std::uint64_t>(kReadSliceSize, source_.size()));
    bytes_ = std::unique_ptr<unsigned char[]>(new (std::nothrow) unsigned char[capacity_]);
    if (!bytes_) return nullptr;
  }
  const std::size_t want =
      continues ? static_cast<std::size_t>(std::min<std::uint64_t>(capacity_, source_.size() - offset)) : count;
  held_ = 0;
  if (!source_.Read(offset, bytes_.get(), want)) return nullptr;
  held_ = want;
  start_ = offset;
  return bytes_.get();
}

// Stored payload, exactly `data.size()` bytes. What did not come with the
// header goes straight from the source into `data`, a slice at a time, each
// folded into the CRC-32 while it is still in cache.
ZipError ReadStored(ByteSource& source, const ZipPayload& payload, std::string& data, std::uint32_t& crc) {
  if (payload.head_size + payload.remaining != data.size()) return ZipError::kUnexpectedSize;
  char* const out = data.data();
  if (payload.head_size > 0) std::memcpy(out, payload.head, payload.head_size);
  crc = Crc32(crc, out, payload.head_size);
  std::uint64_t at = payload.next;
  for (std::size_t done = payload.head_size; done < data.size();) {
    const std::size_t count = std::min(kReadSliceSize, data.size() - done);
    if (!source.Read(at, out + done, count)) return ZipError::kRead;
    crc = Crc32(crc, out + done, count);
    done += count;
    at += count;
  }
  return ZipError::kNone;
}

// Deflated payload, decoded in one call: the payload must be in memory whole.
// What did not come with the header is read in one piece after it, unless
// the source is in memory already.
ZipError InflatePayload(ByteSource& source, const ZipPayload& payload, std::uint32_t expected_crc, std::string& data,
                        std::uint32_t& crc) {
  const std::uint64_t size = payload.head_size + payload.remaining;
  const unsigned char* in = payload.head;
  std::unique_ptr<unsigned char[]> joined;
  if (source.data() != nullptr) {
    in = source.data() + (payload.next - payload.head_size);
  } else if (payload.remaining > 0) {
    joined.reset(new (std::nothrow) unsigned char[static_cast<std::size_t>(size)]);
    if (!joined) return ZipError::kAllocation;
    if (payload.head_size > 0) std::memcpy(joined.get(), payload.head, payload.head_size);
    if (!source.Read(payload.next, joined.get() + payload.head_size, static_cast<std::size_t>(payload.remaining)))
      return ZipError::kRead;
    in = joined.get();
  }
  std::size_t produced = 0;
  switch (InflateWhole(DeflateWrapper::kRaw, in, static_cast<std::size_t>(size), data.data(), data.size(), produced)) {
    case WholeInflate::kDone:
      if (produced != data.size()) return ZipError::kUnexpectedSize;
      break;
    case WholeInflate::kNoRoom: return ZipError::kUnexpectedSize;
    case WholeInflate::kCorrupt: return ZipError::kDecompression;
    case WholeInflate::kNoMemory: return ZipError::kAllocation;
  }
  crc = Crc32(crc, data.data(), data.size());
  if (crc != expected_crc && ZlibRefusesStream(DeflateWrapper::kRaw, in, static_cast<std::size_t>(size), data.size()))
    return ZipError::kDecompression;
  return ZipError::kNone;
}

class ZipAssetContainer final : public AssetContainer {
 public:
  ZipAssetContainer(const std::string& path, std::unique_ptr<ByteSource> source)
      : AssetContainer(ArchiveKind::kZip, path), source_(std::move(source)) {}

  ZipError Open(ZipPlacement placement) {
    const ZipError code = directory_.Read(*source_, placement);
    if (code == ZipError::kRead) Failure(code);
    return code;
  }

  std::uint64_t followed_by() const { return directory_.followed_by(); }

  bool HasEntry(const std::string& name) const override {
    const ZipEntry* entry = directory_.Find(name);
    return entry != nullptr && !entry->directory;
  }

  bool ReadEntry(const std::string& name, std::string& data, std::string* error) override;

  bool FindEntry(const std::string& name, EntryRecord& record) const override {
    const ZipEntry* entry = directory_.Find(name);
    if (entry == nullptr || entry->directory) return false;
    record = {entry->size, entry->comp_size, entry->method};
    return true;
  }

  std::unique_ptr<EntryReader> OpenEntry(const std::string& name, std::string* error) const override;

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
  ZipError ReadWhole(const ZipEntry& entry, std::string& data) const;
  ZipError ReadPayload(const ZipEntry& entry, std::string& data) const;
  ZipError FindPayload(const ZipEntry& entry, ArchiveWindow& window, ZipPayload& payload) const;
  // Where the payload starts, from the local header alone (a streamed read
  // takes the payload in later).
  ZipError PayloadStart(const ZipEntry& entry, std::uint64_t& start) const;
  // The local header's signature, and room for the payload after it.
  ZipError CheckLocalHeader(const ZipEntry& entry, const unsigned char* header, std::uint64_t& start) const;
  // What every read checks before it touches the payload.
  ZipError CheckReadable(const ZipEntry& entry) const;
  const char* Failure(ZipError code) const {
    if (code == ZipError::kRead) Warn("cannot read '" + path + "': " + source_->FailureCause());
    return ZipErrorText(code);
  }

  const std::unique_ptr<ByteSource> source_;
  ZipDirectory directory_;
};

bool ZipAssetContainer::ReadEntry(const std::string& name, std::string& data, std::string* error) {
  const ZipEntry* entry = directory_.Find(name);
  if (entry == nullptr) return false;
  const char* message = nullptr;
  if (entry->directory) {
    message = "entry is a directory";
  } else {
    ZipError code = ReadWhole(*entry, data);
    if (code == ZipError::kNone) return true;
    message = Failure(code);
  }
  if (error) *error = message;
  return false;
}

ZipError ZipAssetContainer::CheckReadable(const ZipEntry& entry) const {
  if (entry.flags & kZipFlagEncrypted) return ZipError::kUnsupportedEncryption;
  if (entry.method != kZipStored && entry.method != kZipDeflate && entry.method != kZipLzma)
    return ZipError::kUnsupportedMethod;
  if (entry.comp_size > source_->size()) return ZipError::kCorrupted;
  if (!SizeIsReachable(entry.method, entry.size, entry.comp_size)) return ZipError::kUnexpectedSize;
  return ZipError::kNone;
}

std::unique_ptr<EntryReader> ZipAssetContainer::OpenEntry(const std::string& name, std::string* error) const {
  const ZipEntry* entry = directory_.Find(name);
  if (entry == nullptr) return nullptr;
  ZipError code = entry->directory ? ZipError::kNone : CheckReadable(*entry);
  std::uint64_t start = 0;
  // Some writers give an empty file no deflate stream at all.
  const bool empty = entry->comp_size == 0 && entry->method != kZipLzma;
  if (code == ZipError::kNone && !entry->directory && !empty) {
    code = PayloadStart(*entry, start);
    // A whole read finds this when the bytes do not fill the entry.
    if (code == ZipError::kNone && entry->method == kZipStored && entry->size != entry->comp_size)
      code = ZipError::kUnexpectedSize;
  }
  if (entry->directory || code != ZipError::kNone) {
    if (error) *error = entry->directory ? "entry is a directory" : Failure(code);
    return nullptr;
  }
  StreamSpec spec;
  spec.owner = shared_from_this();
  spec.source = source_.get();
  spec.payload = start;
  spec.payload_size = entry->comp_size;
  spec.size = entry->size;
  spec.coding = empty || entry->method == kZipStored ? StreamCoding::kStored
                : entry->method == kZipDeflate     ? StreamCoding::kRawDeflate
                                                   : StreamCoding::kZipLzma;
  spec.lzma_end_marker = (entry->flags & kZipFlagLzmaEndMarker) != 0;
  spec.crc_checked = true;
  spec.crc = entry->crc;
  spec.warn_read_failures = true;
  spec.texts = {ZipErrorText(ZipError::kRead),           ZipErrorText(ZipError::kDecompression),
                ZipErrorText(ZipError::kUnexpectedSize), ZipErrorText(ZipError::kUnexpectedSize),
                ZipErrorText(ZipError::kCrc),            ZipErrorText(ZipError::kAllocation)};
  std::unique_ptr<EntryReader> reader = MakeEntryStream(std::move(spec));
  if (!reader && error) *error = ZipErrorText(ZipError::kAllocation);
  return reader;
}

ZipError ZipAssetContainer::ReadWhole(const ZipEntry& entry, std::string& data) const {
  if (const ZipError code = CheckReadable(entry); code != ZipError::kNone) return code;
  if (entry.size > kMaxZipWholeReadSize) return ZipError::kTooLargeForWholeRead;
  try {
    data.clear();
    // Every byte is written by the read or the decoder before the CRC sees it.
    ResizeForOverwrite(data, static_cast<std::size_t>(entry.size));
  } catch (const std::bad_alloc&) {
    return ZipError::kAllocation;
  }
  return ReadPayload(entry, data);
}

ZipError ZipAssetContainer::ReadPayload(const ZipEntry& entry, std::string& data) const {
  std::uint32_t crc = 0;
  // Some writers give an empty file no deflate stream at all.
  if (entry.comp_size == 0 && entry.method != kZipLzma) return entry.crc == crc ? ZipError::kNone : ZipError::kCrc;
  // Each read has its own window and decoder, so reads may run at once.
  ArchiveWindow window(*source_);
  ZipPayload payload;
  ZipError code = FindPayload(entry, window, payload);
  if (code != ZipError::kNone) return code;
  if (entry.method == kZipStored) {
    code = ReadStored(*source_, payload, data, crc);
  } else if (entry.method == kZipDeflate) {
    // The decoder is told where the entry must end, so a longer stream is caught.
    code = InflatePayload(*source_, payload, entry.crc, data, crc);
  } else {
    code = DecodeZipLzma(payload, (entry.flags & kZipFlagLzmaEndMarker) != 0,
                         [&window](std::uint64_t at, std::size_t count) { return window.Read(at, count); }, data);
    if (code == ZipError::kNone) crc = Crc32(crc, data.data(), data.size());
  }
  if (code != ZipError::kNone) return code;
  return crc == entry.crc ? ZipError::kNone : ZipError::kCrc;
}

// The payload starts right after the entry's local header, which must carry
// its signature and leave room for the compressed bytes. The header is read
// together with what follows it, which is usually the whole payload.
ZipError ZipAssetContainer::FindPayload(const ZipEntry& entry, ArchiveWindow& window, ZipPayload& payload) const {
  const std::uint64_t archive_size = source_->size();
  if (entry.local_header > archive_size || archive_size - entry.local_header < kZipLocalHeaderSize)
    return ZipError::kCorrupted;
  const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(
      {kReadSliceSize, archive_size - entry.local_header, kZipLocalHeaderSize + kNameAndExtraSlack + entry.comp_size}));
  const unsigned char* header = window.Read(entry.local_header, want);
  if (header == nullptr) return ZipError::kRead;
  std::uint64_t start = 0;
  if (const ZipError code = CheckLocalHeader(entry, header, start); code != ZipError::kNone) return code;
  const std::uint64_t read_end = entry.local_header + want;
  const std::size_t head_size =
      read_end > start ? static_cast<std::size_t>(std::min(read_end - start, entry.comp_size)) : 0;
  payload = ZipPayload{head_size > 0 ? header + (start - entry.local_header) : nullptr, head_size,
                       start + head_size, entry.comp_size - head_size};
  return ZipError::kNone;
}

ZipError ZipAssetContainer::CheckLocalHeader(const ZipEntry& entry, const unsigned char* header,
                                             std::uint64_t& start) const {
  if (DecodeLe32(header) != kLocalSignature) return ZipError::kCorrupted;
  // name length at 26, extra length at 28
  start = entry.local_header + kZipLocalHeaderSize + DecodeLe16(header + 26) + DecodeLe16(header + 28);
  const std::uint64_t archive_size = source_->size();
  return start > archive_size || archive_size - start < entry.comp_size ? ZipError::kCorrupted : ZipError::kNone;
}

ZipError ZipAssetContainer::PayloadStart(const ZipEntry& entry, std::uint64_t& start) const {
  const std::uint64_t archive_size = source_->size();
  if (entry.local_header > archive_size || archive_size - entry.local_header < kZipLocalHeaderSize)
    return ZipError::kCorrupted;
  unsigned char header[kZipLocalHeaderSize];
  if (!source_->Read(entry.local_header, header, sizeof header)) return ZipError::kRead;
  return CheckLocalHeader(entry, header, start);
}

}  // namespace

std::shared_ptr<AssetContainer> MakeZipContainer(std::unique_ptr<ByteSource> source, const std::string& path,
                                                 ZipPlacement placement, ZipError& code, std::uint64_t* followed_by) {
  auto container = std::make_shared<ZipAssetContainer>(path, std::move(source));
  code = container->Open(placement);
  if (followed_by != nullptr) *followed_by = container->followed_by();
  if (code != ZipError::kNone) return nullptr;
  return container;
}

std::shared_ptr<AssetContainer> MakeZipContainer(std::unique_ptr<ByteSource> source, const std::string& path,
                                                 std::string& error) {
  ZipError code = ZipError::kNone;
  std::shared_ptr<AssetContainer> container = MakeZipContainer(std::move(source), path, ZipPlacement::kWhole, code);
  if (!container) error = ZipErrorText(code);
  return container;
}

std::shared_ptr<AssetContainer> MakeZipContainer(const std::string& path, std::string& error) {
  std::string cause;
  std::unique_ptr<ByteSource> source = OpenFileSource(path, cause);
  if (!source) {
    Warn("cannot open '" + path + "': " + cause);
    error = ZipErrorText(ZipError::kOpen);
    return nullptr;
  }
  return MakeZipContainer(std::move(source), path, error);
}

}  // namespace zr
