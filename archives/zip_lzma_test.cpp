// ZIP entries of method 14: the LZMA SDK's stream behind the 4-byte ZIP LZMA
// header, with and without the end-of-stream marker, held to the declared
// size and CRC-32 like every other method.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "archives/archive_cache.h"
#include "archives/container.h"
#include "archives/lzma_allocator.h"
#include "archives/stream_check.h"
#include "tests/support/legacy_writer.h"
#include "tests/support/sample_bytes.h"
#include "tests/support/temp_dir.h"

namespace zr {
namespace {

using zr::testing::LegacyArchiveSpec;
using zr::testing::LzmaPayload;
using zr::testing::TempDir;

void AppendLe(std::string& bytes, std::uint64_t value, int width) {
  for (int i = 0; i < width; ++i) bytes.push_back(static_cast<char>(value >> (8 * i)));
}

struct LzmaEntry {
  std::string data;            // what the entry holds
  bool marker = true;          // the stream ends with its end-of-stream marker
  bool flag = true;            // general-purpose bit 1 says so
  std::int64_t size_delta = 0; // added to the declared size
  int properties_size = 5;
  std::size_t cut = 0;         // bytes taken off the payload's end
};

// A one-entry archive, "e", as 7-Zip lays out method 14: version 9.20, the
// properties size, the properties, the raw stream.
std::string LzmaZip(const LzmaEntry& e) {
  std::string payload = "\x09\x14";
  AppendLe(payload, static_cast<std::uint64_t>(e.properties_size), 2);
  payload += LzmaPayload(e.data, e.marker);
  payload.resize(payload.size() - e.cut);
  const std::uint32_t crc = static_cast<std::uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(e.data.data()), static_cast<uInt>(e.data.size())));
  const std::uint64_t size = static_cast<std::uint64_t>(static_cast<std::int64_t>(e.data.size()) + e.size_delta);
  auto header = [&](bool central) {
    std::string h;
    AppendLe(h, central ? 0x02014B50 : 0x04034B50, 4);
    if (central) AppendLe(h, 63, 2);
    AppendLe(h, 63, 2);
    AppendLe(h, e.flag ? 2 : 0, 2);
    AppendLe(h, 14, 2);
    AppendLe(h, 0, 4);
    AppendLe(h, crc, 4);
    AppendLe(h, payload.size(), 4);
    AppendLe(h, size, 4);
    AppendLe(h, 1, 2);  // name length
    AppendLe(h, 0, 2);
    if (central) h.append(14, '\0');  // comment, disk, attributes, local header at 0
    return h + "e";
  };
  const std::string local = header(false) + payload;
  const std::string central = header(true);
  std::string end;
  AppendLe(end, 0x06054B50, 4);
  AppendLe(end, 0, 4);
  AppendLe(end, 0x00010001, 4);
  AppendLe(end, central.size(), 4);
  AppendLe(end, local.size(), 4);
  AppendLe(end, 0, 2);
  return local + central + end;
}

std::string Text(std::size_t size) { return zr::testing::SampleBytes(size); }

std::string ReadOutcome(const std::string& bytes, std::string& data) {
  std::string error;
  auto zip = OpenArchiveSource(MakeMemorySource(bytes.data(), bytes.size()), "lzma.zip", error);
  if (!zip) return "open failed: " + error;
  zr::testing::ExpectStreamLikeWholeRead(*zip, "e");
  return zip->ReadEntry("e", data, &error) ? "read succeeded" : error;
}

TEST(ZipLzma, ReadsStreamsWithAndWithoutTheEndMarker) {
  // 800 KB of these bytes compress to more than one 256 KiB read slice.
  for (std::size_t size : {0u, 1u, 5000u, 800000u}) {
    for (bool marker : {true, false}) {
      LzmaEntry e;
      e.data = Text(size);
      e.marker = marker;
      e.flag = marker;
      std::string data;
      ASSERT_EQ(ReadOutcome(LzmaZip(e), data), "read succeeded") << size << " " << marker;
      EXPECT_TRUE(data == e.data) << size << " " << marker;
    }
  }
}

