// Tests of the byte buffer: growth steps, adoption of a string, moves.
#include "assets/byte_buffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>
#include <utility>

namespace zr {
namespace {

TEST(ByteBufferTest, AdoptTakesTheStringsBytesWithoutCopying) {
  // Long enough that the characters live on the heap, so moving the string hands over the same
  // pointer. A short string's characters would change address.
  std::string big(100000, 'x');
  const char* const characters = big.data();
  ByteBuffer buffer;
  ASSERT_TRUE(buffer.resize(10));  // its storage is freed by the adopt (ASan would report a leak)
  ASSERT_TRUE(buffer.adopt(std::move(big)));
  EXPECT_EQ(reinterpret_cast<const char*>(buffer.data), characters);
  EXPECT_EQ(buffer.size, 100000u);
  EXPECT_EQ(buffer.capacity, 100000u);
  EXPECT_TRUE(buffer.owns_data);

  // Shrinking stays in the string; growing past it moves to the buffer's own storage.
  ASSERT_TRUE(buffer.resize(50000));
  EXPECT_EQ(reinterpret_cast<const char*>(buffer.data), characters);
  ASSERT_TRUE(buffer.resize(100001));
  EXPECT_NE(reinterpret_cast<const char*>(buffer.data), characters);
  // 100001 rounds down to 98304, and one more step of 8192 gives 106496.
  EXPECT_EQ(buffer.capacity, 106496u);
  // Only 50000 bytes are compared because reserve() copies size bytes, and size had been cut to
  // 50000; those after it are uninitialised.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer.data), 50000), std::string(50000, 'x'));
  // Growing dropped the adopted string, so this release goes through free().
  buffer.release();

  // A short string keeps its characters inside itself; moves must not lose them.
  ByteBuffer small;
  ASSERT_TRUE(small.adopt(std::string("abc")));
  ByteBuffer moved(std::move(small));
  ByteBuffer assigned;
  // The heap-held string object stays where it is through both moves; only the pointer to it
  // changes hands.
  assigned = std::move(moved);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(assigned.data), assigned.size), "abc");
  EXPECT_EQ(moved.data, nullptr);
  assigned.release();
  EXPECT_EQ(assigned.data, nullptr);
  EXPECT_EQ(assigned.size + assigned.capacity, 0u);
  EXPECT_FALSE(assigned.owns_data);

  ASSERT_TRUE(assigned.adopt(std::string("abc")));
  // An empty string takes the early path in adopt(), which releases the "abc" held before and
  // allocates no holder.
  ASSERT_TRUE(assigned.adopt(std::string()));
  EXPECT_EQ(assigned.data, nullptr);
  EXPECT_EQ(assigned.size + assigned.capacity, 0u);
  EXPECT_FALSE(assigned.owns_data);
}

TEST(ByteBufferTest, ReserveGrowsInSteps) {
  struct Case {
    std::uint64_t request;
    std::uint64_t capacity;
  };
  // A whole step is added after rounding down, so 0 still allocates 8192 and an exact 8192 goes to
  // 16384.
  for (const Case& c : std::vector<Case>{{0, 8192}, {1, 8192}, {8191, 8192}, {8192, 16384}, {20000, 24576}}) {
    SCOPED_TRACE(c.request);
    ByteBuffer buffer;
    ASSERT_TRUE(buffer.reserve(c.request));
    EXPECT_EQ(buffer.capacity, c.capacity);
    EXPECT_EQ(buffer.size, 0u);
    EXPECT_TRUE(buffer.owns_data);
  }
}

TEST(ByteBufferTest, ResizeKeepsBytes) {
  ByteBuffer buffer;
  ASSERT_TRUE(buffer.resize(5));
  std::memcpy(buffer.data, "hello", 5);
  ASSERT_TRUE(buffer.resize(10000));  // moves to larger storage
  EXPECT_EQ(buffer.capacity, 16384u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer.data), 5), "hello");
  ASSERT_TRUE(buffer.resize(3));
  EXPECT_EQ(buffer.capacity, 16384u) << "shrinking keeps the storage";
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer.data), 3), "hel");
}

TEST(ByteBufferTest, ImpossibleSizesFailAndChangeNothing) {
  ByteBuffer buffer;
  ASSERT_TRUE(buffer.resize(4));
  std::uint8_t* const storage = buffer.data;
  // With a 64-bit size_t, the second value is the smallest one refused: 2^64 - 8192 plus a step
  // would wrap to 0, and the existing capacity would seem to be enough.
  for (std::uint64_t n : {std::numeric_limits<std::uint64_t>::max(),
                          std::numeric_limits<std::uint64_t>::max() - 8191}) {
    SCOPED_TRACE(n);
    EXPECT_FALSE(buffer.resize(n));
    EXPECT_EQ(buffer.data, storage);
    EXPECT_EQ(buffer.size, 4u);
    EXPECT_EQ(buffer.capacity, 8192u);
  }
}

TEST(ByteBufferTest, MoveTransfersOwnershipAndReleaseEmpties) {
  ByteBuffer a;
  ASSERT_TRUE(a.resize(3));
  std::uint8_t* const storage = a.data;
  ByteBuffer b(std::move(a));
  EXPECT_EQ(a.data, nullptr);
  EXPECT_EQ(a.size, 0u);
  EXPECT_FALSE(a.owns_data);
  EXPECT_EQ(b.data, storage);
  ByteBuffer c;
  ASSERT_TRUE(c.resize(1));
  // Assignment releases c first and then swaps, so b is left with the empty fields.
  c = std::move(b);  // c's old storage is freed (ASan would report a leak)
  EXPECT_EQ(c.data, storage);
  EXPECT_EQ(c.size, 3u);
  c.release();
  EXPECT_EQ(c.data, nullptr);
  EXPECT_EQ(c.size + c.capacity, 0u);
  EXPECT_FALSE(c.owns_data);
}

}  // namespace
}  // namespace zr
