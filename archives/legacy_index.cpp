// The Legacy archive index reader: one forward pass over the entry headers
// that validates every field and records where each payload lies.
//
// Layout. Integers are unsigned little-endian; offsets count from the first
// byte of the file. There is no directory and no checksum.
//
// The header is the magic "CRAN" (plain) or "DRAN" (enhanced). An enhanced
// header goes on with a 32-bit alignment A and a 32-bit header word that
// nobody interprets, so its entry table starts at offset 12; a plain one
// starts at 4 and behaves as A = 0.
//
// Each entry is six fields: alias length L (32 bits, 1 to 511), the alias
// (L bytes, no terminator, either slash separates folders), the method
// (8 bits: 0 stored, 1 zlib, 2 LZMA), the uncompressed size (32 bits, at most
// 512 MiB), the compressed size (32 bits, present only when the method is not
// 0; a stored payload is as long as the size) and the payload. With A of 2 or
// more, every field starts at the next multiple of A; the gap bytes are never
// read. A field may begin exactly at the end of the file, but not beyond it.
//
// The table ends where an entry would start and the file ends; or where the
// four bytes at that unaligned position are FF FF FF FF; or where the alias
// length read at its aligned position is FF FF FF FF. Anything after a marker
// is ignored, but one to three stray bytes without a marker are an error.
//
// For example, a plain archive with one stored entry "main.lua" of 5 bytes is
// 26 bytes long: magic at 0, L = 8 at 4, alias at 8, method at 16, size at
// 17, payload at 21. With "DRAN" and A = 8 the same entry has its alias length
// at 16, alias at 24, method at 32, size at 40 and payload at 48 to 52.
#include "archives/legacy_index_internal.h"

#include <algorithm>
#include <cstring>
#include <cstdio>
#include <new>
#include <memory>
#include <utility>
#include <vector>

#include "archives/byte_source.h"
#include "archives/container.h"
#include "archives/entry_limits.h"
#include "archives/entry_name.h"
#include "archives/legacy_listing.h"
#include "archives/little_endian.h"
#include "foundation/format.h"

namespace zr {
namespace {

// "DRAN"; the other Legacy signature, "CRAN", is the plain variant.
constexpr std::uint32_t kEnhancedMagic = 0x4E415244;
constexpr std::uint32_t kEndMarker = 0xFFFFFFFF;

// Large enough that the headers of many small entries arrive in one read.
constexpr std::size_t kWindowSize = 64 * 1024;

constexpr char kReadFailed[] = "file read failed";

// A read position over the archive served from a window of its bytes. The
// index pass reads a few bytes per field and skips every payload; only a
// skip that leaves the window costs a read of the source. A read that fails
// is kept, so that a short field is told from one the system would not give.
class ArchiveCursor final {
 public:
  // The window is not zero-filled: only bytes the source put there are read.
  explicit ArchiveCursor(ByteSource& source)
      : source_(source), window_(std::make_unique_for_overwrite<unsigned char[]>(kWindowSize)) {}

  std::int64_t position() const { return position_; }

  // The `count` bytes (at most a window) at the read position, in place
  // until the next call, and the position moves past them; null when the
  // source ends first or cannot be read (failed() then says why).
  const unsigned char* Take(std::size_t count) {
    if (position_ < window_start_ || position_ > WindowEnd() ||
        static_cast<std::size_t>(WindowEnd() - position_) < count) {
      if (!Refill() || window_length_ < count) return nullptr;
    }
    const unsigned char* bytes = window_.get() + (position_ - window_start_);
    position_ += static_cast<std::int64_t>(count);
    return bytes;
  }

  bool ReadU32(std::uint32_t& value) {
    const unsigned char* bytes = Take(4);
    if (bytes == nullptr) return false;
    value = DecodeLe32(bytes);
    return true;
  }

  const SourceRead& failed() const { return failed_; }

  // Reads are positional, so any offset can be read from next; false only
  // for one that no file could hold.
  bool Seek(std::int64_t offset) {
    if (offset < 0) return false;
    position_ = offset;
    return true;
  }

 private:
  std::int64_t WindowEnd() const { return window_start_ + static_cast<std::int64_t>(window_length_); }

