#include "archives/name_index.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace zr {
namespace {

constexpr std::size_t kFewestSlots = 64;
// Inserts fetch their home slot this many entries ahead: in a table larger
// than the cache each would otherwise wait for a miss.
constexpr std::uint32_t kFetchAhead = 16;

// Word at a time: names are short, and each is hashed once at open.
std::uint32_t HashName(std::string_view name) {
  std::uint64_t hash = 0x9E3779B97F4A7C15ull ^ name.size();
  const char* p = name.data();
  std::size_t left = name.size();
  auto mix = [&hash](std::uint64_t word) {
    hash = (hash ^ word) * 0xFF51AFD7ED558CCDull;
    hash ^= hash >> 32;
  };
  for (; left >= 8; p += 8, left -= 8) {
    std::uint64_t word;
    std::memcpy(&word, p, 8);
    mix(word);
  }
  if (left > 0) {
    std::uint64_t word = 0;
    std::memcpy(&word, p, left);
    mix(word);
  }
  return static_cast<std::uint32_t>(hash ^ hash >> 29);
}

}  // namespace

std::vector<std::uint32_t> NameIndex::Build(std::uint32_t count, const Names& names) {
  slots_.clear();
  std::vector<std::uint32_t> duplicates;
  if (count == 0) return duplicates;
  const std::size_t size = std::max(kFewestSlots, std::bit_ceil(std::size_t{count} * 2));
  const std::size_t mask = size - 1;
  slots_.assign(size, Slot{});

  // Every name hashed once, in one pass over the names; then the inserts in
  // entry order, so the first of equal names is in the table before any
  // later one looks.
  std::vector<std::uint32_t> hashes(count);
  for (std::uint32_t i = 0; i < count; ++i) hashes[i] = HashName(names(i));
  for (std::uint32_t i = 0; i < count; ++i) {
    if (count - i > kFetchAhead) __builtin_prefetch(&slots_[hashes[i + kFetchAhead] & mask], 1);
    const std::uint32_t hash = hashes[i];
    std::size_t at = hash & mask;
    for (; slots_[at].entry != 0; at = (at + 1) & mask) {
      if (slots_[at].hash == hash && names(slots_[at].entry - 1) == names(i)) break;
    }
    if (slots_[at].entry == 0) {
      slots_[at] = {hash, i + 1};
    } else {
      duplicates.push_back(i);
    }
  }
  return duplicates;
}

std::uint32_t NameIndex::Find(std::string_view name, const Names& names) const {
  if (slots_.empty()) return kNone;
  const std::uint32_t hash = HashName(name);
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    const Slot& slot = slots_[i];
    if (slot.entry == 0) return kNone;
    if (slot.hash == hash && names(slot.entry - 1) == name) return slot.entry - 1;
  }
}

}  // namespace zr
