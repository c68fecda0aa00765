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

constexpr std::uint32_t kMaxAlias = 511;
constexpr std::uint32_t kMaxEntrySize = 0x20000000;
constexpr std::uint32_t kEndMarker = 0xFFFFFFFF;

std::uint32_t U32(const std::uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint16_t U16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

bool IsDriveComponent(const char* c, std::size_t n) {
  return n >= 2 && c[1] == ':' && ((c[0] | 0x20) >= 'a' && (c[0] | 0x20) <= 'z');
}

// True when the name is already in normal form: no backslash, no empty, ".",
// ".." or drive component. Stored names nearly always are.
bool IsPlainName(const char* c, std::size_t n) {
  std::size_t start = 0;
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
  if (IsPlainName(c, n)) return out.assign(c, n), true;
  std::string alias(c, n);
  for (char& ch : alias) {
    if (ch == '\\') ch = '/';
  }
  if (!alias.empty() && (alias[0] == '/' || IsDriveComponent(alias.data(), alias.size()))) {
    return false;
  }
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
  return !out.empty();
}

// Next field position under alignment `a`, or false past the end.
bool Align(std::uint64_t& pos, std::uint32_t a, std::uint64_t size) {
  if (a > 1) pos = (pos + a - 1) / a * a;
  return pos <= size;
}

}  // namespace

MappedFile::~MappedFile() {
  if (data_ && size_) munmap(const_cast<std::uint8_t*>(data_), size_);
  if (fd_ >= 0) close(fd_);
}

bool MappedFile::Open(const std::string& path, std::string& error) {
  fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st;
  if (fd_ < 0 || fstat(fd_, &st) != 0) {
    error = "cannot open '" + path + "': " + std::strerror(errno);
    return false;
  }
  size_ = static_cast<std::size_t>(st.st_size);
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
  while (pos != size) {
    if (size - pos < 4) return error = "truncated archive end marker", false;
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
    if (!index.emplace(std::move(name), record).second) return error = "duplicate entry", false;
  }
  return true;
}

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
  zip_discard(za);
  if (!ok) error = "unexpected local header layout in '" + path + "'";
  return ok;
}

}  // namespace zr::bench
