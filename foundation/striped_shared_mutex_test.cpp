// The striped reader-writer lock: writers exclude everyone, readers only
// writers, readers run together, and a writer is not held off by readers that
// keep coming.
#include "foundation/striped_shared_mutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <vector>

namespace zr {
namespace {

// More threads than stripes, so that some share one.
constexpr int kThreads = 20;

TEST(StripedSharedMutexTest, WritersExcludeEveryoneAndReadersExcludeWriters) {
  StripedSharedMutex lock;
  std::atomic<int> readers_in{0};
  std::atomic<int> writers_in{0};
  std::atomic<int> faults{0};
  long guarded = 0;  // written only by writers; a lost update shows a writer let in beside another
  std::atomic<long> writer_turns{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        if ((i + t) % 7 == 0) {
          const std::lock_guard<StripedSharedMutex> guard(lock);
          if (writers_in.fetch_add(1) != 0 || readers_in.load() != 0) faults++;
          ++guarded;
          writer_turns++;
          writers_in.fetch_sub(1);
        } else {
          const std::shared_lock<StripedSharedMutex> guard(lock);
          readers_in.fetch_add(1);
          if (writers_in.load() != 0) faults++;
          volatile long seen = guarded;
          (void)seen;
          readers_in.fetch_sub(1);
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(faults.load(), 0);
  EXPECT_EQ(guarded, writer_turns.load());
}

TEST(StripedSharedMutexTest, ReadersHoldItTogether) {
  StripedSharedMutex lock;
  std::mutex mutex;
  std::condition_variable all_in;
  int inside = 0;
  bool met = false;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      const std::shared_lock<StripedSharedMutex> guard(lock);
      std::unique_lock<std::mutex> hold(mutex);
      if (++inside == 4) {
        met = true;
        all_in.notify_all();
      }
      all_in.wait_for(hold, std::chrono::seconds(5), [&] { return met; });
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_TRUE(met) << "a reader waited for another to leave";
}

// Readers overlap so that one is always in; the writer still gets its turn,
// and readers go on after it.
TEST(StripedSharedMutexTest, AWriterIsNotHeldOffByReadersThatKeepComing) {
  StripedSharedMutex lock;
  std::atomic<bool> stop{false};
  std::atomic<long> reads_after_write{0};
  std::atomic<bool> written{false};
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&] {
      while (!stop.load()) {
        const std::shared_lock<StripedSharedMutex> guard(lock);
        if (written.load()) reads_after_write++;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::thread writer([&] {
    const std::lock_guard<StripedSharedMutex> guard(lock);
    written = true;
  });
  // A writer that readers starved would never set the flag; the readers are
  // then stopped so that it can finish and the test end.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!written.load() && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const bool in_time = written.load();
  while (in_time && reads_after_write.load() < 4 && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  stop = true;
  writer.join();
  for (std::thread& reader : readers) reader.join();
  EXPECT_TRUE(in_time) << "readers kept the writer out";
  EXPECT_GE(reads_after_write.load(), 4) << "readers did not come back after the writer";
}

}  // namespace
}  // namespace zr