  // Loads the window from the read position on; false when no byte of the
  // source lies there or it cannot be read. Kept out of Take, which runs
  // for every field.
  [[gnu::noinline]] bool Refill() {
    const std::uint64_t start = static_cast<std::uint64_t>(position_);
    window_start_ = position_;
    window_length_ = 0;
    if (start >= source_.size()) return false;
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kWindowSize, source_.size() - start));
    failed_ = source_.Read(start, window_.get(), want);
    if (!failed_) return false;
    window_length_ = want;
    return true;
  }

  ByteSource& source_;
  std::unique_ptr<unsigned char[]> window_;
  std::int64_t window_start_ = 0;  // source offset of window_[0]
  std::size_t window_length_ = 0;  // bytes of the window that hold the source's bytes
  std::int64_t position_ = 0;      // logical read position
  SourceRead failed_;              // the last refill's outcome
};

// The message for a field that did not arrive: `short_read` when the archive
// ends, the read's reason when the system failed it.
std::string ShortRead(const ArchiveCursor& cursor, std::string short_read) {
  return cursor.failed() ? std::move(short_read) : WithCause(kReadFailed, cursor.failed());
}

std::string Hex32(std::uint32_t value) {
  char text[9];
  std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(value));
  return text;
}

bool ReadArchiveHeader(ArchiveCursor& cursor, LegacyIndex& index, std::string& error) {
  std::uint32_t magic = 0;
  if (!cursor.ReadU32(magic)) {
    error = ShortRead(cursor, "truncated archive header");
    return false;
  }
  if (ArchiveKindFromSignature(magic) != ArchiveKind::kLegacy) {
    error = Format("invalid Legacy archive magic 0x%1").Arg(Hex32(magic)).text;
    return false;
  }
  index.alignment = 0;
  if (magic != kEnhancedMagic) return true;
  std::uint32_t alignment = 0;
  std::uint32_t header_word = 0;
  if (!cursor.ReadU32(alignment) || !cursor.ReadU32(header_word)) {
    error = ShortRead(cursor, "truncated enhanced archive header");
    return false;
  }
  index.alignment = alignment;
  return true;
}

// Moves the cursor to the next multiple of `alignment` before a field.
bool AlignArchiveCursor(ArchiveCursor& cursor, std::uint32_t alignment, std::int64_t archive_size,
                        const char* field, std::string& error) {
  if (alignment <= 1) return true;
  // Positions never exceed the archive size, so this cannot overflow.
  const std::uint64_t p = static_cast<std::uint64_t>(cursor.position());
  const std::uint64_t q = (p + alignment - 1) / alignment * alignment;
  if (q > static_cast<std::uint64_t>(archive_size)) {
    error = std::string("truncated ") + field;
    return false;
  }
  if (!cursor.Seek(static_cast<std::int64_t>(q))) {
    error = std::string("failed to seek to ") + field;
    return false;
  }
  return true;
}

// Reads the fields of one entry in order. Each field is first aligned to; the
// field names are plain texts, as this runs for every field of every entry and
// only a failure needs them as strings.
class FieldReader final {
 public:
  FieldReader(ArchiveCursor& cursor, const LegacyIndex& index, std::string& error)
      : cursor_(cursor), alignment_(index.alignment), archive_size_(index.archive_size), error_(error) {}

  std::int64_t position() const { return cursor_.position(); }

  bool Align(const char* field) {
    return alignment_ <= 1 || AlignArchiveCursor(cursor_, alignment_, archive_size_, field, error_);
  }

  // `field`'s `count` bytes, in place until the next read; a short read
  // fails with `short_read`, whose %1 is the entry's name.
  const unsigned char* Take(const char* field, std::size_t count, const char* short_read,
                            std::string_view name = {}) {
    if (!Align(field)) return nullptr;
    if (const unsigned char* bytes = cursor_.Take(count)) return bytes;
    FailShort(short_read, name);
    return nullptr;
  }

  bool U32(const char* field, std::uint32_t& value, const char* short_read, std::string_view name = {}) {
    const unsigned char* bytes = Take(field, 4, short_read, name);
    if (bytes == nullptr) return false;
    value = DecodeLe32(bytes);
    return true;
  }

