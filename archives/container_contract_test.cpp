// The container contract, run over every form an archive takes: ZIP with
// stored entries, ZIP with deflated ones, a plain Legacy archive and an
// aligned one (both with stored, zlib and LZMA entries). Whatever the form,
// names are found exactly, reads give the stored bytes in any order, and a
// file changed after opening never yields wrong bytes silently.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "archives/archive_cache.h"
#include "archives/container.h"
#include "archives/stream_check.h"
#include "tests/support/legacy_writer.h"
#include "tests/support/sample_bytes.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip_writer.h"

namespace zr {
namespace {

using zr::testing::NoiseBytes;
using zr::testing::SampleBytes;
using zr::testing::TempDir;

using Entries = std::vector<std::pair<std::string, std::string>>;

struct Form {
  const char* label;
  ArchiveKind kind;
  std::string (*make)(const Entries& entries);
  const char* ends_early;  // a read of a payload the file no longer holds
};
void PrintTo(const Form& form, std::ostream* os) { *os << form.label; }

// The deflate form stores every fourth entry, as real archives mix methods:
// the inflate stream must survive stored reads in between.
std::string Zip(const Entries& entries, bool deflate) {
  std::vector<zr::testing::ZipEntrySpec> specs;
  for (const auto& [name, data] : entries) specs.push_back({name, data, deflate && specs.size() % 4 != 1});
  return zr::testing::MakeZipBytes(specs);
}

std::string Legacy(const Entries& entries, bool aligned) {
  zr::testing::LegacyArchiveSpec spec;
  spec.enhanced = aligned;
  spec.alignment = aligned ? 16 : 0;
  spec.gap_fill = '\x5A';
  std::uint8_t method = 0;
  for (const auto& [name, data] : entries) {
    zr::testing::LegacyEntrySpec entry;
    entry.alias = name;
    entry.method = method;  // stored, zlib and LZMA in turn
    entry.data = data;
    spec.entries.push_back(entry);
    method = static_cast<std::uint8_t>((method + 1) % 3);
  }
  return zr::testing::MakeLegacyBytes(spec);
}

const Form kForms[] = {
    {"ZipStored", ArchiveKind::kZip, [](const Entries& e) { return Zip(e, false); },
     "file read failed: the data ends early"},
    {"ZipDeflate", ArchiveKind::kZip, [](const Entries& e) { return Zip(e, true); },
     "file read failed: the data ends early"},
    {"PlainLegacy", ArchiveKind::kLegacy, [](const Entries& e) { return Legacy(e, false); },
     "failed to read entry payload: the data ends early"},
    {"AlignedLegacy", ArchiveKind::kLegacy, [](const Entries& e) { return Legacy(e, true); },
     "failed to read entry payload: the data ends early"},
};

// Entries of mixed sizes, the empty one among them: many small ones that one
// read window holds several of, and some larger than a window.
Entries MixedEntries() {
  Entries entries = {{"empty.txt", ""}, {"one", "x"}, {"scripts/main.lua", "print(1)"}};
  for (std::uint32_t i = 0; i < 300; ++i) {
    const std::size_t size = i % 50 == 7 ? 300000 + i : 40 + (i * 997) % 2500;
    entries.emplace_back("data/e" + std::to_string(i), i % 3 == 0 ? NoiseBytes(size, 0x9E3779B97F4A7C15ull + i)
                                                                   : SampleBytes(size, i + 1));
  }
  return entries;
}

class ContainerContract : public ::testing::TestWithParam<Form> {
 protected:
  // Writes the form of `entries` to a fresh file and opens it.
  std::shared_ptr<AssetContainer> Open(const Entries& entries) {
    path_ = dir_.WriteFile("archive" + std::to_string(++count_), GetParam().make(entries));
    std::shared_ptr<AssetContainer> container;
    std::string error;
    ArchiveKind kind = ArchiveKind::kUnrecognised;
    EXPECT_TRUE(OpenArchive(path_, container, error, &kind)) << error;
    EXPECT_EQ(kind, GetParam().kind);
    return container;
  }

