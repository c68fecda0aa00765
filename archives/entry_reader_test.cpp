// Entries read as streams: seeks both ways over every coding, damage that
// only the end of a stream shows, readers that outlive their container, and
// many threads reading one container at once.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "archives/archive_cache.h"
#include "archives/container.h"
#include "tests/support/legacy_writer.h"
#include "tests/support/sample_bytes.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip_writer.h"

namespace zr {
namespace {

using testing::LegacyArchiveSpec;
using testing::LegacyEntrySpec;
using testing::MakeZipBytes;
using testing::ZipEntrySpec;

// Longer than the stream's buffers: passing over all 300001 bytes takes at least 19 discards of 16
// KiB (18 full ones cover 294912), so seeks cross many buffer boundaries.
const std::string kContent = testing::SampleBytes(300001, 3);

// One ZIP and one Legacy archive, each holding kContent in every coding it has.
class EntryReaderTest : public ::testing::Test {
 protected:
  // Encoding takes longer than every read here: the bytes are made once.
  static void SetUpTestSuite() {
    // The static pointers own these strings until TearDownTestSuite. In each entry the third field
    // selects deflate, and the fourth marks "dir/" as a directory.
    zip_bytes_ = new std::string(
        MakeZipBytes({{"stored", kContent, false}, {"deflate", kContent, true}, {"dir/", "", false, true}}));
    LegacyArchiveSpec spec;
    spec.entries = {{.alias = "stored", .method = 0, .data = kContent},
                    {.alias = "zlib", .method = 1, .data = kContent},
                    {.alias = "lzma", .method = 2, .data = kContent}};
    legacy_bytes_ = new std::string(testing::MakeLegacyBytes(spec));
  }
  static void TearDownTestSuite() {
    delete zip_bytes_;
    delete legacy_bytes_;
  }
  void SetUp() override {
    std::string error;
    // Each test opens containers of its own from the shared bytes, so a test may reset them
    // without touching the next. A failed ASSERT here keeps the test body from running.
    ASSERT_TRUE(OpenArchive(dir_.WriteFile("data.zip", *zip_bytes_), zip_, error, nullptr)) << error;
    ASSERT_TRUE(OpenArchive(dir_.WriteFile("data.gsa", *legacy_bytes_), legacy_, error, nullptr)) << error;
  }
  static std::string* zip_bytes_;
  static std::string* legacy_bytes_;

  struct Named {
    // Borrowed from the shared_ptr that holds the container, so it is valid only while that
    // pointer keeps it.
    AssetContainer* container;
    const char* name;
  };
  std::vector<Named> All() {
    return {{zip_.get(), "stored"}, {zip_.get(), "deflate"}, {legacy_.get(), "stored"},
            {legacy_.get(), "zlib"}, {legacy_.get(), "lzma"}};
  }

  // Returns fewer than `count` bytes when the entry ends first, and "" from a position at or past
  // the end. Failures are recorded without stopping the test.
  static std::string ReadAt(Reader& reader, std::uint64_t at, std::size_t count) {
    ReadError error;
    EXPECT_TRUE(reader.Seek(at, error)) << error.text;
    std::string data(count, '\0');
    std::size_t got = 0;
    EXPECT_TRUE(reader.Read(data.data(), count, got, error)) << error.text;
    data.resize(got);
    return data;
  }