TEST(ZipLzma, DamagedEntriesFailWithTheMessage) {
  const std::string text = Text(5000);
  struct Case {
    const char* label;
    LzmaEntry entry;
    const char* outcome;
  };
  const Case cases[] = {
      {"marker without the flag: the declared size ends it", {text, true, false}, "read succeeded"},
      {"flag without a marker", {text, false, true}, "decompression failed or archive is corrupted"},
      {"declared one byte short, marker follows later", {text, true, true, -1}, "unexpected decompressed size"},
      {"declared one byte long, marker comes first", {text, true, true, 1}, "unexpected decompressed size"},
      {"declared one byte short, no marker", {text, false, false, -1}, "CRC-32 check failed"},
      {"declared one byte long, no marker", {text, false, false, 1},
       "decompression failed or archive is corrupted"},
      {"declared beyond any ratio", {text, true, true, 0x7FFFFFF0}, "unexpected decompressed size"},
      {"properties size 4", {text, true, true, 0, 4}, "decompression failed or archive is corrupted"},
      {"stream cut short", {text, true, true, 0, 5, 40}, "decompression failed or archive is corrupted"},
  };
  for (const Case& c : cases) {
    std::string data;
    EXPECT_EQ(ReadOutcome(LzmaZip(c.entry), data), c.outcome) << c.label;
  }
  // The ZIP LZMA header and one byte of the properties, nothing more.
  LzmaEntry stub{text};
  stub.cut = 4 + LzmaPayload(text).size() - 5;
  std::string data;
  EXPECT_EQ(ReadOutcome(LzmaZip(stub), data), "decompression failed or archive is corrupted");
}

// The largest block the LZMA decoders ask for while installed.
class LargestLzmaRequest final {
 public:
  LargestLzmaRequest() : saved_(g_lzma_allocator) {
    largest_ = 0;
    g_lzma_allocator.Alloc = [](void*, std::size_t size) -> void* {
      largest_ = std::max(largest_, size);
      return size == 0 ? nullptr : std::malloc(size);
    };
  }
  ~LargestLzmaRequest() { g_lzma_allocator = saved_; }
  LargestLzmaRequest(const LargestLzmaRequest&) = delete;
  LargestLzmaRequest& operator=(const LargestLzmaRequest&) = delete;
  std::size_t largest() const { return largest_; }

 private:
  inline static std::size_t largest_ = 0;
  const ISzAlloc saved_;
};

// A stream's properties may declare a dictionary far larger than its entry;
// no match reaches further back than the entry is long, so neither container
// sets aside more than the entry needs, whole or streamed.
TEST(ZipLzma, ADeclaredDictionaryLargerThanTheEntryIsNotAllocated) {
  const std::string text = Text(5000);
  const auto huge = [](std::string& bytes, std::size_t properties) {
    for (int i = 0; i < 4; ++i) bytes[properties + 1 + i] = static_cast<char>((0x60000000u >> (8 * i)) & 0xFF);
  };
  LzmaEntry e;
  e.data = text;
  std::string zip = LzmaZip(e);
  huge(zip, 30 + 1 + 4);  // local header, the name "e", the ZIP LZMA header
  LegacyArchiveSpec spec;
  spec.entries = {{.alias = "e", .method = 2, .data = ""}};
  spec.entries[0].payload = LzmaPayload(text);
  huge(*spec.entries[0].payload, 0);
  spec.entries[0].size = static_cast<std::uint32_t>(text.size());
  for (const std::string& bytes : {zip, testing::MakeLegacyBytes(spec)}) {
    std::string error;
    auto container = OpenArchiveSource(MakeMemorySource(bytes.data(), bytes.size()), "huge", error);
    ASSERT_NE(container, nullptr) << error;
    SCOPED_TRACE(ArchiveKindName(container->kind));
    const LargestLzmaRequest requests;
    std::string data;
    ASSERT_TRUE(container->ReadEntry("e", data, &error)) << error;
    EXPECT_TRUE(data == text);
    std::string streamed;
    EXPECT_EQ(testing::StreamOutcome(*container, "e", 4096, streamed), "read succeeded");
    EXPECT_LT(requests.largest(), std::size_t{1} << 20);
  }
}

// 7-Zip's own `-mm=LZMA` output, when 7z is installed.
TEST(ZipLzma, ReadsWhat7ZipWrites) {
  if (std::system("command -v 7z >/dev/null 2>&1") != 0) GTEST_SKIP() << "7z is not installed";
  TempDir dir;
  const std::string files[][2] = {{"small.txt", "hello from 7-Zip\n"}, {"empty.txt", ""}, {"big.txt", Text(400000)}};
  for (const auto& f : files) dir.WriteFile("in/" + f[0], f[1]);
  const std::string archive = dir.Join("lzma.zip");
  const std::string command =
      "cd '" + dir.Join("in") + "' && 7z a -tzip -mm=LZMA '" + archive + "' small.txt empty.txt big.txt >/dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0);
  std::shared_ptr<AssetContainer> zip;
  std::string error;
  ASSERT_TRUE(OpenArchive(archive, zip, error, nullptr)) << error;
  for (const auto& f : files) {
    std::string data;
    ASSERT_TRUE(zip->ReadEntry(f[0], data, &error)) << f[0] << ": " << error;
    EXPECT_TRUE(data == f[1]) << f[0];
  }
}

}  // namespace
}  // namespace zr
