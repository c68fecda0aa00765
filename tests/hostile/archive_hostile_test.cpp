// Archives built to mislead: cut at every length, central directories that
// disagree with their local headers or share payloads, bytes in front of a
// ZIP, payloads that inflate past their declared size. Each must end in the
// right bytes or in a listed message, through the containers and through the
// asset system alike; none may crash or hand out another entry's bytes.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "archives/archive_cache.h"
#include "archives/container.h"
#include "assets/asset_read.h"
#include "assets/registry.h"
#include "foundation/log.h"
#include "fuzz/archive_messages.h"
#include "tests/support/legacy_writer.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip_writer.h"

namespace zr {
namespace {

using testing::GetU16;
using testing::GetU32;
using testing::LegacyArchiveSpec;
using testing::LegacyEnd;
using testing::LegacyEntrySpec;
using testing::MakeLegacyBytes;
using testing::MakeZipBytes;
using testing::PutU16;
using testing::PutU32;
using testing::ReadZipLayout;
using testing::TempDir;
using testing::ZipEntrySpec;
using testing::ZipLayout;

// Central-directory header fields.
constexpr int kCentralMethod = 10, kCentralCrc = 16, kCentralCompSize = 20, kCentralSize = 24,
              kCentralOffset = 42;
constexpr int kLocalName = 30;

using Contents = std::map<std::string, std::string>;

// Warnings of failed mounts and reads are expected by the hundred here.
void Discard(const char*, int, const char*, void*) {}

class HostileArchiveTest : public ::testing::Test {
 protected:
  void SetUp() override { SetLogHook(&Discard, nullptr); }
  void TearDown() override { SetLogHook(nullptr, nullptr); }

  std::string Write(const std::string& name, const std::string& bytes) { return dir_.WriteFile(name, bytes); }

  TempDir dir_;
};

bool IsListedFailure(ArchiveKind kind, bool opening, const std::string& message) {
  if (kind == ArchiveKind::kZip) return fuzz::IsZipMessage(message);
  if (kind == ArchiveKind::kLegacy)
    return opening ? fuzz::IsLegacyOpenMessage(message) : fuzz::IsLegacyReadMessage(message);
  return fuzz::IsOpeningMessage(message);
}

// Opens `path` and reads every name in `expected`: each read gives exactly
// the expected bytes or fails with a listed message. Returns how many read.
int ReadAllOrFailCleanly(const std::string& path, const Contents& expected, const std::string& label) {
  std::shared_ptr<AssetContainer> container;
  std::string error;
  ArchiveKind kind = ArchiveKind::kUnrecognised;
  if (!OpenArchive(path, container, error, &kind)) {
    EXPECT_TRUE(IsListedFailure(kind, true, error)) << label << ": \"" << error << "\"";
    return 0;
  }
  int read = 0;
  for (const auto& [name, bytes] : expected) {
    std::string data;
    std::string read_error;
    if (container->ReadEntry(name, data, &read_error)) {
      EXPECT_EQ(data, bytes) << label << ": " << name;
      ++read;
    } else if (container->HasEntry(name)) {
      EXPECT_TRUE(IsListedFailure(kind, false, read_error)) << label << ": " << name << ": \"" << read_error << "\"";
    }
  }
  return read;
}

// The same through the asset system: mount, load each name, unmount.
void LoadAllOrFailCleanly(const std::string& path, const Contents& expected, const std::string& label) {
  if (!MountArchive(path.c_str())) return;
  for (const auto& [name, bytes] : expected) {
    ByteBuffer buffer;
    if (LoadAssetBytesChecked(name.c_str(), buffer)) {
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer.data), buffer.size), bytes) << label << ": " << name;
    }
  }
  UnmountArchive(path.c_str());
}

LegacyEntrySpec LegacyEntry(const std::string& alias, std::uint8_t method, const std::string& data) {
  LegacyEntrySpec entry;
  entry.alias = alias;
  entry.method = method;
  entry.data = data;
  return entry;
}

ZipEntrySpec ZipFile(const std::string& name, const std::string& data, bool deflate) {
  ZipEntrySpec entry;
  entry.name = name;
  entry.data = data;
  entry.deflate = deflate;
  return entry;
}

const Contents kSmall = {
    {"main.lua", "print('hello from the archive')\n"},
    {"lib/util.lua", "return { twice = function(x) return 2 * x end }\n"},
    {"data/level.txt", std::string(200, 'L') + "end of level\n"},
};

struct ArchiveKindCase {
  const char* label;
  std::string bytes;
};

