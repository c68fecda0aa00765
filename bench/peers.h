// The peers' side of the figures that have no library to compare with: a
// bare ZIP central-directory parse and a Legacy header parse, both over a
// memory map, and the raw payloads of the fixtures, fetched once so the
// in-memory decoders can be timed on the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace zr::bench {

// A read-only memory map of a whole file.
class MappedFile final {
 public:
  MappedFile() = default;
  ~MappedFile();
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  bool Open(const std::string& path, std::string& error);
  const std::uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }

 private:
  int fd_ = -1;
  const std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
};

struct LegacyRecord {
  std::uint8_t method = 0;
  std::uint32_t size = 0;
  std::uint32_t compressed_size = 0;
  std::uint64_t offset = 0;
};
using LegacyIndex = std::unordered_map<std::string, LegacyRecord>;

// Walks the entry headers of a Legacy archive held in memory, with the same
// checks as the launcher's reader (lengths, names, methods, bounds, end
// markers), into a hash index.
bool ParseLegacyHeaders(const std::uint8_t* bytes, std::size_t size, LegacyIndex& index,
                        std::string& error);

// What a central-directory record says of one entry.
struct ZipRecord {
  std::uint16_t method = 0;
  std::uint16_t flags = 0;
  std::uint8_t host = 0;  // the system that made it
  std::uint32_t crc32 = 0;
  std::uint32_t external_attributes = 0;
  std::uint64_t compressed_size = 0;
  std::uint64_t size = 0;
  std::uint64_t local_header_offset = 0;
};
using ZipDirectory = std::unordered_map<std::string, ZipRecord>;

// The floor of a ZIP mount: the end record (searched in the last 65,557
// bytes), the ZIP64 locator and end record when present, then every
// central-directory record with its ZIP64 extra field, into a hash map sized
// from the entry count; the first of two equal names wins.
bool ParseZipDirectory(const std::uint8_t* bytes, std::size_t size, ZipDirectory& directory,
                       std::string& error);

struct Payload {
  std::string name;
  std::string bytes;       // as stored: raw deflate for ZIP, zlib / LZMA / plain for Legacy
  std::uint64_t size = 0;  // uncompressed
  int method = 0;          // ZIP: 0 stored, 8 deflate; Legacy: 0, 1, 2
  std::uint64_t offset = 0;  // of the payload in the archive file
};
// Every file entry's payload, in archive order.
bool ReadZipPayloads(const std::string& path, std::vector<Payload>& out, std::string& error);
bool ReadLegacyPayloads(const std::string& path, std::vector<Payload>& out, std::string& error);

}  // namespace zr::bench
