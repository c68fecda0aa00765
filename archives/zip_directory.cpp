// The one reader of ZIP central directories. Little-endian fields:
//
// End record, 22 bytes plus a comment of up to 65535, at the end of the file:
//   0 signature 50 4B 05 06, 4 this disk, 6 directory's disk, 8 entries on
//   this disk, 10 entries, 12 directory size, 16 directory offset, 20 comment
//   length.
// ZIP64 locator, 20 bytes right before the end record, when the archive has
// outgrown those fields:
//   0 signature 50 4B 06 07, 4 disk of the ZIP64 end record, 8 its offset.
// ZIP64 end record, 56 bytes or more:
//   0 signature 50 4B 06 06, 16 this disk, 20 directory's disk, 24 entries on
//   this disk, 32 entries, 40 directory size, 48 directory offset.
// Central header, 46 bytes, then name, extra field and comment:
//   0 signature 50 4B 01 02, 5 host system, 8 flags, 10 method, 16 CRC-32,
//   20 compressed size, 24 size, 28 name length, 30 extra length, 32 comment
//   length, 34 first disk, 38 external attributes, 42 local header offset.
// A size or offset of all ones is in the ZIP64 extra field (id 1) instead,
// which holds, in this order, only those of size, compressed size and local
// header offset that were all ones.
//
// Where a record fails a check, the message is the one the same fault has
// always given here, so archives are refused in the same words as before.
#include "archives/zip_directory.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cstring>
#include <memory>
#include <new>

#include "archives/little_endian.h"

