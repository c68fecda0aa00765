// Listing a ZIP archive from its central directory: names as stored, methods,
// sizes and local-header offsets, which libzip does not report.
#include "tools/pack/pack.h"

#include <algorithm>
#include <fstream>

namespace zr::pack {
namespace {

// Finds the end record near the end of the file, takes from it where the central directory lies
// and how many entries it has, then loads that directory whole and walks it header by header.
// Local headers and payloads are not read, so an entry's offset is reported as recorded. All reads
// go through one stream that is repositioned each time, and each length is checked against the
// file or buffer before the bytes behind it are used.
constexpr std::uint32_t kEndRecord = 0x06054B50;
constexpr std::uint32_t kZip64Locator = 0x07064B50;
constexpr std::uint32_t kZip64EndRecord = 0x06064B50;
constexpr std::uint32_t kCentralHeader = 0x02014B50;
constexpr std::size_t kEndRecordSize = 22;
constexpr std::size_t kCentralHeaderSize = 46;
// The end record and the longest comment it may carry.
constexpr std::size_t kEndSearch = kEndRecordSize + 0xFFFF;

// Little-endian, so the loop starts at the highest byte: 50 4B 05 06 gives 0x06054B50. The cast
// keeps bytes from 0x80 up from sign-extending over the rest. Bounds are not checked here; callers
// must ensure at + width fits.
std::uint64_t Get(const std::string& bytes, std::size_t at, int width) {
  std::uint64_t value = 0;
  for (int i = width - 1; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

// Reads `count` bytes at `offset`; false when they are not all in the file.
bool ReadAt(std::ifstream& in, std::uint64_t offset, std::uint64_t count, std::string& out) {
  out.assign(count, '\0');
  // A read that ran past the end leaves the stream failed, and seekg would then do nothing.
  in.clear();
  in.seekg(static_cast<std::streamoff>(offset));
  return in.read(out.data(), static_cast<std::streamsize>(count)) && in.gcount() == static_cast<std::streamsize>(count);
}

struct Directory {
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  std::uint64_t count = 0;
};

bool FindDirectory(std::ifstream& in, std::uint64_t file_size, Directory& dir, std::string& error) {
  // Set in advance so that every early return reports it; cleared on success.
  error = "not a ZIP archive";
  if (file_size < kEndRecordSize) return false;
  const std::uint64_t tail_size = std::min<std::uint64_t>(file_size, kEndSearch);
  std::string tail;
  if (!ReadAt(in, file_size - tail_size, tail_size, tail)) return false;
  // One past the last place a record fits, as the loop steps back before it looks. A 22-byte file
  // starts at 1 and tests only 0.
  std::size_t at = tail.size() - kEndRecordSize + 1;
  do {
    --at;
    if (Get(tail, at, 4) == kEndRecord) break;
  } while (at > 0);
  // The loop also ends at 0 without a match, so the signature is tested again.
  if (Get(tail, at, 4) != kEndRecord) return false;
  dir.count = Get(tail, at + 10, 2);
  dir.size = Get(tail, at + 12, 4);
  dir.offset = Get(tail, at + 16, 4);
  const std::uint64_t end_offset = file_size - tail_size + at;
  if (dir.count == 0xFFFF || dir.size == 0xFFFFFFFF || dir.offset == 0xFFFFFFFF) {
    std::string locator;
    if (end_offset < 20 || !ReadAt(in, end_offset - 20, 20, locator) || Get(locator, 0, 4) != kZip64Locator) {
      return false;
    }
    std::string record;
    if (!ReadAt(in, Get(locator, 8, 8), 56, record) || Get(record, 0, 4) != kZip64EndRecord) return false;
    dir.count = Get(record, 32, 8);
    dir.size = Get(record, 40, 8);
    dir.offset = Get(record, 48, 8);
  }
  // Subtracting instead of adding offset and size keeps huge ZIP64 values from wrapping round and
  // passing.
  if (dir.offset > file_size || dir.size > file_size - dir.offset) return false;
  error.clear();
  return true;
}

// Replaces the 32-bit fields that say "see the Zip64 extra field".
void ApplyZip64(const std::string& extra, ListedEntry& entry) {
  for (std::size_t at = 0; at + 4 <= extra.size();) {
    const std::uint64_t id = Get(extra, at, 2);
    const std::size_t length = Get(extra, at + 2, 2);
    if (at + 4 + length > extra.size()) return;
    if (id == 1) {
      std::size_t field = at + 4;
      // Only overflowed fields are present, in this fixed order. With size and offset at the
      // maximum but compressed size 100, size is the first 8 bytes and offset the next 8.
      for (std::uint64_t* value : {&entry.size, &entry.compressed_size}) {
        if (*value == 0xFFFFFFFF && field + 8 <= at + 4 + length) {
          *value = Get(extra, field, 8);
          field += 8;
        }
      }
      if (entry.offset == 0xFFFFFFFF && field + 8 <= at + 4 + length) {
        entry.offset = static_cast<std::int64_t>(Get(extra, field, 8));
      }
      return;
    }
    at += 4 + length;
  }
}

std::string MethodName(std::uint64_t method) {
  if (method == 0) return "stored";
  if (method == 8) return "deflate";
  return "method " + std::to_string(method);
}

}  // namespace

bool ListZipArchive(const std::string& path, std::vector<ListedEntry>& entries, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "cannot open '" + path + "'";
    return false;
  }
  in.seekg(0, std::ios::end);
  const std::uint64_t file_size = static_cast<std::uint64_t>(in.tellg());
  Directory dir;
  if (!FindDirectory(in, file_size, dir, error)) return false;
  std::string central;
  if (!ReadAt(in, dir.offset, dir.size, central)) {
    error = "failed finding central directory";
    return false;
  }
  // Filled apart from `entries`, so the caller's list is unchanged on failure.
  std::vector<ListedEntry> listed;
  std::size_t at = 0;
  for (std::uint64_t i = 0; i < dir.count; ++i) {
    if (at + kCentralHeaderSize > central.size() || Get(central, at, 4) != kCentralHeader) {
      error = "invalid central directory";
      return false;
    }
    const std::size_t name_length = Get(central, at + 28, 2);
    const std::size_t extra_length = Get(central, at + 30, 2);
    const std::size_t comment_length = Get(central, at + 32, 2);
    // A 5-byte name with no extra field or comment puts the next header 51 bytes on.
    const std::size_t next = at + kCentralHeaderSize + name_length + extra_length + comment_length;
    if (next > central.size()) {
      error = "invalid central directory";
      return false;
    }
    ListedEntry entry;
    entry.method = MethodName(Get(central, at + 10, 2));
    entry.compressed_size = Get(central, at + 20, 4);
    entry.size = Get(central, at + 24, 4);
    entry.offset = static_cast<std::int64_t>(Get(central, at + 42, 4));
    entry.name = central.substr(at + kCentralHeaderSize, name_length);
    ApplyZip64(central.substr(at + kCentralHeaderSize + name_length, extra_length), entry);
    // Either a trailing slash or the DOS directory attribute bit is enough.
    entry.directory = (!entry.name.empty() && entry.name.back() == '/') || (Get(central, at + 38, 4) & 0x10) != 0;
    listed.push_back(std::move(entry));
    at = next;
  }
  entries = std::move(listed);
  return true;
}

}  // namespace zr::pack
