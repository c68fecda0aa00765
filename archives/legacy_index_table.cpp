// The Legacy index's table: records in file order, names packed into blocks,
// and an open-addressing hash table of small slots made once over them.
#include "archives/legacy_index_internal.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <functional>
#include <new>

namespace zr {
namespace {

constexpr std::size_t kLargestBlockSize = 1 << 20;
constexpr std::size_t kFewestSlots = 64;
// Slots number records in 32 bits, and at most half of the slots are used.
constexpr std::size_t kMostRecords = std::size_t{1} << 31;
// The table is filled in this many runs of neighbouring home slots, so that
// each run works in a small part of a large table.
constexpr std::size_t kFillRuns = 1024;

std::uint32_t HashName(std::string_view name) {
  return static_cast<std::uint32_t>(std::hash<std::string_view>{}(name));
}

}  // namespace

const char* LegacyIndex::StoreName(std::string_view name) {
  if (name.size() > block_left_) {
    const std::size_t size = std::max(next_block_size_, name.size());
    next_block_size_ = std::min(next_block_size_ * 2, kLargestBlockSize);
    blocks_.push_back(std::make_unique_for_overwrite<char[]>(size));
    block_next_ = blocks_.back().get();
    block_left_ = size;
  }
  char* stored = block_next_;
  std::memcpy(stored, name.data(), name.size());
  block_next_ += name.size();
  block_left_ -= name.size();
  return stored;
}

LegacyEntry* LegacyIndex::Append(std::string_view name) {
  // Past this no slot could number the record; the memory would have run out
  // long before.
  if (records_.size() >= kMostRecords) throw std::bad_alloc();
  Record& record = records_.emplace_back();
  record.name = StoreName(name);
  record.name_length = static_cast<std::uint16_t>(name.size());
  record.hash = HashName(name);
  return &record.entry;
}

bool LegacyIndex::SameName(const Slot& slot, std::string_view name) const {
  const Record& record = records_[slot.record - 1];
  return record.name_length == name.size() && std::memcmp(record.name, name.data(), name.size()) == 0;
}

bool LegacyIndex::Build(std::size_t& duplicate) {
  std::size_t count = kFewestSlots;
  while (count < records_.size() * 2) count *= 2;
  const std::size_t mask = count - 1;
  slots_.assign(count, Slot{});

  // Inserting in file order would touch the table at random, a cache miss
  // per entry once it outgrows the caches. So the records are first ordered
  // by the run their home slot lies in (keeping file order within a run),
  // then inserted run by run.
  const std::size_t runs = std::min(kFillRuns, count);
  const int run_shift = std::countr_zero(count / runs);
  std::vector<std::size_t> run_start(runs + 1, 0);
  for (const Record& record : records_) ++run_start[((record.hash & mask) >> run_shift) + 1];
  for (std::size_t r = 0; r < runs; ++r) run_start[r + 1] += run_start[r];
  std::vector<Slot> ordered(records_.size());
  for (std::size_t i = 0; i < records_.size(); ++i) {
    const std::uint32_t hash = records_[i].hash;
    ordered[run_start[(hash & mask) >> run_shift]++] = {hash, static_cast<std::uint32_t>(i + 1)};
  }

  // Equal names share a home slot, so the first of them in file order is
  // inserted first and each later one finds it.
  std::size_t first_duplicate = records_.size();
  // A record is looked at only when its hash matches: that is what keeps
  // the insertion out of the records.
  const auto same_name = [this](const Slot& a, const Slot& b) {
    const Record& record = records_[b.record - 1];
    return a.hash == b.hash && SameName(a, {record.name, record.name_length});
  };
  for (const Slot& insert : ordered) {
    std::size_t i = insert.hash & mask;
    while (slots_[i].record != 0 && !same_name(slots_[i], insert)) i = (i + 1) & mask;
    if (slots_[i].record == 0) {
      slots_[i] = insert;
    } else {
      first_duplicate = std::min<std::size_t>(first_duplicate, insert.record - 1);
    }
  }
  if (first_duplicate == records_.size()) return true;
  duplicate = first_duplicate;
  return false;
}

const LegacyEntry* LegacyIndex::Find(std::string_view name) const {
  if (slots_.empty()) return nullptr;
  const std::uint32_t hash = HashName(name);
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    const Slot& slot = slots_[i];
    if (slot.record == 0) return nullptr;
    if (slot.hash == hash && SameName(slot, name)) return &records_[slot.record - 1].entry;
  }
}

}  // namespace zr