namespace zr {
namespace {

constexpr std::uint32_t kEndSignature = 0x06054B50;
constexpr std::uint32_t kZip64LocatorSignature = 0x07064B50;
constexpr std::uint32_t kZip64EndSignature = 0x06064B50;
constexpr std::uint32_t kCentralSignature = 0x02014B50;
constexpr std::size_t kZip64LocatorSize = 20, kZip64EndSize = 56;
constexpr std::size_t kCentralHeaderSize = 46;
constexpr std::uint64_t kEndSearch = kZipEndRecordSize + 0xFFFF;
// How much of a file's end is looked at first (see ReadNearTheEnd).
constexpr std::size_t kFirstLook = 4096;
constexpr std::uint16_t kZip64ExtraId = 1;
constexpr std::uint32_t kDeferred32 = 0xFFFFFFFF;

constexpr std::uint32_t kDosDirectory = 0x10;
constexpr std::uint32_t kUnixTypeMask = 0170000;
constexpr std::uint32_t kUnixDirectory = 0040000;

// A mounted archive costs this much per entry, plus the name, its hash slots
// and nothing else.
static_assert(sizeof(ZipEntry) <= 48, "keep the per-entry record small");

// A central header with the longest name, extra field and comment fits.
constexpr std::size_t kDirectorySlice = 1 << 20;

struct DirectorySpan {
  std::uint64_t entries, size, offset;
  std::uint64_t limit;  // the directory must end by here
};

// `count` bytes at `offset`, in place where the source is memory or they lie
// in `tail`, else read into `scratch`; null when the read fails, and
// `failed` then says why.
template <typename Tail>
const unsigned char* View(ByteSource& source, const Tail& tail, std::uint64_t offset, std::size_t count,
                          unsigned char* scratch, SourceRead& failed) {
  if (source.data() != nullptr) return source.data() + offset;
  if (offset >= tail.start && offset - tail.start <= tail.size && count <= tail.size - (offset - tail.start))
    return tail.bytes + (offset - tail.start);
  failed = source.Read(offset, scratch, count);
  return failed ? scratch : nullptr;
}

// The ZIP64 end record that the locator right before `end` (the end
// record's offset) announces, read into `span`.
template <typename Tail>
ZipError ReadZip64Span(ByteSource& source, const Tail& tail, std::uint64_t end, const unsigned char* locator,
                       ZipPlacement placement, DirectorySpan& span, SourceRead& failed) {
  if (DecodeLe32(locator + 4) != 0) return ZipError::kMultidisk;
  const std::uint64_t locator_at = end - kZip64LocatorSize;
  std::uint64_t at = DecodeLe64(locator + 8);
  // Appended, the record's offset may count from the archive's own start;
  // writers put the record right before its locator.
  if (placement == ZipPlacement::kAppended && locator_at >= kZip64EndSize) at = locator_at - kZip64EndSize;
  if (at > locator_at || locator_at - at < kZip64EndSize) return ZipError::kCorrupted;
  unsigned char scratch[kZip64EndSize];
  const unsigned char* record = View(source, tail, at, kZip64EndSize, scratch, failed);
  if (record == nullptr) return ZipError::kRead;
  if (DecodeLe32(record) != kZip64EndSignature) return ZipError::kCorrupted;
  if (DecodeLe32(record + 16) != 0 || DecodeLe32(record + 20) != 0) return ZipError::kMultidisk;
  if (DecodeLe64(record + 24) != DecodeLe64(record + 32)) return ZipError::kMultidisk;
  span = {DecodeLe64(record + 32), DecodeLe64(record + 40), DecodeLe64(record + 48), at};
  return ZipError::kNone;
}

// The ZIP64 extra field's values for the fields a central header left at all
// ones. False when the extra block is malformed or lacks a needed value.
bool ApplyZip64Extra(const unsigned char* extra, std::size_t length, const unsigned char* header, ZipEntry& entry) {
  const bool need_size = DecodeLe32(header + 24) == kDeferred32;
  const bool need_comp = DecodeLe32(header + 20) == kDeferred32;
  const bool need_offset = DecodeLe32(header + 42) == kDeferred32;
  bool found = false;
  // Fewer than four bytes left over are padding, which some writers leave.
  while (length >= 4) {
    const std::uint16_t id = DecodeLe16(extra), size = DecodeLe16(extra + 2);
    if (size > length - 4) return false;
    if (id == kZip64ExtraId && !found) {
      found = true;
      const unsigned char* value = extra + 4;
      std::size_t left = size;
      for (auto [needed, field] : {std::pair{need_size, &entry.size}, std::pair{need_comp, &entry.comp_size},
                                   std::pair{need_offset, &entry.local_header}}) {
        if (!needed) continue;
        if (left < 8) return false;
        *field = DecodeLe64(value);
        value += 8;
        left -= 8;
      }
    }
    extra += 4 + size;
    length -= 4 + size;
  }
  return found || !(need_size || need_comp || need_offset);
}

}  // namespace

// The central directory's bytes: in place when they are in memory already,
// else read a slice at a time, so that a mount never holds a copy of the
// whole directory beside what it keeps of it.
class DirectoryBytes final {
 public:
  DirectoryBytes(ByteSource& source, const unsigned char* in_place, std::uint64_t offset, std::uint64_t size)
      : source_(source), in_place_(in_place), offset_(offset), size_(size) {}

  // `count` (at most kDirectorySlice) bytes at `at` from the directory's
  // start, which the caller has checked lie in it, valid until the next
  // call; null when they cannot be read (failed() then says why).
  const unsigned char* Get(std::uint64_t at, std::size_t count) {
    if (in_place_ != nullptr) return in_place_ + at;
    if (at >= window_at_ && at - window_at_ <= held_ && count <= held_ - (at - window_at_))
      return window_.get() + (at - window_at_);
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kDirectorySlice, size_ - at));
    // Not zero-filled: the read overwrites what it is read from.
    if (room_ < want) {
      window_ = std::make_unique_for_overwrite<unsigned char[]>(want);
      room_ = want;
    }
    held_ = 0;
    failed_ = source_.Read(offset_ + at, window_.get(), want);
    if (!failed_) return nullptr;
    window_at_ = at;
    held_ = want;
    return window_.get();
  }
  const SourceRead& failed() const { return failed_; }

 private:
  ByteSource& source_;
  const unsigned char* const in_place_;
  const std::uint64_t offset_, size_;
  std::unique_ptr<unsigned char[]> window_;
  std::size_t room_ = 0;  // bytes window_ has
  std::uint64_t window_at_ = 0;
  std::size_t held_ = 0;
  SourceRead failed_;
};

