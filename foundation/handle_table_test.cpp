// Tests of the generational handle table: handle values, slot reuse, growth,
// record life times, the skip counts under churn and the slot limit.
#include "foundation/handle_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace zr {
namespace {

constexpr Handle MakeHandle(std::uint32_t slot, std::uint32_t generation) {
  return (Handle{generation} << 32) | slot;
}

TEST(HandleTable, FirstHandlesAndGrowth) {
  HandleTable<int> table;
  EXPECT_EQ(table.slot_count(), 0u);
  EXPECT_EQ(table.Add(100), 0u);
  EXPECT_EQ(table.slot_count(), 16u);
  EXPECT_EQ(table.Add(101), 1u);
  for (int i = 2; i < 16; ++i) EXPECT_EQ(table.Add(100 + i), static_cast<Handle>(i));
  EXPECT_EQ(table.slot_count(), 16u);
  EXPECT_EQ(table.Add(116), 16u);
  EXPECT_EQ(table.slot_count(), 48u);
  for (int i = 0; i <= 16; ++i) {
    const int* record = table.Find(static_cast<Handle>(i));
    ASSERT_NE(record, nullptr) << i;
    EXPECT_EQ(*record, 100 + i);
  }
  const std::uint64_t expected_slots[] = {112, 240, 496};
  for (std::uint64_t slots : expected_slots) {
    while (table.live_count() < table.slot_count()) table.Add(0);
    table.Add(0);
    EXPECT_EQ(table.slot_count(), slots);
  }
  EXPECT_EQ(table.live_count(), 241u);
}

TEST(HandleTable, RemovedHandlesStayStale) {
  HandleTable<int> table;
  const Handle first = table.Add(1);
  table.Remove(first);
  EXPECT_EQ(table.Find(first), nullptr);
  EXPECT_EQ(table.live_count(), 0u);
  const Handle second = table.Add(2);
  EXPECT_EQ(second, MakeHandle(0, 1));
  EXPECT_EQ(table.Find(first), nullptr);
  ASSERT_NE(table.Find(second), nullptr);
  EXPECT_EQ(*table.Find(second), 2);

  // Removing a stale handle neither frees the slot nor moves its generation.
  table.Remove(first);
  EXPECT_EQ(table.live_count(), 1u);
  EXPECT_NE(table.Find(second), nullptr);
  table.Remove(second);
  EXPECT_EQ(table.Add(3), MakeHandle(0, 2));
}

TEST(HandleTable, HandlesThatNameNothing) {
  HandleTable<int> table;
  EXPECT_EQ(table.Find(InvalidHandle), nullptr);
  EXPECT_EQ(table.Find(0), nullptr);  // no slots yet
  table.Remove(InvalidHandle);
  const Handle h = table.Add(7);
  EXPECT_EQ(table.Find(InvalidHandle), nullptr);
  EXPECT_EQ(table.Find(MakeHandle(0, 1)), nullptr);   // a future generation
  EXPECT_EQ(table.Find(MakeHandle(5, 0)), nullptr);   // a free slot
  EXPECT_EQ(table.Find(MakeHandle(16, 0)), nullptr);  // past the slots
  EXPECT_EQ(table.Find(MakeHandle(0xFFFFFFFFu, 0)), nullptr);
  table.Remove(MakeHandle(5, 0));
  table.Remove(MakeHandle(0, 1));
  EXPECT_EQ(table.live_count(), 1u);
  EXPECT_NE(table.Find(h), nullptr);
}

TEST(HandleTable, FreeListIsAStack) {
  HandleTable<int> table;
  std::vector<Handle> handles;
  for (int i = 0; i < 16; ++i) handles.push_back(table.Add(i));
  table.Remove(handles[5]);
  table.Remove(handles[3]);
  EXPECT_EQ(table.Add(30), MakeHandle(3, 1));
  EXPECT_EQ(table.Add(50), MakeHandle(5, 1));
  EXPECT_EQ(table.slot_count(), 16u);
  // With every slot live again, the next Add grows into slot 16.
  EXPECT_EQ(table.Add(16), 16u);
}

// Counts constructions and destructions, so that free slots are seen to hold
// no record and every record is destroyed exactly once.
struct Tracked {
  static inline int live = 0;
  explicit Tracked(int v) : value(std::make_unique<int>(v)) { ++live; }
  Tracked(Tracked&& other) noexcept : value(std::move(other.value)) { ++live; }
  Tracked& operator=(Tracked&&) = delete;
  ~Tracked() { --live; }
  std::unique_ptr<int> value;
};

TEST(HandleTable, RecordsLiveOnlyInLiveSlots) {
  Tracked::live = 0;
  {
    HandleTable<Tracked> table;
    std::vector<Handle> handles;
    for (int i = 0; i < 40; ++i) handles.push_back(table.Add(Tracked(i)));
    EXPECT_EQ(Tracked::live, 40);  // growth moved records without leaving copies
    for (int i = 0; i < 40; i += 3) table.Remove(handles[i]);
    EXPECT_EQ(Tracked::live, 26);
    for (int i = 0; i < 40; ++i) {
      Tracked* record = table.Find(handles[i]);
      if (i % 3 == 0) {
        EXPECT_EQ(record, nullptr) << i;
      } else {
        ASSERT_NE(record, nullptr) << i;
        EXPECT_EQ(*record->value, i);
      }
    }
    // Grow again with holes in the table.
    for (int i = 0; i < 60; ++i) table.Add(Tracked(1000 + i));
    EXPECT_EQ(Tracked::live, 86);
    EXPECT_EQ(*table.Find(handles[1])->value, 1);
  }
  EXPECT_EQ(Tracked::live, 0);  // the table destroyed what was still live
}

// Checks the table against a model: live handles find their values, removed
// ones never do, and the walk over the skip counts meets exactly the live
// slots, in order.
void ExpectMatches(HandleTable<std::uint32_t>& table, const std::map<Handle, std::uint32_t>& live,
                   const std::vector<Handle>& removed) {
  for (const auto& [handle, value] : live) {
    const std::uint32_t* record = table.Find(handle);
    ASSERT_NE(record, nullptr) << std::hex << handle;
    ASSERT_EQ(*record, value);
  }
  for (Handle handle : removed) ASSERT_EQ(table.Find(handle), nullptr) << std::hex << handle;
  std::vector<std::pair<std::uint32_t, Handle>> expected;
  for (const auto& entry : live) expected.emplace_back(static_cast<std::uint32_t>(entry.first), entry.first);
  std::sort(expected.begin(), expected.end());
  std::vector<std::pair<std::uint32_t, Handle>> visited;
  table.ForEachLive([&](Handle handle, std::uint32_t& record) {
    visited.emplace_back(static_cast<std::uint32_t>(handle), handle);
    EXPECT_EQ(record, live.at(handle));
  });
  ASSERT_EQ(visited, expected);
  ASSERT_EQ(table.live_count(), live.size());
  ASSERT_TRUE(table.IsConsistent());
}

TEST(HandleTable, SkipCountsSurviveChurn) {
  HandleTable<std::uint32_t> table;
  std::map<Handle, std::uint32_t> live;
  std::vector<Handle> removed;
  std::mt19937 random(12345);
  std::uint32_t next_value = 0;
  auto add = [&] {
    const Handle h = table.Add(next_value);
    ASSERT_NE(h, InvalidHandle);
    ASSERT_EQ(live.count(h), 0u);
    live[h] = next_value++;
  };
  auto remove = [&](Handle h) {
    table.Remove(h);
    live.erase(h);
    removed.push_back(h);
  };

  for (int round = 0; round < 6; ++round) {
    while (live.size() < 700) add();
    // Long free runs (more than 127 slots) in both directions, then holes.
    std::vector<Handle> order;
    for (const auto& entry : live) order.push_back(entry.first);
    const std::size_t begin = random() % 200;
    const std::size_t length = 130 + random() % 200;
    if (round % 2 == 0) {
      for (std::size_t i = begin; i < begin + length; ++i) remove(order[i]);
    } else {
      for (std::size_t i = begin + length; i-- > begin;) remove(order[i]);
    }
    ExpectMatches(table, live, removed);
    for (int step = 0; step < 3000; ++step) {
      if (live.empty() || random() % 100 < 45) {
        add();
      } else {
        auto it = live.begin();
        std::advance(it, static_cast<long>(random() % live.size()));
        remove(it->first);
      }
      // A stale handle may be thrown in at any time.
      if (!removed.empty() && random() % 10 == 0) table.Remove(removed[random() % removed.size()]);
      if (step % 250 == 0) ExpectMatches(table, live, removed);
    }
    ExpectMatches(table, live, removed);
  }
  while (!live.empty()) remove(live.begin()->first);
  ExpectMatches(table, live, removed);
}

// Fills a table to its limit and checks that further Adds fail without
// changing anything, and that a freed slot is usable again.
template <typename Table>
void ExpectCleanRefusalAtTheLimit(Table& table) {
  const std::uint64_t limit = Table::kMaxSlots;
  for (std::uint64_t i = 0; i < limit; ++i) {
    if (table.Add(static_cast<std::uint8_t>(i)) != i) FAIL() << "Add " << i;
  }
  EXPECT_EQ(table.slot_count(), limit);
  EXPECT_EQ(table.Add(1), InvalidHandle);
  EXPECT_EQ(table.Add(1), InvalidHandle);
  EXPECT_EQ(table.slot_count(), limit);
  EXPECT_EQ(table.live_count(), limit);
  EXPECT_TRUE(table.IsConsistent());
  for (Handle h : {Handle{0}, Handle{limit / 2}, Handle{limit - 1}}) {
    ASSERT_NE(table.Find(h), nullptr) << h;
    EXPECT_EQ(*table.Find(h), static_cast<std::uint8_t>(h));
  }
  const Handle freed = limit / 3;
  table.Remove(freed);
  EXPECT_EQ(table.Add(9), MakeHandle(static_cast<std::uint32_t>(freed), 1));
  EXPECT_EQ(table.Add(9), InvalidHandle);
  EXPECT_EQ(table.live_count(), limit);
  EXPECT_TRUE(table.IsConsistent());
}

TEST(HandleTable, LastGrowthStopsAtTheLimit) {
  // 16, 48, then 100 instead of 112.
  HandleTable<std::uint8_t, 100> table;
  for (int i = 0; i < 49; ++i) table.Add(0);
  EXPECT_EQ(table.slot_count(), 100u);
  HandleTable<std::uint8_t, 100> full;
  ExpectCleanRefusalAtTheLimit(full);
  HandleTable<std::uint8_t, 1> single;
  ExpectCleanRefusalAtTheLimit(single);
}

TEST(HandleTable, FullSizeTableRefusesAndChangesNothing) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "16 million Adds are too slow under the sanitizers; the small-limit test covers the path";
#else
  HandleTable<std::uint8_t> table;
  static_assert(HandleTable<std::uint8_t>::kMaxSlots == 16777216);
  ExpectCleanRefusalAtTheLimit(table);
#endif
}

}  // namespace
}  // namespace zr
