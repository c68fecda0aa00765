// The floor of a mount: the file opened and read as the launcher reads it
// (positional reads, no memory map), every record appended in directory order
// to one entry array and one name block (each reserved once where the
// directory says how big it is), then one open-addressing table sized once,
// whose slots keep hash bits beside the entry number, so a probe touches an
// entry and its name only when the bits match. The first of two equal names
// wins.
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

  // Room for `count` entries and `name_bytes` bytes of names, taken once.
  void Reserve(std::size_t count, std::size_t name_bytes);
  // Appends an entry in directory order; the table is built once by Build.
  void Add(const char* name, std::size_t name_size, Entry entry);
  // The open-addressing table over every entry added, sized once; the first
  // of two equal names wins. False when a name came twice.
  bool Build();
  const Entry* Find(const std::string& name) const;
  std::size_t size() const { return entries_.size(); }
  // Bytes the index keeps: entries, slots and names.
  std::size_t memory() const;

 private:
  std::vector<std::uint64_t> slots_;  // high 32 bits: hash bits; low 32: entry number + 1; 0 empty
  std::vector<Entry> entries_;
  std::string names_;  // one block: every name back to back
  std::size_t mask_ = 0;
};

// A ZIP's end record (in the last 65,557 bytes), its ZIP64 locator and end
// record when present, then the central directory in 1 MiB slices of one
// reused buffer.
bool FloorParseZip(const std::string& path, FloorIndex& index, std::string& error);
// A Legacy archive's headers, read front to back in 256 KiB slices.
bool FloorParseLegacy(const std::string& path, FloorIndex& index, std::string& error);
// The same, and every alias held to the name rule a Legacy archive's aliases
// must meet (by the launcher's own check, so that the difference between the
// two floors is what that check costs).
bool FloorParseLegacyNamed(const std::string& path, FloorIndex& index, std::string& error);

}  // namespace zr::bench