bool IsZipDirectory(std::string_view name, std::uint8_t host_system, std::uint32_t external_attributes) {
  if (!name.empty() && name.back() == '/') return true;
  if (external_attributes & kDosDirectory) return true;
  return host_system == kZipHostUnix && ((external_attributes >> 16) & kUnixTypeMask) == kUnixDirectory;
}

ZipError ZipDirectory::Read(ByteSource& source, ZipPlacement placement, SourceRead* failed_read) {
  SourceRead ignored;
  SourceRead& failed = failed_read != nullptr ? *failed_read : ignored;
  const std::uint64_t file_size = source.size();
  if (file_size < kZipEndRecordSize) return ZipError::kNotAnArchive;
  if (source.data() == nullptr && file_size > kFirstLook && ReadNearTheEnd(source, placement)) return ZipError::kNone;
  const std::uint64_t tail_size = std::min(file_size, kEndSearch);
  const std::uint64_t tail_start = file_size - tail_size;
  std::unique_ptr<unsigned char[]> copy;
  const unsigned char* tail = source.data() != nullptr ? source.data() + tail_start : nullptr;
  if (tail == nullptr) {
    copy = std::make_unique_for_overwrite<unsigned char[]>(static_cast<std::size_t>(tail_size));
    failed = source.Read(tail_start, copy.get(), static_cast<std::size_t>(tail_size));
    if (!failed) return ZipError::kRead;
    tail = copy.get();
  }
  // Every signature in the tail is a candidate. Those whose comment ends
  // exactly at the end of the file come first, then the others, each group
  // nearest the end first: what every common ZIP tool lists is then what
  // runs, even when a stored entry is itself an archive. When none leads to
  // a directory, the first one tried says why.
  // memchr finds each candidate's last signature byte: a byte-by-byte scan
  // was most of a launch's own work, as every launch searches its program's
  // tail for an appended archive.
  std::vector<std::size_t> exact, others;
  const std::size_t last = static_cast<std::size_t>(tail_size - kZipEndRecordSize);  // highest candidate
  const unsigned char* const stop = tail + last + 4;
  for (const unsigned char* p = tail + 3; p < stop; ++p) {
    p = static_cast<const unsigned char*>(std::memchr(p, kEndSignature >> 24, static_cast<std::size_t>(stop - p)));
    if (p == nullptr) break;
    const std::size_t at = static_cast<std::size_t>(p - 3 - tail);
    if (DecodeLe32(tail + at) != kEndSignature) continue;
    (at + kZipEndRecordSize + DecodeLe16(tail + at + 20) == tail_size ? exact : others).push_back(at);
  }
  std::reverse(exact.begin(), exact.end());  // nearest the end first
  std::reverse(others.begin(), others.end());
  followed_by_ = 0;
  if (placement == ZipPlacement::kAppended) {
    // Nothing else marks an appended archive; but one that is sound and
    // followed by other bytes is worth naming.
    if (exact.empty()) FindFollowedArchive(source, Tail{tail, tail_start, tail_size}, others);
    others.clear();
  }
  if (exact.empty() && others.empty()) return placement == ZipPlacement::kAppended ? ZipError::kNotAnArchive
                                                                                  : ZipError::kNoCentralDirectory;
  ZipError first = ZipError::kNone;
  SourceRead first_read;
  for (const std::vector<std::size_t>* group : {&exact, &others}) {
    for (std::size_t at : *group) {
      SourceRead read;
      const ZipError result =
          ReadAnnounced(source, Tail{tail, tail_start, tail_size}, tail_start + at, placement, read);
      if (result == ZipError::kNone) return result;
      if (first == ZipError::kNone) {
        first = result;
        first_read = read;
      }
    }
  }
  failed = first_read;
  entries_.clear();
  names_.clear();
  index_ = NameIndex();
  shadowed_.clear();
  return first;
}

