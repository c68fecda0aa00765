/*
 * Indexes the names in a ZIP or Legacy archive without unpacking any payload, and looks single
 * names up. A parser reads the archive through File into a reused buffer and hands each record to
 * FloorIndex::Add, which copies the name into a shared pool; Build then makes a hash table over
 * the entries, and Find probes it. Find sees nothing until Build has run, nor anything added
 * since. Both parsers call Build themselves; a repeated name makes the Legacy one fail, while the
 * ZIP one keeps the first.
 */
#include "bench/floor_index.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string_view>

#include "archives/entry_name.h"

namespace zr::bench {
namespace {

std::uint32_t U32(const unsigned char* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint16_t U16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint64_t U64(const unsigned char* p) { return U32(p) | static_cast<std::uint64_t>(U32(p + 4)) << 32; }

// Eight bytes at a time (names are short and each is hashed once at open),
// then a multiply to spread the bits the table uses.
std::uint64_t Hash(const char* s, std::size_t n) {
  // Seeding with the length helps keep names apart that differ only in trailing zero bytes, since
  // a short tail is padded with zeros: an 11-byte name is one full word and a tail of 3. Words are
  // taken in the host's byte order, so hashes must not be stored in files.
  std::uint64_t h = 0x243F6A8885A308D3ull ^ n;
  auto mix = [&h](std::uint64_t word) {
    h = (h ^ word) * 0x9FB21C651E98DF25ull;
    h ^= h >> 29;
  };
  for (; n >= 8; s += 8, n -= 8) {
    std::uint64_t word;
    std::memcpy(&word, s, 8);
    mix(word);
  }
  if (n > 0) {
    std::uint64_t word = 0;
    std::memcpy(&word, s, n);
    mix(word);
  }
  return h * 0x9E3779B97F4A7C15ull;
}

// Owns its descriptor and closes it on destruction, also when fstat fails in Open. Call Open once
// per object and do not copy the object.
class File final {
 public:
  ~File() {
    if (fd_ >= 0) close(fd_);
  }
  bool Open(const std::string& path, std::string& error) {
    fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (fd_ < 0 || fstat(fd_, &st) != 0) return error = "cannot open '" + path + "': " + std::strerror(errno), false;
    size_ = static_cast<std::uint64_t>(st.st_size);
    return true;
  }
  // All or nothing: short reads are continued, and meeting the end of the file early is a failure.
  // Offsets may jump back.
  bool Read(std::uint64_t offset, void* out, std::size_t count) {
    auto* p = static_cast<unsigned char*>(out);
    while (count > 0) {
      const ssize_t n = pread(fd_, p, count, static_cast<off_t>(offset));
      if (n <= 0) return false;
      p += n;
      offset += static_cast<std::uint64_t>(n);
      count -= static_cast<std::size_t>(n);
    }
    return true;
  }
  std::uint64_t size() const { return size_; }

 private:
  int fd_ = -1;
  std::uint64_t size_ = 0;
};

}  // namespace

void FloorIndex::Reserve(std::size_t count, std::size_t name_bytes) {
  entries_.reserve(count);
  names_.reserve(name_bytes);
}

void FloorIndex::Add(const char* name, std::size_t name_size, Entry entry) {
  // The name is kept as an offset because names_ can move when it grows, and the offset is taken
  // before the append so that it marks the name's first byte. The caller may reuse its buffer
  // afterwards.
  entry.name_at = names_.size();
  entry.name_size = static_cast<std::uint32_t>(name_size);
  names_.append(name, name_size);
  entries_.push_back(entry);
}

bool FloorIndex::Build() {
  // A power of two, so that & mask_ replaces a modulo: 1000 entries need 1500 slots and get 2048.
  // There is always an empty slot, which is what ends the probe loops here and in Find.
  std::size_t capacity = 16;
  while (capacity < entries_.size() + entries_.size() / 2) capacity *= 2;  // at most two thirds full
  slots_.assign(capacity, 0);
  mask_ = capacity - 1;
  // The hashes first, in one pass over the names; then the inserts, each
  // slot fetched a few inserts ahead, as a table far larger than the cache
  // would otherwise cost a miss per entry.
  std::vector<std::uint64_t> hashes(entries_.size());
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    hashes[i] = Hash(names_.data() + entries_[i].name_at, entries_[i].name_size);
  }
  constexpr std::size_t kAhead = 16;
  bool unique = true;
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    if (i + kAhead < hashes.size()) __builtin_prefetch(&slots_[hashes[i + kAhead] & mask_], 1);
    const Entry& entry = entries_[i];
    const char* name = names_.data() + entry.name_at;
    const std::uint64_t h = hashes[i];
    // A slot holds the upper 32 bits of the hash and, below them, the entry's index plus one, as 0
    // means empty. The position comes from the low bits, so the upper ones add information: a slot
    // with another tag is passed over without reading its name.
    const std::uint64_t bits = h >> 32 << 32;
    std::size_t at = h & mask_;
    bool seen = false;
    for (; slots_[at] != 0; at = (at + 1) & mask_) {
      if ((slots_[at] & ~0xFFFFFFFFull) != bits) continue;
      const Entry& e = entries_[(slots_[at] & 0xFFFFFFFF) - 1];
      if (e.name_size == entry.name_size && std::memcmp(names_.data() + e.name_at, name, e.name_size) == 0) {
        seen = true;
        break;
      }
    }
    // The later duplicate stays in entries_ but gets no slot, so Find returns the first.
    if (seen) {
      unique = false;
      continue;
    }
    slots_[at] = bits | (i + 1);
  }
  return unique;
}

