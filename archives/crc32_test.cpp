// CRC-32: both paths give zlib's answer for every length, alignment and
// split of the data.
#include "archives/crc32.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <ostream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "archives/crc32_internal.h"

namespace zr {
namespace {

using CrcFunction = std::uint32_t (*)(std::uint32_t, const void*, std::size_t);

// Pairs a CRC function with the test for whether its path is taken here, so every test below can
// run once per path.
struct Implementation {
  const char* name;
  CrcFunction crc;
  bool (*runs_here)();  // whether this CPU takes the path
};

// For functions that can be called on any CPU because they fall back to zlib or use nothing else.
bool Always() { return true; }
void PrintTo(const Implementation& i, std::ostream* os) { *os << i.name; }

// The standard fixes the output of this generator for a given seed, so a failure repeats with the
// same words.
std::vector<unsigned char> RandomBytes(std::size_t size, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::vector<unsigned char> bytes(size);
  for (std::size_t i = 0; i < size; i += 8) {
    const std::uint64_t word = rng();
    // Copies whole 8-byte words and cuts the last one to what is left: for a size of 19 the copies
    // are 8, 8 and 3 bytes.
    std::memcpy(bytes.data() + i, &word, std::min<std::size_t>(8, size - i));
  }
  return bytes;
}

// The reference value. Callers pass a non-null pointer even for size 0, since zlib answers null
// with 0 instead of the running value.
std::uint32_t ZlibCrc(std::uint32_t crc, const unsigned char* data, std::size_t size) {
  return static_cast<std::uint32_t>(crc32_z(crc, data, size));
}

class Crc32Test : public ::testing::TestWithParam<Implementation> {
 protected:
  void SetUp() override {
    // A skip in SetUp also keeps the test body from running, so a path the CPU lacks shows as
    // skipped, not as passed.
    if (!GetParam().runs_here()) GTEST_SKIP() << "this CPU (or system) does not take the " << GetParam().name << " path";
  }
};

TEST_P(Crc32Test, MatchesZlibForEveryLengthAndOffset) {
  const CrcFunction crc = GetParam().crc;
  // The furthest read is offset 15 plus 1024 bytes, which ends at 1039 and stays inside the 1040.
  const std::vector<unsigned char> bytes = RandomBytes(1024 + 16, 1);
  std::mt19937 rng(2);
  int mismatches = 0;
  for (std::size_t offset = 0; offset < 16; ++offset) {
    // The sizes cross every hand-over between the paths. With wide folding, 1000 bytes split into
    // 768 for the 512-bit loop, 192 for the 128-bit loop and 40 for zlib.
    for (std::size_t size = 0; size <= 1024; ++size) {
      const unsigned char* data = bytes.data() + offset;
      const std::uint32_t start = rng();
      // A random start value checks that the running CRC is mixed into the first bytes correctly,
      // which a start of 0 alone would not show.
      for (std::uint32_t seed : {std::uint32_t{0}, start}) {
        const std::uint32_t expected = ZlibCrc(seed, data, size);
        const std::uint32_t actual = crc(seed, data, size);
        // The counter goes up only on a mismatch. The first five are printed in detail, and the
        // total is checked at the end.
        if (actual != expected && ++mismatches <= 5) {
          ADD_FAILURE() << "offset " << offset << ", size " << size << ", start " << seed << ": " << actual
                        << " instead of " << expected;
        }
      }
    }
  }
  EXPECT_EQ(mismatches, 0);
}

TEST_P(Crc32Test, MatchesZlibOnLargeBuffers) {
  const CrcFunction crc = GetParam().crc;
  // The first size is a multiple of 256 and leaves no tail; the second leaves 13 bytes for zlib.
  // Starting 3 bytes in keeps the data unaligned.
  for (std::size_t size : {std::size_t{1} << 20, (std::size_t{64} << 20) + 13}) {
    const std::vector<unsigned char> bytes = RandomBytes(size + 3, size);
    EXPECT_EQ(crc(0, bytes.data() + 3, size), ZlibCrc(0, bytes.data() + 3, size)) << "size " << size;
  }
}

TEST_P(Crc32Test, ChainedPiecesMatchOneCall) {
  const CrcFunction crc = GetParam().crc;
  const std::vector<unsigned char> bytes = RandomBytes(256 << 10, 3);
  const std::uint32_t whole = ZlibCrc(0, bytes.data(), bytes.size());
  for (unsigned seed = 0; seed < 8; ++seed) {
    std::mt19937 rng(seed);
    // Mostly pieces around the 64-byte threshold, sometimes a long one.
    std::uniform_int_distribution<std::size_t> short_piece(0, 200);
    std::uniform_int_distribution<std::size_t> long_piece(0, 20000);
    std::uint32_t chained = 0;
    for (std::size_t at = 0; at < bytes.size();) {
      // About one piece in eight is long. The minimum makes the last piece end exactly at the
      // buffer's end, and a piece of size 0 must leave the value unchanged while the loop simply
      // draws again.
      const std::size_t size = std::min(bytes.size() - at, rng() % 8 == 0 ? long_piece(rng) : short_piece(rng));
      chained = crc(chained, bytes.data() + at, size);
      at += size;
    }
    EXPECT_EQ(chained, whole) << "seed " << seed;
  }
}

TEST_P(Crc32Test, KnownValueAndEmptyInput) {
  const CrcFunction crc = GetParam().crc;
  // The standard check value of this CRC. Nine bytes are below the folding threshold of 64, so
  // every path ends in zlib here.
  EXPECT_EQ(crc(0, "123456789", 9), 0xCBF43926u);
  // An empty piece in the middle of a chain leaves the value alone, even
  // when its pointer is null, as an empty vector's may be.
  EXPECT_EQ(crc(0xCBF43926u, nullptr, 0), 0xCBF43926u);
  EXPECT_EQ(crc(0, nullptr, 0), 0u);
}

// Crc32 takes the 512-bit path where the CPU has it; elsewhere it is the
// 128-bit row.
INSTANTIATE_TEST_SUITE_P(Paths, Crc32Test,
                         ::testing::Values(Implementation{"WideFolding", Crc32, Crc32HasWideFolding},
                                           Implementation{"WithoutWideFolding", Crc32WithoutWideFolding, Always},
                                           Implementation{"Portable", Crc32Portable, Always}),
                         [](const ::testing::TestParamInfo<Implementation>& info) { return std::string(info.param.name); });

// The CPU's flags as the kernel reports them; empty where it does not.
std::set<std::string> KernelCpuFlags() {
  // If the file cannot be opened, the first getline fails and the result is the empty set.
  std::ifstream cpuinfo("/proc/cpuinfo");
  std::string line;
  while (std::getline(cpuinfo, line)) {
    // A prefix test. Only the first processor's line is used, as the function returns after it.
    if (line.rfind("flags", 0) != 0) continue;
    std::istringstream words(line.substr(line.find(':') + 1));
    std::set<std::string> flags;
    for (std::string word; words >> word;) flags.insert(word);
    return flags;
  }
  return {};
}

TEST(Crc32Detection, AgreesWithTheKernelsCpuFlags) {
#if !defined(__x86_64__)
  GTEST_SKIP() << "carry-less folding exists on x86-64 only";
#else
  const std::set<std::string> flags = KernelCpuFlags();
  if (flags.empty()) GTEST_SKIP() << "no /proc/cpuinfo to compare with";
  // The kernel's flag names for the two features that DetectFolding asks the CPU for.
  const bool folding = flags.count("pclmulqdq") && flags.count("sse4_1");
  EXPECT_EQ(Crc32HasFolding(), folding);
#if defined(_WIN32)
  EXPECT_FALSE(Crc32HasWideFolding());
#else
  // Wide folding needs everything the narrow path needs and two more flags, since its last step
  // folds four 128-bit lanes.
  EXPECT_EQ(Crc32HasWideFolding(), folding && flags.count("avx512f") && flags.count("vpclmulqdq"));
#endif
#endif
}

}  // namespace
}  // namespace zr