bool ZipDirectory::ReadNearTheEnd(ByteSource& source, ZipPlacement placement) {
  unsigned char tail[kFirstLook];
  const std::uint64_t start = source.size() - kFirstLook;
  if (!source.Read(start, tail, kFirstLook)) return false;
  // The candidate the whole search would try first, if it lies this near.
  std::size_t nearest = kFirstLook;
  const unsigned char* const stop = tail + (kFirstLook - kZipEndRecordSize) + 4;
  for (const unsigned char* p = tail + 3; p < stop; ++p) {
    p = static_cast<const unsigned char*>(std::memchr(p, kEndSignature >> 24, static_cast<std::size_t>(stop - p)));
    if (p == nullptr) break;
    const std::size_t at = static_cast<std::size_t>(p - 3 - tail);
    if (DecodeLe32(tail + at) == kEndSignature && at + kZipEndRecordSize + DecodeLe16(tail + at + 20) == kFirstLook) {
      nearest = at;
    }
  }
  if (nearest != kFirstLook) {
    followed_by_ = 0;
    SourceRead ignored;
    if (ReadAnnounced(source, Tail{tail, start, kFirstLook}, start + nearest, placement, ignored) == ZipError::kNone) {
      return true;
    }
  }
  entries_.clear();
  names_.clear();
  index_ = NameIndex();
  shadowed_.clear();
  return false;
}

void ZipDirectory::FindFollowedArchive(ByteSource& source, const Tail& tail,
                                       const std::vector<std::size_t>& candidates) {
  for (std::size_t at : candidates) {
    const std::uint64_t end = at + kZipEndRecordSize + DecodeLe16(tail.bytes + at + 20);
    if (end >= tail.size) continue;  // a comment that runs past the end
    SourceRead ignored;
    if (ReadAnnounced(source, tail, tail.start + at, ZipPlacement::kAppended, ignored) == ZipError::kNone) {
      followed_by_ = tail.size - end;
      break;
    }
  }
  entries_.clear();
  names_.clear();
  index_ = NameIndex();
  shadowed_.clear();
}

ZipError ZipDirectory::ReadAnnounced(ByteSource& source, const Tail& tail, std::uint64_t end, ZipPlacement placement,
                                     SourceRead& failed) {
  const unsigned char* record = tail.bytes + (end - tail.start);
  if (DecodeLe16(record + 4) != 0 || DecodeLe16(record + 6) != 0) return ZipError::kMultidisk;
  if (DecodeLe16(record + 8) != DecodeLe16(record + 10)) return ZipError::kMultidisk;
  DirectorySpan span{DecodeLe16(record + 10), DecodeLe32(record + 12), DecodeLe32(record + 16), end};
  if (end >= kZip64LocatorSize) {
    unsigned char scratch[kZip64LocatorSize];
    const unsigned char* locator =
        View(source, tail, end - kZip64LocatorSize, kZip64LocatorSize, scratch, failed);
    if (locator == nullptr) return ZipError::kRead;
    if (DecodeLe32(locator) == kZip64LocatorSignature) {
      ZipError error = ReadZip64Span(source, tail, end, locator, placement, span, failed);
      if (error != ZipError::kNone) return error;
    }
  }
  std::uint64_t shift = 0;
  if (placement == ZipPlacement::kAppended) {
    // The directory lies right before the end records; where its offset says
    // it lies tells how far every offset is from the file's start.
    if (span.size > span.limit || span.limit - span.size < span.offset) return ZipError::kCorrupted;
    shift = span.limit - span.size - span.offset;
    span.offset += shift;
  }
  if (span.offset > span.limit || span.size > span.limit - span.offset) return ZipError::kCorrupted;
  if (span.size / kCentralHeaderSize < span.entries) return ZipError::kCorrupted;
  if (span.entries >= UINT32_MAX) return ZipError::kUnsupportedDirectorySize;
  // A small archive's directory came in with the tail (it ends before the
  // end record, which is in the tail).
  const unsigned char* in_place = source.data() != nullptr ? source.data() + span.offset
                                  : span.offset >= tail.start ? tail.bytes + (span.offset - tail.start)
                                                              : nullptr;
  DirectoryBytes directory(source, in_place, span.offset, span.size);
  try {
    const ZipError code = Parse(directory, span.size, span.entries, shift);
    if (code == ZipError::kRead) failed = directory.failed();
    return code;
  } catch (const std::bad_alloc&) {
    return ZipError::kAllocation;
  }
}

