#include "archives/name_index.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace zr {
namespace {

constexpr std::size_t kFewestSlots = 64;
// The table is filled in this many runs of neighbouring home slots, so that
// each run works in a small part of a large table instead of touching it at
// random, a cache miss per entry.
constexpr std::size_t kFillRuns = 1024;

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

  // Entries ordered by the run their home slot lies in, file order kept
  // within a run: equal names share a home slot, so the first of them is
  // inserted first and each later one finds it. Hashing twice keeps the
  // peak to the slots and one ordered copy.
  const std::size_t runs = std::min(kFillRuns, size);
  const int run_shift = std::countr_zero(size / runs);
  std::vector<std::uint32_t> run_start(runs + 1, 0);
  for (std::uint32_t i = 0; i < count; ++i) ++run_start[((HashName(names(i)) & mask) >> run_shift) + 1];
  for (std::size_t r = 0; r < runs; ++r) run_start[r + 1] += run_start[r];
  std::vector<Slot> ordered(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint32_t hash = HashName(names(i));
    ordered[run_start[(hash & mask) >> run_shift]++] = {hash, i + 1};
  }
  for (const Slot& insert : ordered) {
    std::size_t i = insert.hash & mask;
    for (; slots_[i].entry != 0; i = (i + 1) & mask) {
      if (slots_[i].hash == insert.hash && names(slots_[i].entry - 1) == names(insert.entry - 1)) break;
    }
    if (slots_[i].entry == 0) {
      slots_[i] = insert;
    } else {
      duplicates.push_back(insert.entry - 1);
    }
  }
  std::sort(duplicates.begin(), duplicates.end());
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
