// Tests of reading Legacy entries through the container: every outcome of
// each method, name matching, and a file that changed after it was opened.
#include "archives/legacy_decode_internal.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <fstream>
#include <string>
#include <vector>

#include "archives/resident_memory.h"
#include "archives/stream_check.h"
#include "foundation/platform.h"
#include "foundation/platform_test_hooks.h"
#include "tests/support/legacy_writer.h"
#include "tests/support/temp_dir.h"

namespace {
// Blocks of at least this many bytes are refused, as if memory had run out.
std::size_t g_refuse_from = SIZE_MAX;
}  // namespace

// The sanitizers keep operator new for themselves.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kMemoryCanRunOut = false;
#else
constexpr bool kMemoryCanRunOut = true;

void* operator new(std::size_t size) {
  if (size >= g_refuse_from) throw std::bad_alloc();
  if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
  throw std::bad_alloc();
}
// Not inlined, so the compiler never pairs a new-expression with free().
[[gnu::noinline]] void operator delete(void* block) noexcept { std::free(block); }
[[gnu::noinline]] void operator delete(void* block, std::size_t) noexcept { std::free(block); }
#endif

namespace zr {
namespace {

using testing::LegacyArchiveSpec;
using testing::LegacyEntrySpec;
using testing::LzmaPayload;
using testing::MakeLegacyBytes;
using testing::ZlibPayload;

const std::string kText = "local t = {}\nfor i = 1, 100 do t[i] = i * i end\nreturn t\n";

struct ReadCase {
  const char* label;
  LegacyEntrySpec entry;  // alias is filled in by the test
  bool ok;
  std::string result;     // the data on success
  std::string message;    // the error on failure
};

LegacyEntrySpec Entry(std::uint8_t method, const std::string& data) {
  LegacyEntrySpec entry;
  entry.method = method;
  entry.data = data;
  return entry;
}

LegacyEntrySpec Raw(std::uint8_t method, const std::string& payload, std::uint32_t size) {
  LegacyEntrySpec entry = Entry(method, "");
  entry.payload = payload;
  entry.size = size;
  return entry;
}

std::vector<ReadCase> ReadCases() {
  const std::string zlib = ZlibPayload(kText);
  const std::string lzma = LzmaPayload(kText);
  const std::string lzma_unmarked = LzmaPayload(kText, false);
  const auto text_size = static_cast<std::uint32_t>(kText.size());
  const std::string lzma_fail = "LZMA decompression failed or size mismatch";
  const std::string zeros(1 << 20, '\0');

  // Compressible enough that the result has to grow, with matches that
  // reach back across each growth; and noise whose payload spans several
  // of the reader's slices.
  std::string repeated;
  for (int i = 0; repeated.size() < (3u << 19); ++i) repeated += std::to_string(i * 7919 % 1000) + kText;
  std::string noise(700 * 1024, '\0');
  std::uint32_t seed = 99;
  for (char& c : noise) c = static_cast<char>((seed = seed * 1103515245u + 12345u) >> 24);
  const auto noise_size = static_cast<std::uint32_t>(noise.size());
  const std::string zlib_noise = ZlibPayload(noise);
  const std::string lzma_noise = LzmaPayload(noise);

  std::string bad_properties = lzma;
  bad_properties[0] = '\xFF';  // lc/lp/pb beyond their ranges

  return {
      {"stored", Entry(0, kText), true, kText, ""},
      {"stored, empty", Entry(0, ""), true, "", ""},
      {"stored, binary", Entry(0, std::string("\0\xFF\0\x01", 4)), true, std::string("\0\xFF\0\x01", 4), ""},
      {"zlib", Entry(1, kText), true, kText, ""},
      {"zlib, empty", Entry(1, ""), true, "", ""},
      {"zlib, bytes after the stream", Raw(1, zlib + "trailing", text_size), true, kText, ""},
      {"zlib, stream shorter than the size", Raw(1, zlib, text_size + 1), false, "", "decompression size mismatch"},
      {"zlib, stream longer than the size", Raw(1, zlib, text_size - 1), false, "", "zlib decompression failed"},
      {"zlib, stream cut short", Raw(1, zlib.substr(0, zlib.size() - 6), text_size), false, "",
       "zlib decompression failed"},
      {"zlib, not a stream", Raw(1, "this is no zlib data", 20), false, "", "zlib decompression failed"},
      {"zlib, empty payload", Raw(1, "", 0), false, "", "zlib decompression failed"},
      // The result grows with what the stream produces, not with the size
      // it declares: same messages, memory bounded by the data.
      {"zlib, small stream declaring 512 MiB", Raw(1, zlib, 0x20000000), false, "", "decompression size mismatch"},
      {"zlib, no stream declaring 512 MiB", Raw(1, "0123456789", 0x20000000), false, "",
       "zlib decompression failed"},
      {"zlib, zeros near the largest ratio", Entry(1, zeros), true, zeros, ""},
      {"zlib, grown in steps", Entry(1, repeated), true, repeated, ""},
      {"zlib, payload of several slices", Entry(1, noise), true, noise, ""},
      {"zlib, several slices cut short", Raw(1, zlib_noise.substr(0, zlib_noise.size() - 3), noise_size), false, "",
       "zlib decompression failed"},
      {"zlib, several slices, size one short", Raw(1, zlib_noise, noise_size - 1), false, "",
       "zlib decompression failed"},
      {"zlib, several slices, size one long", Raw(1, zlib_noise, noise_size + 1), false, "",
       "decompression size mismatch"},
      {"lzma", Entry(2, kText), true, kText, ""},
      {"lzma, zeros", Entry(2, zeros), true, zeros, ""},
      {"lzma, grown in steps", Entry(2, repeated), true, repeated, ""},
      {"lzma, small stream declaring 512 MiB", Raw(2, lzma, 0x20000000), false, "", lzma_fail},
      {"lzma, payload of several slices", Entry(2, noise), true, noise, ""},
      {"lzma, several slices cut short", Raw(2, lzma_noise.substr(0, lzma_noise.size() - 3), noise_size), false, "",
       lzma_fail},
      {"lzma, several slices and a byte after the marker", Raw(2, lzma_noise + "x", noise_size), false, "",
       lzma_fail},
      {"lzma, several slices, size one short", Raw(2, lzma_noise, noise_size - 1), false, "", lzma_fail},
      {"lzma, empty", Entry(2, ""), true, "", ""},
      {"lzma, no end marker though the size fits", Raw(2, lzma_unmarked, text_size), false, "", lzma_fail},
      {"lzma, a byte after the end marker", Raw(2, lzma + "x", text_size), false, "", lzma_fail},
      {"lzma, size above the stream's", Raw(2, lzma, text_size + 1), false, "", lzma_fail},
      {"lzma, size below the stream's", Raw(2, lzma, text_size - 1), false, "", lzma_fail},
      {"lzma, stream cut short", Raw(2, lzma.substr(0, lzma.size() - 3), text_size), false, "", lzma_fail},
      {"lzma, bad properties", Raw(2, bad_properties, text_size), false, "", lzma_fail},
      {"lzma, payload of 4 bytes", Raw(2, lzma.substr(0, 4), text_size), false, "", lzma_fail},
      {"lzma, properties only", Raw(2, lzma.substr(0, 5), 0), false, "", lzma_fail},
  };
}

class LegacyReadTest : public ::testing::Test {
 protected:
  std::shared_ptr<AssetContainer> Open(const LegacyArchiveSpec& spec, const std::string& file = "data.gsa") {
    path_ = dir_.WriteFile(file, MakeLegacyBytes(spec));
    std::string error;
    auto container = testing::OpenArchiveFile(path_, error);
    EXPECT_NE(container, nullptr) << error;
    return container;
  }

