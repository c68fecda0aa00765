// Generational handle table: records in numbered slots behind 64-bit handles
// (slot index low, generation high). A removed record's handles go stale for
// ever, even after its slot is reused. No lock: the owner serialises calls.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <exception>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

namespace zr {

using Handle = std::uint64_t;
inline constexpr Handle InvalidHandle = ~Handle{0};

// Slot words: a live slot holds its own index; a free slot holds bit 31, a
// skip count in bits 24-30 and the next free slot in bits 0-23. A free slot
// with skip count c is followed by at least c-1 more free slots, so a walk
// over the live slots steps across free runs without testing each slot.
// The free-list link has 24 bits, so no table has more than 2^24 slots; a
// smaller limit exists for tests of the full-table path.
inline constexpr std::uint64_t kHandleTableSlotLimit = std::uint64_t{1} << 24;

template <typename Record, std::uint64_t MaxSlots = kHandleTableSlotLimit>
class HandleTable {
  static_assert(std::is_nothrow_move_constructible_v<Record>,
                "records move when the table grows; a throwing move could lose one");
  static_assert(MaxSlots >= 1 && MaxSlots <= kHandleTableSlotLimit, "the link names at most 2^24 slots");

 public:
  static constexpr std::uint64_t kMaxSlots = MaxSlots;

  HandleTable() = default;
  HandleTable(const HandleTable&) = delete;
  HandleTable& operator=(const HandleTable&) = delete;
  // Destroys the records still live.
  ~HandleTable();

  // Moves `record` into a free slot. InvalidHandle, and nothing changed, when
  // the table would need more than kMaxSlots slots or storage runs out.
  Handle Add(Record record);
  // The live record `handle` designates, or null. Valid until the next Add.
  Record* Find(Handle handle);
  const Record* Find(Handle handle) const;
  // Bumps the slot's generation and frees it; stale handles change nothing.
  void Remove(Handle handle);

  // Calls visit(handle, record) for each live record in slot order. The
  // visitor must not add or remove records.
  template <typename Visit>
  void ForEachLive(Visit visit);

  // For tests: every free slot's skip count lies in 1..127 and spans free
  // slots only, and the free list links exactly the free slots.
  bool IsConsistent() const;

  std::uint64_t live_count() const { return live_count_; }
  std::uint64_t slot_count() const { return slots_.size(); }

 private:
  static constexpr std::uint32_t kFreeBit = 0x80000000u;
  static constexpr std::uint32_t kLinkMask = 0x00FFFFFFu;
  static constexpr int kSkipShift = 24;
  static constexpr std::uint32_t kMaxSkip = 127;

  static bool IsFree(std::uint32_t word) { return (word & kFreeBit) != 0; }
  static std::uint32_t SkipOf(std::uint32_t word) { return (word >> kSkipShift) & 0x7F; }
  static std::uint32_t FreeWord(std::uint32_t skip, std::uint32_t link) {
    return kFreeBit | (skip << kSkipShift) | (link & kLinkMask);
  }
  // The slot after `slot` that may be live: a live slot steps by one, a free
  // one by its skip count.
  std::uint64_t NextCandidate(std::uint64_t slot) const {
    const std::uint32_t word = slots_[slot];
    // A count of 0 never occurs; stepping by 1 then keeps the walk finite.
    return IsFree(word) && SkipOf(word) > 1 ? slot + SkipOf(word) : slot + 1;
  }
  bool Grow(std::uint64_t count);
  void Release(std::uint32_t slot);
  void RenumberRunBefore(std::uint32_t slot, std::uint32_t first_skip);