std::size_t FloorIndex::memory() const {
  return slots_.capacity() * sizeof(slots_[0]) + entries_.capacity() * sizeof(Entry) + names_.capacity();
}

// Compares exact bytes, with no normalising. The pointer goes into entries_, so a later Add can
// invalidate it.
const FloorIndex::Entry* FloorIndex::Find(const std::string& name) const {
  if (slots_.empty()) return nullptr;
  const std::uint64_t h = Hash(name.data(), name.size());
  const std::uint64_t bits = h >> 32 << 32;
  for (std::size_t at = h & mask_; slots_[at] != 0; at = (at + 1) & mask_) {
    if ((slots_[at] & ~0xFFFFFFFFull) != bits) continue;
    const Entry& e = entries_[(slots_[at] & 0xFFFFFFFF) - 1];
    if (e.name_size == name.size() && std::memcmp(names_.data() + e.name_at, name.data(), name.size()) == 0)
      return &e;
  }
  return nullptr;
}

bool FloorParseZip(const std::string& path, FloorIndex& index, std::string& error) {
  File file;
  if (!file.Open(path, error)) return false;
  const std::uint64_t size = file.size();
  if (size < 22) return error = "not a ZIP archive", false;
  // The end record is 22 bytes plus a comment of at most 65535, so it starts within the last 65557
  // bytes. The search goes backwards from the last place where it fits and takes the first
  // signature it meets.
  const std::size_t tail_size = static_cast<std::size_t>(std::min<std::uint64_t>(size, 65557));
  std::vector<unsigned char> tail(tail_size);
  if (!file.Read(size - tail_size, tail.data(), tail_size)) return error = "read failed", false;
  std::size_t end = tail_size - 22;
  while (U32(tail.data() + end) != 0x06054B50) {
    if (end == 0) return error = "failed finding central directory", false;
    --end;
  }
  const unsigned char* e = tail.data() + end;
  std::uint64_t count = U16(e + 10), cd_size = U32(e + 12), cd_offset = U32(e + 16);
  // A ZIP64 locator, when present, is the 20 bytes right before the end record; it gives the
  // offset of the 56-byte record whose 64-bit values replace the three read above.
  if (end >= 20 && U32(e - 20) == 0x07064B50) {
    unsigned char record[56];
    if (!file.Read(U64(e - 20 + 8), record, sizeof record) || U32(record) != 0x06064B50)
      return error = "invalid ZIP64 end record", false;
    count = U64(record + 32);
    cd_size = U64(record + 40);
    cd_offset = U64(record + 48);
  }
  if (cd_offset > size || cd_size > size - cd_offset) return error = "central directory out of bounds", false;
  // The directory in slices of one reused buffer: a record (at most 46 +
  // 3 * 65,535 bytes) is always whole in it.
  constexpr std::size_t kSlice = 1 << 20;
  auto directory = std::make_unique_for_overwrite<unsigned char[]>(kSlice);
  std::uint64_t next = cd_offset;                 // file offset of the next byte to read
  const std::uint64_t cd_end = cd_offset + cd_size;
  const unsigned char* at = directory.get();
  const unsigned char* stop = at;
  // Moves the unread bytes to the front and fills up behind them, so pointers into the buffer from
  // before the call are stale. False means a failed read or fewer than want bytes left.
  auto refill = [&](std::size_t want) {
    const std::size_t kept = static_cast<std::size_t>(stop - at);
    std::memmove(directory.get(), at, kept);
    const std::size_t more = static_cast<std::size_t>(std::min<std::uint64_t>(kSlice - kept, cd_end - next));
    if (!file.Read(next, directory.get() + kept, more)) return false;
    next += more;
    at = directory.get();
    stop = at + kept + more;
    return static_cast<std::size_t>(stop - at) >= want;
  };
  // Every record is 46 bytes and its name, extra field and comment.
  index.Reserve(count, cd_size > 46 * count ? cd_size - 46 * count : 0);
  for (std::uint64_t i = 0; i < count; ++i) {
    if (stop - at < 46 && !refill(46)) return error = "invalid central directory record", false;
    if (U32(at) != 0x02014B50) return error = "invalid central directory record", false;
    const std::size_t name_length = U16(at + 28), extra_length = U16(at + 30), comment_length = U16(at + 32);
    const std::size_t record = 46 + name_length + extra_length + comment_length;
    if (static_cast<std::size_t>(stop - at) < record && !refill(record))
      return error = "central directory record out of bounds", false;
    FloorIndex::Entry entry{0, 0, U16(at + 10), U32(at + 24), U32(at + 20), U32(at + 42)};
    // ZIP64 sizes and offset, in the extra field's fixed order.
    const unsigned char* extra = at + 46 + name_length;
    for (std::size_t left = extra_length; left >= 4;) {
      const std::uint16_t id = U16(extra), field = U16(extra + 2);
      if (field > left - 4) return error = "invalid extra field", false;
      if (id == 1) {
        const unsigned char* p = extra + 4;
        for (std::uint64_t* value : {&entry.size, &entry.compressed_size, &entry.offset}) {
          // A ZIP64 field holds just the values whose 32-bit form is all ones. If the offset alone
          // is, the first 8 bytes are the offset, not the size.
          if (*value != 0xFFFFFFFF) continue;
          if (p + 8 > extra + 4 + field) return error = "invalid ZIP64 extra field", false;
          *value = U64(p);
          p += 8;
        }
        break;
      }
      extra += 4 + field;
      left -= 4 + field;
    }
    index.Add(reinterpret_cast<const char*>(at + 46), name_length, entry);
    at += 46 + name_length + extra_length + comment_length;
  }
  index.Build();
  return true;
}

