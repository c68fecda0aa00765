#include "foundation/striped_shared_mutex.h"

#include <chrono>
#include <thread>

namespace zr {
namespace {

std::atomic<unsigned> g_next_stripe{0};
thread_local unsigned t_stripe = ~0u;

// A writer waiting for readers to leave: they usually leave within
// microseconds, but one may be listing a large folder.
void Backoff(int round) {
  if (round < 64) return;
  if (round < 128) {
    std::this_thread::yield();
    return;
  }
  std::this_thread::sleep_for(std::chrono::microseconds(50));
}

}  // namespace

std::size_t ThisThreadsStripe() {
  if (t_stripe == ~0u) t_stripe = g_next_stripe.fetch_add(1, std::memory_order_relaxed);
  return t_stripe % kStripes;
}

// The reader announces itself, then looks for a writer; the writer announces
// itself, then looks for readers. Both in the one sequentially consistent
// order, so at least one of the two sees the other.
void StripedSharedMutex::lock_shared() {
  Stripe& stripe = stripes_[ThisThreadsStripe()];
  for (;;) {
    stripe.readers.fetch_add(1, std::memory_order_seq_cst);
    if (!writing_.load(std::memory_order_seq_cst)) return;
    stripe.readers.fetch_sub(1, std::memory_order_release);
    // The writer holds this until its turn is over.
    const std::lock_guard<std::mutex> wait(writers_);
  }
}

void StripedSharedMutex::unlock_shared() {
  stripes_[ThisThreadsStripe()].readers.fetch_sub(1, std::memory_order_release);
}

void StripedSharedMutex::lock() {
  writers_.lock();
  writing_.store(true, std::memory_order_seq_cst);
  for (Stripe& stripe : stripes_) {
    for (int round = 0; stripe.readers.load(std::memory_order_seq_cst) != 0; ++round) Backoff(round);
  }
}

void StripedSharedMutex::unlock() {
  writing_.store(false, std::memory_order_release);
  writers_.unlock();
}

}  // namespace zr
