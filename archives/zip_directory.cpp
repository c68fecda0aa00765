// The second reading of a ZIP archive's central directory, for where each
// entry's local header lies, and the check of that header at every read.
#include "archives/zip_directory_internal.h"

#include <zip.h>

#include <algorithm>
#include <new>

#include "archives/little_endian.h"
#include "foundation/platform.h"

namespace zr {
namespace {

// Where the entries' local headers are, and with them their payloads.
// libzip keeps that to itself, so the container reads the central directory
// a second time for it, once, at open. Little-endian fields:
//
// End record, 22 bytes plus a comment of up to 65535, at the end of the file:
//   0 signature 50 4B 05 06, 10 entries, 12 directory size, 16 directory offset.
// ZIP64 locator, 20 bytes right before the end record, when the archive has
// outgrown those fields:
//   0 signature 50 4B 06 07, 8 offset of the ZIP64 end record;
// ZIP64 end record:
//   0 signature 50 4B 06 06, 32 entries, 40 directory size, 48 directory offset.
// Central header, 46 bytes, then name, extra field and comment:
//   0 signature 50 4B 01 02, 16 CRC-32, 20 compressed size, 24 size,
//   28 name length, 30 extra length, 32 comment length, 42 local header offset.
// A size or offset of all ones is in the ZIP64 extra field (id 1) instead,
// which holds, in this order, only those of size, compressed size and local
// header offset that were all ones.
constexpr std::uint32_t kEndSignature = 0x06054B50;
constexpr std::uint32_t kZip64LocatorSignature = 0x07064B50;
constexpr std::uint32_t kZip64EndSignature = 0x06064B50;
constexpr std::uint32_t kCentralSignature = 0x02014B50;
constexpr std::uint32_t kLocalSignature = 0x04034B50;
constexpr std::size_t kZip64LocatorSize = 20, kZip64EndSize = 56;
constexpr std::size_t kCentralHeaderSize = 46;
constexpr std::size_t kMaxCentralHeaderSize = kCentralHeaderSize + 3 * 0xFFFF;
constexpr std::uint16_t kZip64ExtraId = 1;
constexpr std::uint32_t kDeferred32 = 0xFFFFFFFF;

struct DirectorySpan {
  std::uint64_t entries, size, offset;
};

// The span that the end record at `end` (an offset in the file) announces.
bool ReadDirectorySpan(std::FILE* file, std::uint64_t end, const unsigned char* record, DirectorySpan& span) {
  span = {DecodeLe16(record + 10), DecodeLe32(record + 12), DecodeLe32(record + 16)};
  if (end < kZip64LocatorSize) return true;
  unsigned char locator[kZip64LocatorSize];
  if (platform::ReadAt(file, static_cast<std::int64_t>(end - kZip64LocatorSize), locator, sizeof locator) !=
          sizeof locator ||
      DecodeLe32(locator) != kZip64LocatorSignature)
    return true;
  unsigned char zip64_end[kZip64EndSize];
  // The ZIP64 end record comes before the locator.
  std::uint64_t at = DecodeLe64(locator + 8);
  if (end - kZip64LocatorSize < kZip64EndSize || at > end - kZip64LocatorSize - kZip64EndSize) return false;
  if (platform::ReadAt(file, static_cast<std::int64_t>(at), zip64_end, sizeof zip64_end) != sizeof zip64_end ||
      DecodeLe32(zip64_end) != kZip64EndSignature)
    return false;
  span = {DecodeLe64(zip64_end + 32), DecodeLe64(zip64_end + 40), DecodeLe64(zip64_end + 48)};
  return true;
}

// The local header offset that a central header defers to its ZIP64 extra
// field `extra`. False when the field is missing or too short.
bool Zip64LocalHeader(const unsigned char* extra, std::size_t length, const unsigned char* header,
                      std::uint64_t& offset) {
  while (length >= 4) {
    std::uint16_t id = DecodeLe16(extra), size = DecodeLe16(extra + 2);
    if (size > length - 4) return false;
    if (id == kZip64ExtraId) {
      std::size_t skip = (DecodeLe32(header + 24) == kDeferred32 ? 8 : 0) + (DecodeLe32(header + 20) == kDeferred32 ? 8 : 0);
      if (size < skip + 8) return false;
      offset = DecodeLe64(extra + 4 + skip);
      return true;
    }
    extra += 4 + size;
    length -= 4 + size;
  }
  return false;
}

// Walks `count` central headers in `directory`. False at the first one that
// does not fit or lacks its signature.
bool WalkDirectory(const std::vector<unsigned char>& directory, std::uint64_t count,
                   std::vector<EntryPlace>& places) {
  places.clear();
  places.reserve(static_cast<std::size_t>(count));
  std::size_t at = 0;
  for (std::uint64_t i = 0; i < count; ++i) {
    if (directory.size() - at < kCentralHeaderSize) return false;
    const unsigned char* header = directory.data() + at;
    if (DecodeLe32(header) != kCentralSignature) return false;
    std::size_t name = DecodeLe16(header + 28), extra = DecodeLe16(header + 30), comment = DecodeLe16(header + 32);
    std::size_t length = kCentralHeaderSize + name + extra + comment;
    if (directory.size() - at < length) return false;
    EntryPlace place{DecodeLe32(header + 42), DecodeLe32(header + 16)};
    if (place.local_header == kDeferred32 &&
        !Zip64LocalHeader(header + kCentralHeaderSize + name, extra, header, place.local_header))
      return false;
    places.push_back(place);
    at += length;
  }
  return true;
}

}  // namespace

int ReadEntryPlaces(std::FILE* file, std::uint64_t file_size, std::uint64_t count,
                    std::vector<EntryPlace>& places) {
  const std::uint64_t tail_size = std::min<std::uint64_t>(file_size, kEndRecordSize + 0xFFFF);
  const std::uint64_t tail_start = file_size - tail_size;
  std::vector<unsigned char> tail(static_cast<std::size_t>(tail_size));
  if (platform::ReadAt(file, static_cast<std::int64_t>(tail_start), tail.data(), tail.size()) != tail.size())
    return ZIP_ER_READ;
  std::vector<unsigned char> directory;
  for (std::size_t at = tail.size() - kEndRecordSize + 1; at-- > 0;) {
    if (DecodeLe32(tail.data() + at) != kEndSignature) continue;
    DirectorySpan span;
    if (!ReadDirectorySpan(file, tail_start + at, tail.data() + at, span)) continue;
    // Every central header takes between 46 and 46 + 3 * 65535 bytes.
    if (span.entries != count || span.offset > file_size || span.size > file_size - span.offset ||
        span.size / kCentralHeaderSize < count || span.size / kMaxCentralHeaderSize > count)
      continue;
    try {
      directory.resize(static_cast<std::size_t>(span.size));
    } catch (const std::bad_alloc&) {
      return ZIP_ER_MEMORY;
    }
    if (platform::ReadAt(file, static_cast<std::int64_t>(span.offset), directory.data(), directory.size()) !=
        directory.size())
      return ZIP_ER_READ;
    if (WalkDirectory(directory, count, places)) return ZIP_ER_OK;
  }
  return ZIP_ER_INCONS;
}

int CheckLocalHeaderPlace(const EntryPlace& place, std::uint32_t crc, std::uint64_t archive_size) {
  if (place.crc != crc) return ZIP_ER_INCONS;
  if (place.local_header > archive_size || archive_size - place.local_header < kLocalHeaderSize)
    return ZIP_ER_INCONS;
  return ZIP_ER_OK;
}

int FindPayload(const unsigned char* header, std::uint64_t local_header, std::uint64_t comp_size,
                std::uint64_t archive_size, std::uint64_t& payload) {
  if (DecodeLe32(header) != kLocalSignature) return ZIP_ER_INCONS;
  // name length at 26, extra length at 28
  payload = local_header + kLocalHeaderSize + DecodeLe16(header + 26) + DecodeLe16(header + 28);
  if (payload > archive_size || archive_size - payload < comp_size) return ZIP_ER_INCONS;
  return ZIP_ER_OK;
}

}  // namespace zr