namespace {

// The Legacy parse; with `kNameRule`, every alias also meets the rule the
// launcher applies to it, through the launcher's own check.
template <bool kNameRule>
bool ParseLegacy(const std::string& path, FloorIndex& index, std::string& error) {
  File file;
  if (!file.Open(path, error)) return false;
  const std::uint64_t size = file.size();
  constexpr std::size_t kSlice = 256 * 1024;
  auto buffer = std::make_unique_for_overwrite<unsigned char[]>(kSlice);
  std::uint64_t start = 0;  // file offset of buffer[0]
  std::size_t held = 0;
  // At least `n` (at most a slice) bytes from `pos` in the buffer.
  auto need = [&](std::uint64_t pos, std::size_t n) -> const unsigned char* {
    // Answers from the buffer if it can, else reloads it from pos, so a pointer from need is good
    // only until the next call. Null means past the end or a failed read.
    if (pos >= start && pos + n <= start + held) return buffer.get() + (pos - start);
    if (pos + n > size) return nullptr;
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kSlice, size - pos));
    if (!file.Read(pos, buffer.get(), want)) return nullptr;
    start = pos;
    held = want;
    return buffer.get();
  };
  const unsigned char* p = need(0, 4);
  if (p == nullptr) return error = "truncated archive header", false;
  std::uint32_t alignment = 0;
  std::uint64_t pos = 4;
  if (U32(p) == 0x4E415244) {
    if ((p = need(0, 12)) == nullptr) return error = "truncated enhanced archive header", false;
    alignment = U32(p + 4);
    pos = 12;
  } else if (U32(p) != 0x4E415243) {
    return error = "invalid Legacy archive magic", false;
  }
  auto align = [&](std::uint64_t& at) {
    // Rounds up to a multiple, which need not be a power of two: with 8, 13 becomes 16. Padding
    // can precede each field, so leaving out one align call would misread the rest.
    if (alignment > 1) at = (at + alignment - 1) / alignment * alignment;
  };
  while (pos != size) {
    align(pos);
    if ((p = need(pos, 4)) == nullptr) return error = "truncated alias length", false;
    const std::uint32_t length = U32(p);
    pos += 4;
    if (length == 0xFFFFFFFF) break;
    if (length == 0 || length > 511) return error = "invalid alias length", false;
    align(pos);
    // Checks that the alias lies in the file. The pointer is not kept, as the field reads below
    // can reload the buffer; the name is fetched again from name_at.
    if (need(pos, length) == nullptr) return error = "truncated alias", false;
    const std::uint64_t name_at = pos;
    pos += length;
    align(pos);
    if ((p = need(pos, 1)) == nullptr) return error = "truncated method", false;
    FloorIndex::Entry entry{0, 0, p[0], 0, 0, 0};
    pos += 1;
    if (entry.method > 2) return error = "unsupported method", false;
    align(pos);
    if ((p = need(pos, 4)) == nullptr) return error = "truncated size", false;
    entry.size = entry.compressed_size = U32(p);
    pos += 4;
    if (entry.method != 0) {
      align(pos);
      if ((p = need(pos, 4)) == nullptr) return error = "truncated compressed size", false;
      entry.compressed_size = U32(p);
      pos += 4;
    }
    align(pos);
    if (entry.compressed_size > size - pos) return error = "payload exceeds archive bounds", false;
    // The payload is stepped over, not read; the next need reloads the buffer if the jump leaves
    // the slice.
    entry.offset = pos;
    pos += entry.compressed_size;
    // The name and the fields after it nearly always share a slice; where
    // they do not, the name is read again.
    const unsigned char* name = need(name_at, length);
    if (name == nullptr) return error = "read failed", false;
    if constexpr (kNameRule) {
      const std::string_view alias(reinterpret_cast<const char*>(name), length);
      // A name already in normal form is added as it stands, without building a string. Others are
      // indexed under the normalised form, which must not be empty.
      if (!IsNormalAssetName(alias)) {
        std::string normal;
        if (!NormalizeAssetName(std::string(alias), normal) || normal.empty()) return error = "invalid entry", false;
        index.Add(normal.data(), normal.size(), entry);
        continue;
      }
    }
    index.Add(reinterpret_cast<const char*>(name), length, entry);
  }
  // No count up front: the entries and names grow as they come, and the
  // table is sized once at the end.
  if (!index.Build()) return error = "duplicate entry", false;
  return true;
}

}  // namespace

bool FloorParseLegacy(const std::string& path, FloorIndex& index, std::string& error) {
  return ParseLegacy<false>(path, index, error);
}

bool FloorParseLegacyNamed(const std::string& path, FloorIndex& index, std::string& error) {
  return ParseLegacy<true>(path, index, error);
}

}  // namespace zr::bench