std::vector<ArchiveKindCase> SmallArchives() {
  std::vector<ZipEntrySpec> zip = {ZipFile("main.lua", kSmall.at("main.lua"), false),
                                   ZipFile("lib/util.lua", kSmall.at("lib/util.lua"), true),
                                   ZipFile("data/level.txt", kSmall.at("data/level.txt"), true)};
  ZipEntrySpec folder;
  folder.name = "lib/";
  folder.directory = true;
  zip.push_back(folder);
  LegacyArchiveSpec plain;
  plain.entries = {LegacyEntry("main.lua", 0, kSmall.at("main.lua")),
                   LegacyEntry("lib\\util.lua", 1, kSmall.at("lib/util.lua")),
                   LegacyEntry("data/level.txt", 2, kSmall.at("data/level.txt"))};
  LegacyArchiveSpec enhanced = plain;
  enhanced.enhanced = true;
  enhanced.alignment = 8;
  enhanced.gap_fill = '\xEE';
  enhanced.end = LegacyEnd::kAlignedMarker;
  enhanced.trailer = "after the end";
  return {{"zip", MakeZipBytes(zip)}, {"plain legacy", MakeLegacyBytes(plain)}, {"enhanced legacy", MakeLegacyBytes(enhanced)}};
}

TEST_F(HostileArchiveTest, EveryPrefixOfASmallArchiveReadsRightOrFailsWithAListedMessage) {
  for (const ArchiveKindCase& archive : SmallArchives()) {
    ASSERT_EQ(ReadAllOrFailCleanly(Write("whole", archive.bytes), kSmall, archive.label), 3) << archive.label;
    for (std::size_t keep = 0; keep < archive.bytes.size(); ++keep) {
      const std::string label = std::string(archive.label) + " cut to " + std::to_string(keep);
      // A fresh path each time: the cache must not answer for an earlier cut.
      const std::string path = Write("cut-" + std::to_string(keep), archive.bytes.substr(0, keep));
      ReadAllOrFailCleanly(path, kSmall, label);
      LoadAllOrFailCleanly(path, kSmall, label);
    }
  }
}

// Two stored entries of equal length, so only their bytes and checksums differ.
const std::string kFirst = "AAAAAAAAAAAAAAAAfirst entry";
const std::string kSecond = "BBBBBBBBBBBBBBBBother entry";

std::string TwoEntries() {
  return MakeZipBytes({ZipFile("a.lua", kFirst, false), ZipFile("b.lua", kSecond, false)});
}

struct HeaderLie {
  const char* label;
  const char* untouched;  // the entry the lie leaves alone, which must still read
  void (*apply)(std::string& bytes, const ZipLayout& layout);
};

const HeaderLie kHeaderLies[] = {
    {"local name of a says b.lua", "b.lua",
     [](std::string& b, const ZipLayout& l) { b.replace(l.local_header_offsets[0] + kLocalName, 5, "b.lua"); }},
    {"local name of b says a.lua", "a.lua",
     [](std::string& b, const ZipLayout& l) { b.replace(l.local_header_offsets[1] + kLocalName, 5, "a.lua"); }},
    {"b's offset points at a's local header", "a.lua",
     [](std::string& b, const ZipLayout& l) {
       PutU32(b, l.central_header_offsets[1] + kCentralOffset, static_cast<std::uint32_t>(l.local_header_offsets[0]));
     }},
    {"a's offset points at b's local header", "b.lua",
     [](std::string& b, const ZipLayout& l) {
       PutU32(b, l.central_header_offsets[0] + kCentralOffset, static_cast<std::uint32_t>(l.local_header_offsets[1]));
     }},
    {"b's offset points into a's payload", "a.lua",
     [](std::string& b, const ZipLayout& l) {
       PutU32(b, l.central_header_offsets[1] + kCentralOffset, static_cast<std::uint32_t>(l.local_header_offsets[0] + 40));
     }},
    {"b's offset points at the central directory", "a.lua",
     [](std::string& b, const ZipLayout& l) {
       PutU32(b, l.central_header_offsets[1] + kCentralOffset, static_cast<std::uint32_t>(l.central_directory_offset));
     }},
    {"b's offset points past the end", "a.lua",
     [](std::string& b, const ZipLayout& l) { PutU32(b, l.central_header_offsets[1] + kCentralOffset, 0xFFFFFFF0u); }},
};