// A flat run of read-and-check steps over `count` central headers. Throws
// std::bad_alloc when memory runs out.
ZipError ZipDirectory::Parse(DirectoryBytes& directory, std::uint64_t size, std::uint64_t count,
                             std::uint64_t shift) {
  entries_.clear();
  names_.clear();
  entries_.reserve(static_cast<std::size_t>(count));
  // No name can be longer than what the fixed parts leave.
  names_.reserve(static_cast<std::size_t>(size - count * kCentralHeaderSize));
  std::uint64_t at = 0;
  for (std::uint64_t i = 0; i < count; ++i) {
    if (at == size) return ZipError::kCorrupted;  // fewer headers than the end record counts
    if (size - at < kCentralHeaderSize) return ZipError::kNoCentralDirectory;
    const unsigned char* header = directory.Get(at, kCentralHeaderSize);
    if (header == nullptr) return ZipError::kRead;
    if (DecodeLe32(header) != kCentralSignature) return ZipError::kNoCentralDirectory;
    const std::size_t name_size = DecodeLe16(header + 28), extra_size = DecodeLe16(header + 30),
                      comment_size = DecodeLe16(header + 32);
    const std::uint64_t length = kCentralHeaderSize + name_size + extra_size + comment_size;
    if (size - at < length) return ZipError::kCorrupted;
    header = directory.Get(at, static_cast<std::size_t>(length));
    if (header == nullptr) return ZipError::kRead;
    if (names_.size() + name_size > UINT32_MAX) return ZipError::kUnsupportedDirectorySize;
    ZipEntry entry;
    entry.size = DecodeLe32(header + 24);
    entry.comp_size = DecodeLe32(header + 20);
    entry.local_header = DecodeLe32(header + 42);
    entry.name_offset = static_cast<std::uint32_t>(names_.size());
    entry.crc = DecodeLe32(header + 16);
    entry.external_attributes = DecodeLe32(header + 38);
    entry.name_size = static_cast<std::uint16_t>(name_size);
    entry.extra_size = static_cast<std::uint16_t>(extra_size);
    entry.method = DecodeLe16(header + 10);
    entry.flags = DecodeLe16(header + 8);
    entry.host_system = header[5];
    const unsigned char* name = header + kCentralHeaderSize;
    if (extra_size > 0 || entry.size == kDeferred32 || entry.comp_size == kDeferred32 ||
        entry.local_header == kDeferred32) {
      if (!ApplyZip64Extra(name + name_size, extra_size, header, entry)) return ZipError::kCorrupted;
    }
    if (entry.local_header > UINT64_MAX - shift) return ZipError::kCorrupted;
    entry.local_header += shift;
    names_.append(reinterpret_cast<const char*>(name), name_size);
    entry.directory = IsZipDirectory(Name(entry), entry.host_system, entry.external_attributes);
    entries_.push_back(entry);
    at += length;
  }
  if (at != size) return ZipError::kCorrupted;  // bytes the end record counts but no header holds
  // Extra fields and comments took room the reservation allowed for names;
  // given back before the index is built, so the two peaks do not meet.
  if (names_.capacity() - names_.size() > names_.size() / 4 + 4096) names_.shrink_to_fit();
  Index();
  return ZipError::kNone;
}

std::size_t ZipDirectory::memory() const {
  return entries_.capacity() * sizeof(ZipEntry) + names_.capacity() + index_.memory() +
         shadowed_.capacity() * sizeof(std::uint32_t);
}

NameIndex::Names ZipDirectory::IndexNames() const {
  return {this, [](const void* self, std::uint32_t i) {
            const auto* directory = static_cast<const ZipDirectory*>(self);
            return directory->Name(directory->entries_[i]);
          }};
}

void ZipDirectory::Index() {
  shadowed_ = index_.Build(static_cast<std::uint32_t>(entries_.size()), IndexNames());
}

const ZipEntry* ZipDirectory::Find(std::string_view name) const {
  const std::uint32_t i = index_.Find(name, IndexNames());
  return i == NameIndex::kNone ? nullptr : &entries_[i];
}

}  // namespace zr
