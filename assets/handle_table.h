// Generational handle table: records in numbered slots behind 64-bit handles
// (slot index low, generation high). A removed record's handles go stale for
// ever, even after its slot is reused. No lock: the owner serialises calls.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

namespace zr {

using Handle = std::uint64_t;
inline constexpr Handle InvalidHandle = ~Handle{0};

template <typename Record>
class HandleTable {
 public:
  // The free-list link has 24 bits.
  static constexpr std::uint64_t kMaxSlots = std::uint64_t{1} << 24;

  HandleTable() = default;
  HandleTable(const HandleTable&) = delete;
  HandleTable& operator=(const HandleTable&) = delete;
  ~HandleTable();

  // Moves `record` into a free slot. InvalidHandle, and nothing changed, when
  // the table would need more than kMaxSlots slots or storage runs out.
  Handle Add(Record record);
  // The live record `handle` designates, or null. Valid until the next Add.
  Record* Find(Handle handle);
  // Bumps the slot's generation and frees it; stale handles change nothing.
  void Remove(Handle handle);

  std::uint64_t live_count() const { return live_count_; }
  std::uint64_t slot_count() const { return slots_.size(); }

 private:
  static constexpr std::uint32_t kFreeBit = 0x80000000u;
  static constexpr std::uint32_t kLinkMask = 0x00FFFFFFu;
  static constexpr int kSkipShift = 24;
  static constexpr std::uint32_t kMaxSkip = 127;

  static bool IsFree(std::uint32_t word) { return (word & kFreeBit) != 0; }
  static std::uint32_t SkipOf(std::uint32_t word) { return (word >> kSkipShift) & 0x7F; }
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

// Member definitions follow below in this header.

}  // namespace zr

