// A filter over the names every mounted archive source holds, so that a
// look-up of a name none of them holds (the common miss: an optional module,
// a file the game probes for) is answered by two bits instead of a probe of
// each archive's index.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace zr {

// The hash the filter is keyed by: of the asset name as a look-up sees it
// (for a source mounted at a prefix: the prefix, '/', the stored name).
std::uint64_t HashSourceName(std::string_view name);

class SourceNameFilter final {
 public:
  // Adds the hashes of one more source, growing (and refilling from `all`,
  // which includes `added`) when the filter would get too full.
  void Add(const std::vector<std::uint64_t>& added, const std::vector<const std::vector<std::uint64_t>*>& all);
  // Refills from the sources that remain.
  void Rebuild(const std::vector<const std::vector<std::uint64_t>*>& all);
  // False only when no source added holds a name of that hash.
  bool MayHold(std::uint64_t hash) const {
    if (words_.empty()) return false;
    const std::size_t first = hash & mask_;
    const std::size_t second = (hash >> 32) & mask_;
    return (words_[first >> 6] >> (first & 63) & 1) != 0 && (words_[second >> 6] >> (second & 63) & 1) != 0;
  }

 private:
  void Insert(std::uint64_t hash);
  void Resize(std::size_t names);

  std::vector<std::uint64_t> words_;  // the bits; a power of two in number
  std::size_t mask_ = 0;              // bits - 1
  std::size_t names_ = 0;             // hashes inserted
};

}  // namespace zr