  bool Fail(std::string message) {
    error_ = std::move(message);
    return false;
  }

 private:
  // Apart from Take, which runs for every field, so that it stays small.
  [[gnu::noinline]] void FailShort(const char* short_read, std::string_view name) {
    Fail(ShortRead(cursor_, Format(short_read).Arg(std::string(name)).text));
  }

  ArchiveCursor& cursor_;
  const std::uint32_t alignment_;
  const std::int64_t archive_size_;
  std::string& error_;
};

// For aliases the walk must change: kept from one entry to the next, so that
// such an entry allocates nothing of its own.
struct EntryScratch {
  std::string alias;
  std::string name;
};

// Reads the entry whose alias length is at the cursor (after alignment) and
// leaves the cursor after its payload. `table_end` is set instead when the
// alias length is the end marker.
bool ReadEntryHeader(ArchiveCursor& cursor, LegacyIndex& index, EntryScratch& scratch, bool& table_end,
                     std::string& error) {
  FieldReader in(cursor, index, error);
  std::uint32_t length = 0;
  if (!in.U32("entry alias length", length, "truncated entry alias length")) return false;
  if (length == kEndMarker) {
    table_end = true;
    return true;
  }
  if (length == 0 || length > kMaxEntryNameLength) {
    return in.Fail(Format("invalid alias length %1").Arg(static_cast<int>(static_cast<std::int32_t>(length))).text);
  }
  const unsigned char* alias_bytes = in.Take("entry alias", length, "truncated entry alias");
  if (alias_bytes == nullptr) return false;
  const std::string_view alias(reinterpret_cast<const char*>(alias_bytes), length);
  // Nearly every alias is already in its normal form, which the walk would
  // give back unchanged: it is stored as read.
  std::string_view name = alias;
  if (!IsNormalAssetName(alias)) {
    scratch.alias.assign(alias);
    if (!NormalizeAssetName(scratch.alias, scratch.name) || scratch.name.empty()) {
      return in.Fail(Format("invalid entry '%1'").Arg(scratch.alias).text);
    }
    name = scratch.name;
  }
  // Made in place before its fields are read: should a later check fail, the
  // whole index is thrown away. Whether the name is new is found when the
  // walk ends, for all names at once.
  LegacyEntry* entry = index.Append(name);
  name = index.name(index.size() - 1);  // the window moves on; the stored copy stays

  const unsigned char* method = in.Take("entry method", 1, "truncated entry method for '%1'", name);
  if (method == nullptr) return false;
  entry->method = *method;
  if (entry->method > kLegacyLzma) {
    return in.Fail(Format("unsupported method %1 for entry '%2'")
                       .Arg(static_cast<int>(entry->method))
                       .Arg(std::string(name))
                       .text);
  }
  if (!in.U32("entry size", entry->size, "truncated entry size for '%1'", name)) return false;
  entry->compressed_size = entry->size;
  if (entry->method != kLegacyStored &&
      !in.U32("entry compressed size", entry->compressed_size, "truncated compressed size for '%1'", name)) {
    return false;
  }
  if (entry->size > kMaxLegacyEntrySize) {
    return in.Fail(Format("entry '%1' exceeds the maximum supported size").Arg(std::string(name)).text);
  }

  if (!in.Align("entry payload")) return false;
  entry->offset = in.position();
  if (entry->offset > index.archive_size || entry->compressed_size > index.archive_size - entry->offset) {
    return in.Fail(Format("entry '%1' payload exceeds archive bounds").Arg(std::string(name)).text);
  }
  if (!cursor.Seek(entry->offset + entry->compressed_size)) {
    return in.Fail(Format("failed to skip payload for entry '%1'").Arg(std::string(name)).text);
  }
  return true;
}