  // Declared before the containers and so destroyed after them: they let go of their files while
  // the directory object still exists.
  testing::TempDir dir_;
  std::shared_ptr<AssetContainer> zip_, legacy_;
};
std::string* EntryReaderTest::zip_bytes_ = nullptr;
std::string* EntryReaderTest::legacy_bytes_ = nullptr;

TEST_F(EntryReaderTest, SeeksForwardAndBackwardLandOnTheRightBytes) {
  // The steps share one reader, so each starts from the state the last one left. For a compressed
  // entry {3, 7} lies behind the decoder and restarts it; {299990, 100} gets just 11 bytes and
  // triggers the end check; {299000, 10} then rewinds a stream already verified.
  struct Step {
    std::uint64_t at;
    std::size_t count;
  };
  // Forward over a stretch, back to the start, back a little, past the end.
  const Step steps[] = {{0, 10}, {150000, 5000}, {3, 7}, {299990, 100}, {299000, 10}, {400000, 10}, {0, 300001}};
  for (const Named& e : All()) {
    SCOPED_TRACE(e.container->path + ":" + e.name);
    std::string error;
    std::unique_ptr<Reader> reader = e.container->OpenEntry(e.name, &error);
    ASSERT_NE(reader, nullptr) << error;
    EXPECT_EQ(reader->Size(), kContent.size());
    for (const Step& step : steps) {
      // substr throws when its start is past the end, which 400000 would be; a count that runs
      // over is merely cut short.
      const std::string expected = step.at < kContent.size() ? kContent.substr(step.at, step.count) : "";
      EXPECT_TRUE(ReadAt(*reader, step.at, step.count) == expected) << "at " << step.at;
      // A seek past the end is kept as asked, not clamped: after {400000, 10} the position is
      // still 400000.
      EXPECT_EQ(reader->Position(), step.at + expected.size());
    }
  }
}

TEST_F(EntryReaderTest, RecordsComeFromTheDirectory) {
  EntryRecord record;
  ASSERT_TRUE(zip_->FindEntry("deflate", record));
  EXPECT_EQ(record.size, kContent.size());
  EXPECT_EQ(record.method, 8);
  EXPECT_LT(record.stored_size, kContent.size());
  ASSERT_TRUE(legacy_->FindEntry("lzma", record));
  EXPECT_EQ(record.size, kContent.size());
  EXPECT_EQ(record.method, 2);
  ASSERT_TRUE(zip_->FindEntry("dir/", record));
  EXPECT_TRUE(record.directory);
  // A directory has a record but does not count as an entry to read, so FindEntry and HasEntry
  // differ on it.
  EXPECT_FALSE(zip_->HasEntry("dir/"));
  EXPECT_FALSE(zip_->FindEntry("missing", record));

  // A missing name gives null and leaves the error alone, while an entry that exists but cannot be
  // opened sets it. Callers can tell the two apart by this.
  std::string error = "untouched";
  EXPECT_EQ(zip_->OpenEntry("missing", &error), nullptr);
  EXPECT_EQ(error, "untouched");
  EXPECT_EQ(zip_->OpenEntry("dir/", &error), nullptr);
  EXPECT_EQ(error, "entry is a directory");
}

// The archive stays readable through a reader after every other owner let go.
TEST_F(EntryReaderTest, AReaderKeepsItsArchiveOpen) {
  std::string error;
  std::unique_ptr<Reader> zip = zip_->OpenEntry("deflate", &error);
  std::unique_ptr<Reader> legacy = legacy_->OpenEntry("zlib", &error);
  ASSERT_TRUE(zip && legacy) << error;
  // These were the fixture's own references. From here StreamSpec::owner keeps each container, and
  // the byte source inside it, alive for the reads below.
  zip_.reset();
  legacy_.reset();
  EXPECT_TRUE(ReadAt(*zip, 1000, 100) == kContent.substr(1000, 100));
  EXPECT_TRUE(ReadAt(*legacy, 2000, 100) == kContent.substr(2000, 100));
}

// Damage that only the checksum shows: the bytes before the end are handed
// out, the read that reaches the end fails, and every call after it.
TEST_F(EntryReaderTest, DamageShowsAtTheEndAndStays) {
  std::string zip_bytes = MakeZipBytes({{"stored", kContent, false}, {"deflate", kContent, true}});
  const testing::ZipLayout layout = testing::ReadZipLayout(zip_bytes);
  // Flipping one bit of the recorded checksum leaves the payload intact, so every byte still
  // decodes and only the comparison at the end fails.
  for (std::uint64_t header : layout.central_header_offsets)
    testing::PutU32(zip_bytes, header + 16, testing::GetU32(zip_bytes, header + 16) ^ 1);  // the CRC-32
  std::string zlib = testing::ZlibPayload(kContent);
  // zlib compares this trailer itself, so the failure comes out of inflate and not from the CRC
  // comparison the ZIP entries reach.
  zlib.back() ^= 1;  // the Adler-32
  LegacyArchiveSpec spec;
  spec.entries = {{.alias = "zlib", .method = 1, .data = ""}};
  spec.entries[0].payload = zlib;
  // The payload is supplied ready-made, so the uncompressed length is declared by hand; reads are
  // clamped to it.
  spec.entries[0].size = static_cast<std::uint32_t>(kContent.size());
  std::string error;
  std::shared_ptr<AssetContainer> zip, legacy;
  ASSERT_TRUE(OpenArchive(dir_.WriteFile("crc.zip", zip_bytes), zip, error, nullptr)) << error;
  ASSERT_TRUE(OpenArchive(dir_.WriteFile("adler.gsa", testing::MakeLegacyBytes(spec)), legacy, error, nullptr))
      << error;
  const Named cases[] = {{zip.get(), "stored"}, {zip.get(), "deflate"}, {legacy.get(), "zlib"}};
  for (const Named& e : cases) {
    SCOPED_TRACE(e.name);
    std::string whole_error, data;
    // The whole read comes first to supply the wording that the streamed failures must match.
    ASSERT_FALSE(e.container->ReadEntry(e.name, data, &whole_error));
    std::unique_ptr<Reader> reader = e.container->OpenEntry(e.name, &error);
    ASSERT_NE(reader, nullptr) << error;
    // Stops 100001 bytes short of the end, so it succeeds despite the damage. The next read asks
    // for 200000, is clamped to those 100001 and runs into the check.
    EXPECT_TRUE(ReadAt(*reader, 0, 200000) == kContent.substr(0, 200000));
    std::string rest(200000, '\0');
    // Starts non-zero so that the 0 expected below shows the failing read cleared it.
    std::size_t got = 7;
    ReadError stream_error;
    EXPECT_FALSE(reader->Read(rest.data(), rest.size(), got, stream_error));
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(stream_error.text, whole_error);
    // Emptied so that a match proves the next call reported the failure again.
    stream_error = ReadError{};
    // Even going back to bytes that were readable before fails, because the reader's failed state
    // is never cleared.
    EXPECT_FALSE(reader->Seek(0, stream_error));
    EXPECT_EQ(stream_error.text, whole_error);
    stream_error = ReadError{};
    EXPECT_FALSE(reader->Read(rest.data(), 1, got, stream_error));
    EXPECT_EQ(stream_error.text, whole_error);
  }
}

// Reads of one container on several threads at once, whole and streamed,
// each getting its own entry's bytes.
TEST_F(EntryReaderTest, ConcurrentReadsOfOneContainer) {
  std::vector<ZipEntrySpec> entries;
  // Sizes run from 3000 to 41883 bytes and are all different, so another entry's bytes can never
  // pass for the right ones. Every third entry, from e0, is stored and the others are deflated.
  for (int i = 0; i < 40; ++i)
    entries.push_back({"e" + std::to_string(i), testing::SampleBytes(3000 + i * 997, i), i % 3 != 0});
  std::string error;
  std::shared_ptr<AssetContainer> zip;
  ASSERT_TRUE(OpenArchive(dir_.WriteFile("many.zip", MakeZipBytes(entries)), zip, error, nullptr)) << error;
  // One slot per thread: each writes only its own, so the counters need no lock, and they are read
  // after the joins.
  std::vector<int> wrong(4, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // `t` is captured by value because the loop goes on changing it; the rest is captured by
    // reference and outlives the threads, which are joined below.
    threads.emplace_back([&, t] {
      for (int round = 0; round < 2; ++round) {
        for (std::size_t i = 0; i < entries.size(); ++i) {
          // The threads start at entries 0, 7, 14 and 21 and wrap at 40, so each covers every
          // entry while they tend to be on different ones.
          const ZipEntrySpec& entry = entries[(i + t * 7) % entries.size()];
          std::string data, message;
          if (!zip->ReadEntry(entry.name, data, &message) || data != entry.data) ++wrong[t];
          std::unique_ptr<Reader> reader = zip->OpenEntry(entry.name, &message);
          // One byte more than the entry holds, so data running past its end would show in `got`.
          std::string streamed(entry.data.size() + 1, '\0');
          std::size_t got = 0;
          ReadError failure;
          if (!reader || !reader->Read(streamed.data(), streamed.size(), got, failure) ||
              streamed.substr(0, got) != entry.data)
            ++wrong[t];
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong, std::vector<int>(4, 0));
}

}  // namespace
}  // namespace zr
