// Memory-mapped Legacy header parse and payload extraction for the peers.
#include "bench/peers.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <cstring>

namespace zr::bench {

namespace {

// The launcher's limits, restated: a peer shares no code with what it measures.
constexpr std::uint32_t kMaxAlias = 511;
// 512 MiB, checked against the unpacked size only; the packed size is limited by the end of the
// file instead.
constexpr std::uint32_t kMaxEntrySize = 0x20000000;
// Stands where an alias length would, and can't be mistaken for one because it is far above
// kMaxAlias.
constexpr std::uint32_t kEndMarker = 0xFFFFFFFF;

// Read byte by byte, so the result depends on neither host byte order nor the alignment of `p`.
// Only the top byte needs the cast: as a promoted int, a value of 0x80 or more would be shifted
// into the sign bit. The caller must have checked that four bytes remain.
std::uint32_t U32(const std::uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint16_t U16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

// OR-ing 0x20 folds ASCII case, so 'C' (0x43) tests as 'c' (0x63). Only the start of the component
// matters: "c:" and "C:data" both match.
bool IsDriveComponent(const char* c, std::size_t n) {
  return n >= 2 && c[1] == ':' && ((c[0] | 0x20) >= 'a' && (c[0] | 0x20) <= 'z');
}

// True when the name is already in normal form: no backslash, no empty, ".",
// ".." or drive component. Stored names nearly always are.
bool IsPlainName(const char* c, std::size_t n) {
  std::size_t start = 0;
  // Runs one step past the last character so that the end of the name closes the final component
  // just as a '/' would. An empty name or a trailing slash thus yields a zero-length component and
  // is not plain.
  for (std::size_t i = 0; i <= n; ++i) {
    if (i < n && c[i] != '/') {
      if (c[i] == '\\') return false;
      continue;
    }
    std::size_t length = i - start;
    const char* part = c + start;
    if (length == 0 || (part[0] == '.' && (length == 1 || (length == 2 && part[1] == '.'))) ||
        IsDriveComponent(part, length)) {
      return false;
    }
    start = i + 1;
  }
  return true;
}

// The launcher's asset-name rule: slashes either way, no leading slash or
// drive, "." dropped, ".." never above the top, components joined by '/'.
bool NormalizeName(const char* c, std::size_t n, std::string& out) {
  // The common case costs one scan and one copy; the splitting below is only for names that need
  // rewriting.
  if (IsPlainName(c, n)) return out.assign(c, n), true;
  std::string alias(c, n);
  for (char& ch : alias) {
    if (ch == '\\') ch = '/';
  }
  // Checked before splitting, because the loop drops empty components and would otherwise turn
  // "/a" into "a".
  if (!alias.empty() && (alias[0] == '/' || IsDriveComponent(alias.data(), alias.size()))) {
    return false;
  }
  // Offset and length of each kept component within `alias`, used as a stack that ".." pops:
  // "a/../b" leaves just "b", while "../a" finds it empty and fails.
  std::vector<std::pair<std::size_t, std::size_t>> parts;
  std::size_t start = 0;
  while (start <= alias.size()) {
    std::size_t end = alias.find('/', start);
    if (end == std::string::npos) end = alias.size();
    std::size_t length = end - start;
    const char* part = alias.data() + start;
    if (length == 0 || (length == 1 && part[0] == '.')) {
    } else if (length == 2 && part[0] == '.' && part[1] == '.') {
      if (parts.empty()) return false;
      parts.pop_back();
    } else if (IsDriveComponent(part, length)) {
      return false;
    } else {
      parts.emplace_back(start, length);
    }
    start = end + 1;
  }
  out.clear();
  for (const auto& [s, length] : parts) {
    if (!out.empty()) out += '/';
    out.append(alias, s, length);
  }
  // A name that cancels itself out, such as "a/..", names nothing and is refused.
  return !out.empty();
}

// Next field position under alignment `a`, or false past the end.
bool Align(std::uint64_t& pos, std::uint32_t a, std::uint64_t size) {
  // Rounds up by division, so `a` need not be a power of two: 13 under alignment 4 becomes 16.
  // Values 0 and 1 leave the position alone. A true result means pos <= size, which lets callers
  // compute size - pos without wrapping.
  if (a > 1) pos = (pos + a - 1) / a * a;
  return pos <= size;
}

}  // namespace

MappedFile::~MappedFile() {
  if (data_ && size_) munmap(const_cast<std::uint8_t*>(data_), size_);
  if (fd_ >= 0) close(fd_);
}

// Call once per object, since a second call would overwrite the descriptor and the map without
// releasing them. On failure, whatever was opened is left to the destructor.
bool MappedFile::Open(const std::string& path, std::string& error) {
  fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st;
  if (fd_ < 0 || fstat(fd_, &st) != 0) {
    error = "cannot open '" + path + "': " + std::strerror(errno);
    return false;
  }
  size_ = static_cast<std::size_t>(st.st_size);
  // mmap refuses a length of zero, so an empty file succeeds without a map; both parsers test the
  // size before they read a byte.
  if (size_ == 0) return true;
  void* map = mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd_, 0);
  if (map == MAP_FAILED) {
    error = "cannot map '" + path + "': " + std::strerror(errno);
    size_ = 0;
    return false;
  }
  data_ = static_cast<const std::uint8_t*>(map);
  return true;
}

// Walks the records front to back, stepping over payloads without reading them. Every field is
// aligned and bounds-checked before it is read, and the first error ends the parse with the
// entries so far still in `index`.
bool ParseLegacyHeaders(const std::uint8_t* p, std::size_t size, LegacyIndex& index,
                        std::string& error) {
  if (size < 4) return error = "truncated archive header", false;
  std::uint32_t magic = U32(p);
  std::uint32_t alignment = 0;
  std::uint64_t pos = 4;
  if (magic == 0x4E415244) {  // "DRAN"
    if (size < 12) return error = "truncated enhanced archive header", false;
    alignment = U32(p + 4);
    pos = 12;
  } else if (magic != 0x4E415243) {  // "CRAN"
    return error = "invalid Legacy archive magic", false;
  }
  std::string name;
  // An archive may also end exactly after a payload, with no end marker.
  while (pos != size) {
    if (size - pos < 4) return error = "truncated archive end marker", false;
    // The marker is looked for here before alignment and again after it, so it may directly follow
    // a payload or sit at the next aligned position.
    if (U32(p + pos) == kEndMarker) break;
    if (!Align(pos, alignment, size) || size - pos < 4) return error = "truncated alias length", false;
    std::uint32_t length = U32(p + pos);
    pos += 4;
    if (length == kEndMarker) break;
    if (length == 0 || length > kMaxAlias) return error = "invalid alias length", false;
    if (!Align(pos, alignment, size) || size - pos < length) return error = "truncated alias", false;
    if (!NormalizeName(reinterpret_cast<const char*>(p + pos), length, name)) {
      return error = "invalid entry", false;
    }
    pos += length;
    LegacyRecord record;
    if (!Align(pos, alignment, size) || size - pos < 1) return error = "truncated method", false;
    record.method = p[pos++];
    if (record.method > 2) return error = "unsupported method", false;
    if (!Align(pos, alignment, size) || size - pos < 4) return error = "truncated size", false;
    // Method 0 stores no second size, so both start equal and only the other methods overwrite the
    // packed one.
    record.size = record.compressed_size = U32(p + pos);
    pos += 4;
    if (record.method != 0) {
      if (!Align(pos, alignment, size) || size - pos < 4) return error = "truncated compressed size", false;
      record.compressed_size = U32(p + pos);
      pos += 4;
    }
    if (record.size > kMaxEntrySize) return error = "entry too large", false;
    if (!Align(pos, alignment, size) || record.compressed_size > size - pos) {
      return error = "payload exceeds archive bounds", false;
    }
    record.offset = pos;
    pos += record.compressed_size;
    // Names are compared in normal form, so "a/./b" after "a/b" is a duplicate. The moved-from
    // `name` is reusable because NormalizeName replaces its whole content.
    if (!index.emplace(std::move(name), record).second) return error = "duplicate entry", false;
  }
  return true;
}

namespace {

std::uint64_t U64(const std::uint8_t* p) { return U32(p) | static_cast<std::uint64_t>(U32(p + 4)) << 32; }

// The sizes and offset that a record marks with all ones, from its ZIP64
// extra field, in the field's fixed order.
bool ApplyZip64Extra(const std::uint8_t* extra, std::size_t length, ZipRecord& record) {
  while (length >= 4) {
    const std::uint16_t id = U16(extra);
    const std::uint16_t size = U16(extra + 2);
    if (size > length - 4) return false;
    if (id == 0x0001) {
      const std::uint8_t* p = extra + 4;
      std::size_t left = size;
      for (std::uint64_t* value : {&record.size, &record.compressed_size, &record.local_header_offset}) {
        // Only marked values occupy space in the field: if just the offset is all ones, it is the
        // first eight bytes.
        if (*value != 0xFFFFFFFF) continue;
        if (left < 8) return false;
        *value = U64(p);
        p += 8;
        left -= 8;
      }
      return true;
    }
    extra += 4 + size;
    length -= 4 + size;
  }
  return true;
}

}  // namespace

bool ParseZipDirectory(const std::uint8_t* p, std::size_t size, ZipDirectory& directory,
                       std::string& error) {
  if (size < 22) return error = "not a ZIP archive", false;
  std::size_t end = size - 22;
  // 65557 is the 22-byte end record plus the longest comment, 65535 bytes. The scan goes backwards
  // from the last place the record fits and stops there.
  const std::size_t lowest = size > 65557 ? size - 65557 : 0;
  while (U32(p + end) != 0x06054B50) {
    if (end == lowest) return error = "failed finding central directory", false;
    --end;
  }
  std::uint64_t count = U16(p + end + 10);
  std::uint64_t cd_size = U32(p + end + 12);
  std::uint64_t cd_offset = U32(p + end + 16);
  // The ZIP64 locator is 20 bytes and sits directly before the end record; the values it leads to
  // replace the narrower ones.
  if (end >= 20 && U32(p + end - 20) == 0x07064B50) {
    const std::uint64_t record = U64(p + end - 20 + 8);
    // The order matters: record <= size must hold before the subtraction, and 56 bytes must remain
    // before the reads up to offset 48.
    if (record > size || size - record < 56 || U32(p + record) != 0x06064B50) {
      return error = "invalid ZIP64 end record", false;
    }
    count = U64(p + record + 32);
    cd_size = U64(p + record + 40);
    cd_offset = U64(p + record + 48);
  }
  if (cd_offset > size || cd_size > size - cd_offset) return error = "central directory out of bounds", false;
  directory.reserve(count);
  const std::uint8_t* at = p + cd_offset;
  const std::uint8_t* const stop = at + cd_size;
  for (std::uint64_t i = 0; i < count; ++i) {
    if (stop - at < 46 || U32(at) != 0x02014B50) return error = "invalid central directory record", false;
    const std::size_t name_length = U16(at + 28), extra_length = U16(at + 30), comment_length = U16(at + 32);
    if (static_cast<std::size_t>(stop - at) - 46 < name_length + extra_length + comment_length) {
      return error = "central directory record out of bounds", false;
    }
    ZipRecord record;
    record.host = at[5];
    record.flags = U16(at + 8);
    record.method = U16(at + 10);
    record.crc32 = U32(at + 16);
    record.compressed_size = U32(at + 20);
    record.size = U32(at + 24);
    record.external_attributes = U32(at + 38);
    record.local_header_offset = U32(at + 42);
    if (!ApplyZip64Extra(at + 46 + name_length, extra_length, record)) return error = "invalid ZIP64 extra field", false;
    // A repeated name keeps its first record and raises no error here, but leaves fewer entries
    // than `count`, which ParseMappedRepeatedly reports as a failure.
    directory.try_emplace(std::string(reinterpret_cast<const char*>(at + 46), name_length), record);
    at += 46 + name_length + extra_length + comment_length;
  }
  return true;
}

// Copies the payloads still packed, so they outlive the map. `out` is untouched if opening or
// parsing fails.
bool ReadLegacyPayloads(const std::string& path, std::vector<Payload>& out, std::string& error) {
  MappedFile map;
  LegacyIndex index;
  if (!map.Open(path, error) || !ParseLegacyHeaders(map.data(), map.size(), index, error)) {
    return false;
  }
  out.clear();
  for (const auto& [name, record] : index) {
    Payload payload;
    payload.name = name;
    payload.bytes.assign(reinterpret_cast<const char*>(map.data() + record.offset),
                         record.compressed_size);
    payload.size = record.size;
    payload.method = record.method;
    payload.offset = record.offset;
    out.push_back(std::move(payload));
  }
  return true;
}

// libzip gives names and sizes; the bytes come from the local headers, which
// libzip writes in directory order without data descriptors.
bool ReadZipPayloads(const std::string& path, std::vector<Payload>& out, std::string& error) {
  MappedFile map;
  if (!map.Open(path, error)) return false;
  int code = 0;
  zip_t* za = zip_open(path.c_str(), ZIP_RDONLY, &code);
  if (!za) return error = "zip_open failed for '" + path + "'", false;
  out.clear();
  std::uint64_t pos = 0;
  bool ok = true;
  zip_int64_t count = zip_get_num_entries(za, 0);
  for (zip_int64_t i = 0; i < count && ok; ++i) {
    zip_stat_t st;
    ok = zip_stat_index(za, i, 0, &st) == 0 && pos + 30 <= map.size() &&
         U32(map.data() + pos) == 0x04034B50;
    if (!ok) break;
    // Name and extra lengths come from the local header, whose extra field can differ from the
    // directory's. With a header at 0, a 5-byte name and no extra, data starts at 35; 100 packed
    // bytes put the next header at 135.
    std::uint64_t data = pos + 30 + U16(map.data() + pos + 26) + U16(map.data() + pos + 28);
    ok = data + st.comp_size <= map.size();
    if (!ok) break;
    Payload payload;
    payload.name = st.name;
    payload.bytes.assign(reinterpret_cast<const char*>(map.data() + data), st.comp_size);
    payload.size = st.size;
    payload.method = st.comp_method;
    payload.offset = data;
    out.push_back(std::move(payload));
    pos = data + st.comp_size;
  }
  // Failures inside the loop break rather than return, so the handle is released on either
  // outcome. After a failure `out` keeps the payloads read before it.
  zip_discard(za);
  if (!ok) error = "unexpected local header layout in '" + path + "'";
  return ok;
}

}  // namespace zr::bench