bool ReadEntryTable(ArchiveCursor& cursor, LegacyIndex& index, std::string& error) {
  EntryScratch scratch;
  for (;;) {
    const std::int64_t start = cursor.position();
    if (start == index.archive_size) return true;
    if (index.archive_size - start < 4) {
      error = "truncated archive end marker";
      return false;
    }
    // The marker is looked for where the entry starts, before any alignment.
    std::uint32_t peek = 0;
    if (!cursor.ReadU32(peek) || !cursor.Seek(start)) {
      error = ShortRead(cursor, "truncated archive marker");
      return false;
    }
    if (peek == kEndMarker) return true;
    bool table_end = false;
    if (!ReadEntryHeader(cursor, index, scratch, table_end, error)) return false;
    if (table_end) return true;
  }
}

constexpr std::size_t kLargestBlockSize = 1 << 20;
// Entries are numbered in 32 bits by the name index.
constexpr std::size_t kMostRecords = std::size_t{1} << 31;

}  // namespace

// The index itself: records in file order, names packed into blocks.

const char* LegacyIndex::StoreName(std::string_view name) {
  if (name.size() > block_left_) {
    const std::size_t size = std::max(next_block_size_, name.size());
    next_block_size_ = std::min(next_block_size_ * 2, kLargestBlockSize);
    blocks_.push_back(std::make_unique_for_overwrite<char[]>(size));
    block_bytes_ += size;
    block_next_ = blocks_.back().get();
    block_left_ = size;
  }
  char* stored = block_next_;
  std::memcpy(stored, name.data(), name.size());
  block_next_ += name.size();
  block_left_ -= name.size();
  return stored;
}

LegacyEntry* LegacyIndex::Append(std::string_view name) {
  // Past this no slot could number the record; the memory would have run out
  // long before.
  if (records_.size() >= kMostRecords) throw std::bad_alloc();
  Record& record = records_.emplace_back();
  record.name = StoreName(name);
  record.name_length = static_cast<std::uint16_t>(name.size());
  return &record.entry;
}

std::size_t LegacyIndex::memory() const {
  return records_.capacity() * sizeof(Record) + block_bytes_ + blocks_.capacity() * sizeof(blocks_[0]) +
         index_.memory();
}

NameIndex::Names LegacyIndex::IndexNames() const {
  return {this, [](const void* self, std::uint32_t i) { return static_cast<const LegacyIndex*>(self)->name(i); }};
}

bool LegacyIndex::Build(std::size_t& duplicate) {
  const std::vector<std::uint32_t> duplicates = index_.Build(static_cast<std::uint32_t>(records_.size()), IndexNames());
  if (duplicates.empty()) return true;
  duplicate = duplicates.front();
  return false;
}

std::size_t LegacyIndex::FindSlot(std::string_view name) const {
  const std::uint32_t i = index_.Find(name, IndexNames());
  return i == NameIndex::kNone ? kNoSlot : i;
}

bool LoadLegacyIndex(ByteSource& source, LegacyIndex& index, std::string& error) {
  index.archive_size = static_cast<std::int64_t>(source.size());
  ArchiveCursor cursor(source);
  if (!ReadArchiveHeader(cursor, index, error)) return false;
  const bool complete = ReadEntryTable(cursor, index, error);
  // A name is checked before every later field of its entry and before every
  // later entry, so a duplicate among the names read comes before whatever
  // stopped the walk.
  std::size_t duplicate = 0;
  if (!index.Build(duplicate)) {
    error = Format("duplicate entry '%1'").Arg(std::string(index.name(duplicate))).text;
    return false;
  }
  return complete;
}

bool LoadLegacyIndex(const std::string& path, LegacyIndex& index, std::string& error) {
  std::string cause;
  std::unique_ptr<ByteSource> source = OpenFileSource(path, cause);
  if (!source) {
    error = OpenFailureText(path, cause);
    return false;
  }
  return LoadLegacyIndex(*source, index, error);
}

bool ListLegacyArchive(const std::string& path, std::vector<LegacyListedEntry>& entries,
                       std::string& error) {
  LegacyIndex index;
  if (!LoadLegacyIndex(path, index, error)) return false;
  std::vector<LegacyListedEntry> listed;
  listed.reserve(index.size());
  for (std::size_t i = 0; i < index.size(); ++i) {
    const LegacyEntry& entry = index.entry(i);
    listed.push_back({std::string(index.name(i)), entry.method, entry.size, entry.compressed_size, entry.offset});
  }
  entries = std::move(listed);
  return true;
}

}  // namespace zr
