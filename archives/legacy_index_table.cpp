// The Legacy index's table: records in file order, names packed into blocks,
// and an open-addressing hash table of small slots over them.
#include "archives/legacy_index_internal.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <new>

namespace zr {
namespace {

constexpr std::size_t kFirstSlotCount = 64;
constexpr std::size_t kLargestBlockSize = 1 << 20;
// Slots number records in 32 bits, and at most half of the slots are used.
constexpr std::size_t kMostRecords = std::size_t{1} << 31;

std::uint32_t HashName(std::string_view name) {
  return static_cast<std::uint32_t>(std::hash<std::string_view>{}(name));
}

}  // namespace

std::size_t LegacyIndex::FindSlot(std::string_view name, std::uint32_t hash) const {
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    const Slot& slot = slots_[i];
    if (slot.record == 0) return i;
    if (slot.hash != hash) continue;
    const Record& record = records_[slot.record - 1];
    if (record.name_length == name.size() && std::memcmp(record.name, name.data(), name.size()) == 0) return i;
  }
}

const LegacyEntry* LegacyIndex::Find(std::string_view name) const {
  if (slots_.empty()) return nullptr;
  const Slot& slot = slots_[FindSlot(name, HashName(name))];
  return slot.record == 0 ? nullptr : &records_[slot.record - 1].entry;
}

void LegacyIndex::Grow() {
  std::vector<Slot> grown(slots_.empty() ? kFirstSlotCount : slots_.size() * 2);
  const std::size_t mask = grown.size() - 1;
  for (const Slot& slot : slots_) {
    if (slot.record == 0) continue;
    std::size_t i = slot.hash & mask;
    while (grown[i].record != 0) i = (i + 1) & mask;
    grown[i] = slot;
  }
  slots_ = std::move(grown);
}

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
  pending_hash_ = HashName(name);
  if (!slots_.empty()) __builtin_prefetch(&slots_[pending_hash_ & (slots_.size() - 1)], 1);
  Record& record = records_.emplace_back();
  record.name = StoreName(name);
  record.name_length = static_cast<std::uint16_t>(name.size());
  pending_ = true;
  return &record.entry;
}

bool LegacyIndex::Settle() {
  if (!pending_) return true;
  pending_ = false;
  if (records_.size() * 2 > slots_.size()) Grow();
  const Record& record = records_.back();
  Slot& slot = slots_[FindSlot({record.name, record.name_length}, pending_hash_)];
  if (slot.record != 0) return false;
  slot.hash = pending_hash_;
  slot.record = static_cast<std::uint32_t>(records_.size());
  return true;
}

LegacyEntry* LegacyIndex::Add(std::string_view name) {
  if (!Settle()) return nullptr;
  LegacyEntry* entry = Append(name);
  if (Settle()) return entry;
  records_.pop_back();
  return nullptr;
}

}  // namespace zr