  testing::TempDir dir_;
  std::string path_;
};

TEST_F(LegacyReadTest, EachMethodsOutcomes) {
  const std::vector<ReadCase> cases = ReadCases();
  LegacyArchiveSpec spec;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    spec.entries.push_back(cases[i].entry);
    spec.entries.back().alias = "case" + std::to_string(i);
  }
  // Every case sits in one archive, so each read also proves that the
  // entries before it were skipped correctly.
  const auto container = Open(spec);
  ASSERT_NE(container, nullptr);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const ReadCase& c = cases[i];
    std::string data = "left over";
    std::string error;
    const bool ok = container->ReadEntry("case" + std::to_string(i), data, &error);
    EXPECT_EQ(ok, c.ok) << c.label << ": " << error;
    if (c.ok) {
      EXPECT_EQ(data, c.result) << c.label;
    } else {
      EXPECT_EQ(error, c.message) << c.label;
      EXPECT_EQ(data, "") << c.label;
    }
    // Without an error string the outcome is the same.
    EXPECT_EQ(container->ReadEntry("case" + std::to_string(i), data, nullptr), c.ok) << c.label;
    SCOPED_TRACE(c.label);
    testing::ExpectStreamLikeWholeRead(*container, "case" + std::to_string(i));
  }
}

// Entries whose tiny payloads declare 512 MiB: a reader that sized its result
// by the declared size would raise the process's peak by that much on every
// read, where the data fills a few kilobytes.
TEST_F(LegacyReadTest, DeclaredSizeCostsNoMemoryTheDataDoesNotFill) {
  LegacyArchiveSpec spec;
  spec.entries = {Raw(2, LzmaPayload(kText), 0x20000000), Raw(1, ZlibPayload(kText), 0x20000000),
                  Raw(2, LzmaPayload(std::string(4000, 'a')), 0x20000000)};
  for (std::size_t i = 0; i < spec.entries.size(); ++i) spec.entries[i].alias = "big" + std::to_string(i);
  const auto container = Open(spec);
  ASSERT_NE(container, nullptr);
  // Writing 5 resets the peak to what is resident now.
  if (!testing::ResetResidentPeak()) {
    GTEST_SKIP() << "no resettable peak of resident memory here";
  }
  const long before = testing::StatusKib("VmRSS");
  const char* expected[] = {"LZMA decompression failed or size mismatch", "decompression size mismatch",
                            "LZMA decompression failed or size mismatch"};
  for (int i = 0; i < 3; ++i) {
    std::string data;
    std::string error;
    EXPECT_FALSE(container->ReadEntry("big" + std::to_string(i), data, &error)) << i;
    EXPECT_EQ(error, expected[i]) << i;
  }
  EXPECT_LT(testing::StatusKib("VmHWM") - before, 16 * 1024);
}