  std::uint64_t capacity_ = 0;
  Record* records_ = nullptr;
  std::vector<std::uint32_t> slots_;
  std::uint64_t live_count_ = 0;
  std::uint32_t free_head_ = 0;
  std::vector<std::uint32_t> generations_;
};

template <typename Record, std::uint64_t MaxSlots>
HandleTable<Record, MaxSlots>::~HandleTable() {
  for (std::uint64_t i = 0; i < slots_.size(); i = NextCandidate(i)) {
    if (!IsFree(slots_[i])) std::destroy_at(records_ + i);
  }
  if (records_ != nullptr) std::allocator<Record>().deallocate(records_, capacity_);
}

template <typename Record, std::uint64_t MaxSlots>
Handle HandleTable<Record, MaxSlots>::Add(Record record) {
  if (live_count_ == slots_.size()) {
    const std::uint64_t wanted = 2 * slots_.size() + 16;
    // The last step is cut to the limit so that every slot the link can
    // name is used before Add gives up.
    const std::uint64_t count = wanted < kMaxSlots ? wanted : kMaxSlots;
    if (count <= slots_.size() || !Grow(count)) return InvalidHandle;
  }
  const std::uint32_t n = free_head_;
  // Construct first: if the record's move throws, the table is unchanged.
  ::new (static_cast<void*>(records_ + n)) Record(std::move(record));
  free_head_ = slots_[n] & kLinkMask;
  slots_[n] = n;
  RenumberRunBefore(n, 1);
  ++live_count_;
  // Grow reserved this, so the resize cannot allocate.
  if (n >= generations_.size()) generations_.resize(std::uint64_t{n} + 64, 0);
  return (static_cast<Handle>(generations_[n]) << 32) | n;
}

template <typename Record, std::uint64_t MaxSlots>
Record* HandleTable<Record, MaxSlots>::Find(Handle handle) {
  return const_cast<Record*>(std::as_const(*this).Find(handle));
}

template <typename Record, std::uint64_t MaxSlots>
const Record* HandleTable<Record, MaxSlots>::Find(Handle handle) const {
  const std::uint64_t i = handle & 0xFFFFFFFFu;
  const auto generation = static_cast<std::uint32_t>(handle >> 32);
  if (i >= slots_.size() || IsFree(slots_[i])) return nullptr;
  if (i >= generations_.size() || generations_[i] != generation) return nullptr;
  return records_ + slots_[i];
}

template <typename Record, std::uint64_t MaxSlots>
void HandleTable<Record, MaxSlots>::Remove(Handle handle) {
  if (Find(handle) == nullptr) return;
  const auto i = static_cast<std::uint32_t>(handle & 0xFFFFFFFFu);
  ++generations_[i];  // wraps after 2^32 removals
  Release(i);
}

template <typename Record, std::uint64_t MaxSlots>
template <typename Visit>
void HandleTable<Record, MaxSlots>::ForEachLive(Visit visit) {
  for (std::uint64_t i = 0; i < slots_.size(); i = NextCandidate(i)) {
    if (IsFree(slots_[i])) continue;
    visit((static_cast<Handle>(generations_[i]) << 32) | i, records_[slots_[i]]);
  }
}

template <typename Record, std::uint64_t MaxSlots>
bool HandleTable<Record, MaxSlots>::IsConsistent() const {
  std::uint64_t free_count = 0;
  for (std::uint64_t i = 0; i < slots_.size(); ++i) {
    const std::uint32_t word = slots_[i];
    if (!IsFree(word)) {
      if (word != i) return false;
      continue;
    }
    ++free_count;
    const std::uint32_t skip = SkipOf(word);
    if (skip < 1 || skip > kMaxSkip) return false;
    for (std::uint64_t j = i; j < i + skip && j < slots_.size(); ++j) {
      if (!IsFree(slots_[j])) return false;
    }
  }
  if (free_count + live_count_ != slots_.size()) return false;
  std::vector<bool> seen(slots_.size(), false);
  std::uint32_t at = free_head_;
  for (std::uint64_t n = 0; n < free_count; ++n) {
    if (at >= slots_.size() || !IsFree(slots_[at]) || seen[at]) return false;
    seen[at] = true;
    at = slots_[at] & kLinkMask;
  }
  return true;
}

template <typename Record, std::uint64_t MaxSlots>
bool HandleTable<Record, MaxSlots>::Grow(std::uint64_t count) {
  const std::uint64_t old_count = slots_.size();
  if (old_count >= count) return true;
  // Everything that can fail happens before the table changes.
  Record* storage = nullptr;
  try {
    slots_.reserve(count);
    generations_.reserve(count + 64);
    if (capacity_ < count) storage = std::allocator<Record>().allocate(count);
  } catch (const std::exception&) {
    return false;
  }
  if (storage != nullptr) {
    for (std::uint64_t i = 0; i < old_count; i = NextCandidate(i)) {
      if (IsFree(slots_[i])) continue;
      ::new (static_cast<void*>(storage + i)) Record(std::move(records_[i]));
      std::destroy_at(records_ + i);
    }
    if (records_ != nullptr) std::allocator<Record>().deallocate(records_, capacity_);
    records_ = storage;
    capacity_ = count;
  }
  for (std::uint64_t i = old_count; i < count; ++i) {
    slots_.push_back(FreeWord(1, static_cast<std::uint32_t>(i + 1)));
  }
  return true;
}

template <typename Record, std::uint64_t MaxSlots>
void HandleTable<Record, MaxSlots>::Release(std::uint32_t slot) {
  std::destroy_at(records_ + slots_[slot]);
  std::uint32_t skip = 1;
  if (std::uint64_t{slot} + 1 < slots_.size()) {
    const std::uint32_t next = slots_[slot + 1];
    if (IsFree(next) && SkipOf(next) < kMaxSkip) skip = SkipOf(next) + 1;
  }
  slots_[slot] = FreeWord(skip, free_head_);
  free_head_ = slot;
  RenumberRunBefore(slot, skip + 1);
  --live_count_;
}

template <typename Record, std::uint64_t MaxSlots>
void HandleTable<Record, MaxSlots>::RenumberRunBefore(std::uint32_t slot, std::uint32_t first_skip) {
  std::uint32_t skip = first_skip;
  for (std::uint32_t i = slot; i-- > 0 && IsFree(slots_[i]);) {
    if (skip > kMaxSkip) skip = 1;
    slots_[i] = FreeWord(skip, slots_[i]);
    ++skip;
  }
}

}  // namespace zr
