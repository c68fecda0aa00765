// The floor of a mount: the file opened and read as the launcher reads it
// (positional reads, no memory map), every entry parsed into an
// open-addressing table whose slots keep hash bits beside the entry number,
// so a probe touches an entry and its name only when the bits match. The
// first of two equal names wins.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zr::bench {

class FloorIndex final {
 public:
  struct Entry {
    std::uint64_t name_at;  // into names_
    std::uint32_t name_size;
    std::uint32_t method;
    std::uint64_t size;
    std::uint64_t compressed_size;
    std::uint64_t offset;
  };

  void Reserve(std::size_t count);
  // False when the name was there already (the first one stays).
  bool Insert(const char* name, std::size_t name_size, Entry entry);
  const Entry* Find(const std::string& name) const;
  std::size_t size() const { return entries_.size(); }

 private:
  void Grow();
  std::vector<std::uint64_t> slots_;  // high 32 bits: hash bits; low 32: entry number + 1; 0 empty
  std::vector<Entry> entries_;
  std::string names_;
  std::size_t mask_ = 0;
};

// A ZIP's end record (in the last 65,557 bytes), its ZIP64 locator and end
// record when present, then the central directory read in one piece.
bool FloorParseZip(const std::string& path, FloorIndex& index, std::string& error);
// A Legacy archive's headers, read front to back in 256 KiB slices.
bool FloorParseLegacy(const std::string& path, FloorIndex& index, std::string& error);

}  // namespace zr::bench