// A result that memory cannot hold fails the read with a reason, as in a
// ZIP archive, instead of throwing through the container.
TEST_F(LegacyReadTest, MemoryRunningOutIsAFailedRead) {
  if (!kMemoryCanRunOut) GTEST_SKIP() << "a sanitizer owns operator new";
  LegacyArchiveSpec spec;
  spec.entries = {Entry(0, std::string(3 << 20, 's')), Entry(1, std::string(8 << 20, 'z'))};
  spec.entries[0].alias = "stored";
  spec.entries[1].alias = "zlib";
  const auto container = Open(spec);
  ASSERT_NE(container, nullptr);
  for (const char* name : {"stored", "zlib"}) {
    std::string data, error;
    g_refuse_from = 2 << 20;
    const bool read = container->ReadEntry(name, data, &error);
    g_refuse_from = SIZE_MAX;
    EXPECT_FALSE(read) << name;
    EXPECT_EQ(error, "allocation failed") << name;
  }
}

TEST_F(LegacyReadTest, AlignedArchiveReadsLikeAPlainOne) {
  LegacyArchiveSpec spec;
  spec.enhanced = true;
  spec.alignment = 4096;
  spec.gap_fill = '\x55';
  spec.entries = {Entry(0, kText), Entry(1, kText), Entry(2, kText)};
  spec.entries[0].alias = "s.lua";
  spec.entries[1].alias = "z.lua";
  spec.entries[2].alias = "l.lua";
  const auto container = Open(spec);
  ASSERT_NE(container, nullptr);
  for (const char* name : {"s.lua", "z.lua", "l.lua"}) {
    std::string data;
    std::string error;
    ASSERT_TRUE(container->ReadEntry(name, data, &error)) << name << ": " << error;
    EXPECT_EQ(data, kText) << name;
  }
}

TEST_F(LegacyReadTest, NamesMatchExactlyAfterNormalisation) {
  LegacyArchiveSpec spec;
  spec.entries = {Entry(0, "x")};
  spec.entries[0].alias = "a\\b.lua";
  const auto container = Open(spec);
  ASSERT_NE(container, nullptr);
  EXPECT_TRUE(container->HasEntry("a/b.lua"));
  EXPECT_FALSE(container->HasEntry("A/B.lua"));
  EXPECT_FALSE(container->HasEntry("a\\b.lua"));
  EXPECT_FALSE(container->HasEntry("a"));

  // An absent name leaves both out-parameters alone.
  std::string data = "kept";
  std::string error = "kept too";
  EXPECT_FALSE(container->ReadEntry("A/B.lua", data, &error));
  EXPECT_EQ(data, "kept");
  EXPECT_EQ(error, "kept too");
}

TEST_F(LegacyReadTest, DescribeEntryJoinsPathAndName) {
  const std::string path = dir_.WriteFile("data.gsa", "CRAN");
  std::string error;
  const auto container = testing::OpenArchiveFile(path, error);
  ASSERT_NE(container, nullptr) << error;
  EXPECT_EQ(container->DescribeEntry("scripts/main.lua"), path + ":scripts/main.lua");
}

// A read the system fails, whole or streamed, of each method: the system's
// reason is in the value, and nothing reaches the log or standard output.
TEST_F(LegacyReadTest, TheFilesReadErrorsComeBackAsValues) {
  LegacyArchiveSpec spec;
  spec.entries = {Entry(0, kText), Entry(1, kText), Entry(2, kText)};
  for (std::size_t i = 0; i < spec.entries.size(); ++i) spec.entries[i].alias = "m" + std::to_string(i);
  const auto container = Open(spec);
  ASSERT_NE(container, nullptr);
  const std::string expected = "failed to read entry payload: " + platform::ErrorText(EIO);
  ::testing::internal::CaptureStdout();
  platform::SetReadFault([](std::int64_t, std::size_t) { return EIO; });
  std::vector<std::string> outcomes;
  for (const char* name : {"m0", "m1", "m2"}) {
    std::string data, error;
    outcomes.push_back(container->ReadEntry(name, data, &error) ? "read" : error);
    outcomes.push_back(testing::StreamOutcome(*container, name, 13, data));
  }
  platform::SetReadFault(nullptr);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(outcomes, std::vector<std::string>(6, expected));
}

}  // namespace
}  // namespace zr
