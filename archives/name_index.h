// Finding an archive's entries by name, the one index behind both
// containers: open addressing over slots that keep 32 bits of each name's
// hash beside the entry's number, so a probe compares a stored name only
// when the bits match. Of equal names the first entry wins.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace zr {

class NameIndex final {
 public:
  static constexpr std::uint32_t kNone = UINT32_MAX;

  // How the index reaches the names it was built over: entry `i`'s name.
  // The names live in the container; the index keeps none.
  struct Names {
    const void* context;
    std::string_view (*name)(const void* context, std::uint32_t i);
    std::string_view operator()(std::uint32_t i) const { return name(context, i); }
  };

  // Indexes entries 0 to count - 1 (count below kNone). Returns, in
  // increasing order, the entries whose name an earlier entry has. Throws
  // std::bad_alloc when memory runs out.
  std::vector<std::uint32_t> Build(std::uint32_t count, const Names& names);

  // The first entry named `name`, or kNone. Any thread, once built.
  std::uint32_t Find(std::string_view name, const Names& names) const;

  // Bytes the index keeps.
  std::size_t memory() const { return slots_.capacity() * sizeof(Slot); }

 private:
  struct Slot {
    std::uint32_t hash = 0;
    std::uint32_t entry = 0;  // entry number + 1; 0 when the slot is free
  };
  std::vector<Slot> slots_;  // a power of two in size, at most half full
};

}  // namespace zr