  TempDir dir_;
  std::string path_;
  int count_ = 0;
};

TEST_P(ContainerContract, FindsExactlyTheStoredNames) {
  const Entries entries = MixedEntries();
  const auto container = Open(entries);
  ASSERT_NE(container, nullptr);
  EXPECT_EQ(container->kind, GetParam().kind);
  EXPECT_EQ(container->path, path_);
  EXPECT_EQ(container->DescribeEntry("scripts/main.lua"), path_ + ":scripts/main.lua");
  for (const auto& [name, data] : entries) EXPECT_TRUE(container->HasEntry(name)) << name;
  for (const char* other : {"Scripts/main.lua", "scripts\\main.lua", "./scripts/main.lua", "scripts/main.lu",
                            "scripts", "scripts/", "", "ONE"}) {
    EXPECT_FALSE(container->HasEntry(other)) << other;
    std::string data, error = "untouched";
    EXPECT_FALSE(container->ReadEntry(other, data, &error)) << other;
    EXPECT_EQ(error, "untouched") << other;
  }

  std::map<std::string, int> visits;
  container->ForEachEntry([&](std::string_view name, bool directory) {
    EXPECT_FALSE(directory) << name;
    ++visits[std::string(name)];
  });
  ASSERT_EQ(visits.size(), entries.size());
  for (const auto& [name, data] : entries) EXPECT_EQ(visits[name], 1) << name;
}

TEST_P(ContainerContract, ReadsTheStoredBytesInEveryOrder) {
  const Entries entries = MixedEntries();
  const auto container = Open(entries);
  ASSERT_NE(container, nullptr);
  const std::size_t n = entries.size();
  const std::function<std::size_t(std::size_t)> orders[] = {
      [](std::size_t i) { return i; },
      [n](std::size_t i) { return n - 1 - i; },
      [n](std::size_t i) { return i * 7 % n; },
      [](std::size_t i) { return i / 2; },  // each entry twice in a row
      [n](std::size_t i) { return i % 2 == 0 ? i / 2 : n - 1 - i / 2; },
  };
  for (std::size_t order = 0; order < std::size(orders); ++order) {
    for (std::size_t step = 0; step < n; ++step) {
      const auto& [name, expected] = entries[orders[order](step)];
      std::string data = "previous content", error;
      ASSERT_TRUE(container->ReadEntry(name, data, &error)) << order << ", " << name << ": " << error;
      ASSERT_TRUE(data == expected) << order << ", " << name << " differs";
    }
  }
}

// Cut short after opening: every read of a payload that is gone, whole or
// streamed, fails in the form's words with the cause, and the index stays as
// it was read. Windows refuses to rewrite an open archive, so there the cut
// fails and every read still gives its bytes.
TEST_P(ContainerContract, ArchiveCutShortAfterOpeningFailsItsReads) {
  const Entries entries = {
      {"a.lua", SampleBytes(5000, 1)}, {"b.lua", SampleBytes(7000, 2)}, {"c.lua", SampleBytes(3000, 3)}};
  const auto container = Open(entries);
  ASSERT_NE(container, nullptr);
  const auto size_before = std::filesystem::file_size(path_);
  std::error_code cut_error;
  std::filesystem::resize_file(path_, 4, cut_error);
#if defined(_WIN32)
  EXPECT_TRUE(cut_error) << "an open archive was rewritten";
  EXPECT_EQ(std::filesystem::file_size(path_), size_before);
  for (const auto& [name, data] : entries) {
    std::string read, error;
    ASSERT_TRUE(container->ReadEntry(name, read, &error)) << name << ": " << error;
    EXPECT_TRUE(read == data) << name;
  }
#else
  ASSERT_FALSE(cut_error) << cut_error.message() << " (" << size_before << " bytes)";
  for (const auto& [name, data] : entries) {
    std::string read, error;
    EXPECT_FALSE(container->ReadEntry(name, read, &error)) << name;
    EXPECT_EQ(error, GetParam().ends_early) << name;
    EXPECT_EQ(testing::StreamOutcome(*container, name, 4096, read), GetParam().ends_early) << name;
    EXPECT_TRUE(container->HasEntry(name)) << name;
  }
#endif
}

// Removed, or replaced by another file under the same path: the container
// keeps reading the file it indexed.
TEST_P(ContainerContract, ArchiveRemovedOrReplacedAfterOpeningReadsTheIndexedFile) {
  const Entries entries = {{"a.lua", SampleBytes(5000, 1)}, {"b.lua", SampleBytes(7000, 2)}};
  const auto container = Open(entries);
  ASSERT_NE(container, nullptr);
#if defined(_WIN32)
  // A removed file keeps its name while it is open; a new one takes the name
  // by being renamed over it.
  testing::ReplaceByRename(path_, GetParam().make({{"a.lua", "other"}}));
#else
  std::filesystem::remove(path_);
  dir_.WriteFile(std::filesystem::path(path_).filename().string(), GetParam().make({{"a.lua", "other"}}));
#endif
  for (const char* name : {"b.lua", "a.lua", "b.lua"}) {
    std::string data, error;
    ASSERT_TRUE(container->ReadEntry(name, data, &error)) << name << ": " << error;
    const auto expected =
        std::find_if(entries.begin(), entries.end(), [&](const auto& e) { return e.first == name; });
    EXPECT_TRUE(data == expected->second) << name;
  }
}

INSTANTIATE_TEST_SUITE_P(Forms, ContainerContract, ::testing::ValuesIn(kForms),
                         [](const ::testing::TestParamInfo<Form>& info) { return info.param.label; });

}  // namespace
}  // namespace zr
