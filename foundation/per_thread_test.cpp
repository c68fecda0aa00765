// Tests of per-thread objects: each thread gets its own, and each is
// destroyed when its thread ends, under many short-lived threads (where
// thread_local destructors corrupted mingw-w64's heap).
#include "foundation/per_thread.h"

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace zr {
namespace {

std::atomic<int> g_destroyed{0};

struct Counted {
  std::vector<std::string> strings;  // heap memory freed at thread end
  ~Counted() { ++g_destroyed; }
};

Counted* ThisThreads() {
  static PerThread<Counted> objects;
  return objects.Get();
}

TEST(PerThread, EachThreadHasItsOwnAndItIsDestroyedWhenTheThreadEnds) {
  g_destroyed = 0;
  Counted* mine = ThisThreads();
  ASSERT_NE(mine, nullptr);
  EXPECT_EQ(ThisThreads(), mine);
  constexpr int kRounds = 50;
  constexpr int kThreads = 4;
  std::atomic<int> shared{0};
  for (int round = 0; round < kRounds; ++round) {
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&] {
        Counted* own = ThisThreads();
        if (own == nullptr || own == mine || ThisThreads() != own) ++shared;
        for (int i = 0; i < 10; ++i) own->strings.emplace_back("a string long enough to live on the heap");
      });
    }
    for (std::thread& thread : threads) thread.join();
  }
  EXPECT_EQ(shared.load(), 0);
  EXPECT_EQ(g_destroyed.load(), kRounds * kThreads);
}

}  // namespace
}  // namespace zr
