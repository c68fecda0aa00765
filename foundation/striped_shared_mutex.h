// A reader-writer lock for data that many threads read at once and that
// rarely changes: each reader counts itself on its own thread's cache line,
// so readers on different threads write nothing another reader writes.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <mutex>

namespace zr {

// A cache line, assumed: what one stripe is kept apart from the next by.
inline constexpr std::size_t kStripeLine = 64;
// More threads than stripes share some; they then write one line again.
inline constexpr std::size_t kStripes = 16;
// This thread's stripe, below kStripes. Stripes are dealt to threads in turn,
// so the first kStripes threads to ask never share one.
std::size_t ThisThreadsStripe();

// Meets the standard Lockable and SharedLockable requirements (std::lock_guard,
// std::shared_lock). Not recursive, either way. A writer waits for the
// readers already in and keeps new ones out while it waits, so a stream of
// readers cannot hold it off; readers that find a writer in or waiting block
// until its turn ends. A writer's wait for readers polls, briefly spinning and
// then sleeping: readers are expected to hold the lock for short times.
class StripedSharedMutex final {
 public:
  StripedSharedMutex() = default;
  StripedSharedMutex(const StripedSharedMutex&) = delete;
  StripedSharedMutex& operator=(const StripedSharedMutex&) = delete;

  void lock();
  void unlock();
  // The thread that locks shared must be the one that unlocks.
  void lock_shared();
  void unlock_shared();

 private:
  struct alignas(kStripeLine) Stripe {
    std::atomic<int> readers{0};
  };

  std::array<Stripe, kStripes> stripes_;
  // Read by every reader, written only by writers.
  alignas(kStripeLine) std::atomic<bool> writing_{false};
  std::mutex writers_;  // held through a writer's whole turn
};

}  // namespace zr