TEST_F(HostileArchiveTest, LocalHeaderThatDisagreesNeverYieldsAnotherEntrysBytes) {
  const std::string good = TwoEntries();
  const ZipLayout layout = ReadZipLayout(good);
  for (const HeaderLie& lie : kHeaderLies) {
    std::string bytes = good;
    lie.apply(bytes, layout);
    const std::string path = Write(std::string("lie-") + lie.label, bytes);
    // Each name gives its own bytes (as the central directory describes them) or fails.
    ReadAllOrFailCleanly(path, {{"a.lua", kFirst}, {"b.lua", kSecond}}, lie.label);
    LoadAllOrFailCleanly(path, {{"a.lua", kFirst}, {"b.lua", kSecond}}, lie.label);
    // The entry the lie leaves alone reads, whole, streamed and through the asset system.
    const std::string intact = std::string(lie.untouched) == "a.lua" ? kFirst : kSecond;
    std::shared_ptr<AssetContainer> container;
    std::string error, data;
    ASSERT_TRUE(OpenArchive(path, container, error, nullptr)) << lie.label << ": " << error;
    EXPECT_TRUE(container->ReadEntry(lie.untouched, data, &error)) << lie.label << ": " << error;
    EXPECT_EQ(data, intact) << lie.label;
    std::unique_ptr<Reader> stream = container->OpenEntry(lie.untouched, &error);
    ASSERT_NE(stream, nullptr) << lie.label << ": " << error;
    std::string streamed(intact.size() + 1, '\0');
    std::size_t got = 0;
    ReadError failure;
    EXPECT_TRUE(stream->Read(streamed.data(), streamed.size(), got, failure)) << lie.label << ": " << failure.text;
    EXPECT_EQ(streamed.substr(0, got), intact) << lie.label;
    ASSERT_TRUE(MountArchive(path.c_str())) << lie.label;
    EXPECT_EQ(LoadAssetText(lie.untouched), intact) << lie.label;
    UnmountArchive(path.c_str());
  }
}

TEST_F(HostileArchiveTest, TwoCentralEntriesSharingOnePayloadBothReadIt) {
  std::string bytes = TwoEntries();
  const ZipLayout layout = ReadZipLayout(bytes);
  // b's central record now describes a's payload completely.
  const std::uint64_t a = layout.central_header_offsets[0];
  const std::uint64_t b = layout.central_header_offsets[1];
  PutU16(bytes, b + kCentralMethod, GetU16(bytes, a + kCentralMethod));
  for (int field : {kCentralCrc, kCentralCompSize, kCentralSize, kCentralOffset})
    PutU32(bytes, b + field, GetU32(bytes, a + field));
  const std::string path = Write("shared.zip", bytes);
  const Contents both = {{"a.lua", kFirst}, {"b.lua", kFirst}};
  // Read each twice, interleaved: no state of one read may leak into the next.
  EXPECT_EQ(ReadAllOrFailCleanly(path, both, "shared"), 2);
  EXPECT_EQ(ReadAllOrFailCleanly(path, both, "shared again"), 2);
  LoadAllOrFailCleanly(path, both, "shared");
}

TEST_F(HostileArchiveTest, ZipWithAHundredBytesInFront) {
  const std::string zip = TwoEntries();
  const Contents expected = {{"a.lua", kFirst}, {"b.lua", kSecond}};
  // Plain padding: not recognised at all.
  std::shared_ptr<AssetContainer> container;
  std::string error;
  ArchiveKind kind = ArchiveKind::kUnrecognised;
  EXPECT_FALSE(OpenArchive(Write("padded.zip", std::string(100, '\0') + zip), container, error, &kind));
  EXPECT_EQ(error, "unsupported archive format");
  EXPECT_EQ(kind, ArchiveKind::kUnrecognised);
  // A front that starts like a ZIP, as a self-extracting stub might: the
  // offsets are all 100 bytes off, so reads give the right bytes or fail.
  std::string stub = std::string("PK\x03\x04", 4) + std::string(96, 'S');
  const std::string path = Write("stub.zip", stub + zip);
  ReadAllOrFailCleanly(path, expected, "stub");
  LoadAllOrFailCleanly(path, expected, "stub");
}

// A deflate stream of 4 MiB of zeros is about 4 KiB: declared as a few bytes,
// the read must stop at the declared size instead of inflating it all.
TEST_F(HostileArchiveTest, StreamsThatInflatePastTheirDeclaredSizeFail) {
  const std::string zeros(4 << 20, '\0');
  std::string zip = MakeZipBytes({ZipFile("bomb.bin", zeros, true)});
  PutU32(zip, ReadZipLayout(zip).central_header_offsets[0] + kCentralSize, 16);
  LegacyEntrySpec bomb = LegacyEntry("bomb.bin", 1, zeros);
  bomb.size = 16;
  LegacyArchiveSpec legacy;
  legacy.entries = {bomb};
  const struct {
    const char* label;
    std::string bytes;
    const char* error;
  } cases[] = {
      {"zip", zip, "unexpected decompressed size"},
      {"legacy", MakeLegacyBytes(legacy), "zlib decompression failed"},
  };
  for (const auto& c : cases) {
    std::shared_ptr<AssetContainer> container;
    std::string error;
    ASSERT_TRUE(OpenArchive(Write(std::string("bomb-") + c.label, c.bytes), container, error, nullptr)) << error;
    std::string data;
    EXPECT_FALSE(container->ReadEntry("bomb.bin", data, &error)) << c.label;
    EXPECT_EQ(error, c.error) << c.label;
    EXPECT_LE(data.size(), 16u) << c.label;
  }
}

}  // namespace
}  // namespace zr
