// Writes the seed corpora of the fuzz targets from the tests' own fixture
// builders: fuzz/corpus/<target>/generated/ under the folder given as the
// only argument. Seeds are regenerated on every run and never committed.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/legacy_writer.h"
#include "tests/support/zip_writer.h"

namespace {

namespace fs = std::filesystem;
using zr::testing::LegacyArchiveSpec;
using zr::testing::LegacyEnd;
using zr::testing::LegacyEntrySpec;
using zr::testing::ZipEntrySpec;

// Owns the "generated" folder of one target and numbers its seeds in the order they are added,
// from seed-0 on.
class SeedWriter final {
 public:
  SeedWriter(const fs::path& root, const std::string& target) : folder_(root / target / "generated") {
    // Emptying the folder first keeps seeds of an earlier, longer run from lingering. Only
    // "generated" is cleared; anything beside it under the target stays.
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void Add(const std::string& bytes) {
    std::ofstream out(folder_ / ("seed-" + std::to_string(count_++)), std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write a seed in " + folder_.string());
  }
  int count() const { return count_; }

 private:
  fs::path folder_;
  int count_ = 0;
};

LegacyEntrySpec Entry(const std::string& alias, std::uint8_t method, const std::string& data) {
  LegacyEntrySpec entry;
  entry.alias = alias;
  entry.method = method;
  entry.data = data;
  return entry;
}

// Covers methods 0, 1 and 2, the only ones the legacy harness accepts, with empty data both under
// method 0 and under method 1. Two aliases are not in normal form: one uses backslashes, and
// "./a//b/../c.bin" reduces to "a/c.bin". The normalised names must stay distinct, since the
// harness treats a duplicate as malformed.
std::vector<LegacyEntrySpec> MixedEntries() {
  return {
      Entry("main.lua", 0, "print('hello')\n"),
      Entry("scripts\\ui\\widgets.lua", 1, "return { button = 1, label = 2 }\n"),
      Entry("data/level.txt", 2, std::string(300, 'x') + "end"),
      Entry("empty.lua", 0, ""),
      Entry("./a//b/../c.bin", 1, ""),
  };
}

void WriteLegacySeeds(const fs::path& root) {
  SeedWriter seeds(root, "legacy");
  // The magic alone is well formed: the harness's layout walk reaches the end of the file right
  // after it and finds no entries.
  seeds.Add("CRAN");
  LegacyArchiveSpec plain;
  plain.entries = MixedEntries();
  seeds.Add(zr::testing::MakeLegacyBytes(plain));
  // With an end marker the table stops before the end of the file, so the trailer must not be
  // taken for another entry.
  for (LegacyEnd end : {LegacyEnd::kMarker, LegacyEnd::kAlignedMarker}) {
    LegacyArchiveSpec ended = plain;
    ended.end = end;
    ended.trailer = "trailing bytes";
    seeds.Add(zr::testing::MakeLegacyBytes(ended));
  }
  // Alignments 0 and 1 both mean no padding in the harness's cursor. 3 is not a power of two,
  // which rules out rounding by bit mask: position 13 moves to 15. With 64, the first record moves
  // from 12, just after the header, to 64.
  for (std::uint32_t alignment : {0u, 1u, 3u, 8u, 64u}) {
    LegacyArchiveSpec enhanced;
    enhanced.enhanced = true;
    enhanced.alignment = alignment;
    enhanced.header_word = 0x12345678;
    enhanced.gap_fill = 'g';
    // Only alignment 8 ends with a marker; the others end with the file, so aligned tables are
    // seeded with both endings.
    enhanced.end = alignment == 8 ? LegacyEnd::kAlignedMarker : LegacyEnd::kFileEnd;
    enhanced.entries = MixedEntries();
    seeds.Add(zr::testing::MakeLegacyBytes(enhanced));
  }
  LegacyArchiveSpec one;
  one.entries = {Entry("m.lua", 2, "return 1")};
  seeds.Add(zr::testing::MakeLegacyBytes(one));
  std::printf("legacy: %d seeds\n", seeds.count());
}

ZipEntrySpec File(const std::string& name, const std::string& data, bool deflate) {
  ZipEntrySpec entry;
  entry.name = name;
  entry.data = data;
  entry.deflate = deflate;
  return entry;
}

void WriteZipSeeds(const fs::path& root) {
  SeedWriter seeds(root, "zip");
  // 4 signature bytes and 18 zeros make 22, the size of an end of central directory record with no
  // comment; its zero counts declare no entries.
  seeds.Add(std::string("PK\x05\x06", 4) + std::string(18, '\0'));  // the empty archive
  std::vector<ZipEntrySpec> mixed = {
      File("main.lua", "print('hello')\n", false),
      File("scripts/ui/widgets.lua", std::string(200, 'w') + "return {}\n", true),
      File("empty.txt", "", false),
      File("data/level.txt", "", true),
  };
  ZipEntrySpec folder;
  folder.name = "scripts/";
  folder.directory = true;
  mixed.push_back(folder);
  seeds.Add(zr::testing::MakeZipBytes(mixed));
  // This seed and the next hold the same entry, first deflated and then stored.
  seeds.Add(zr::testing::MakeZipBytes({File("a.lua", "return 'a'", true)}));
  seeds.Add(zr::testing::MakeZipBytes({File("a.lua", "return 'a'", false)}));
  // Two entries are built under different names and one is renamed in the finished bytes, giving a
  // duplicate name with different data and methods. Both names are five characters long, so the
  // rename changes no length.
  std::string twins = zr::testing::MakeZipBytes({File("x.lua", "first", false), File("y.lua", "second", true)});
  zr::testing::RenameZipEntry(twins, 1, "x.lua");
  seeds.Add(twins);
  std::printf("zip: %d seeds\n", seeds.count());
}

void WriteConfigSeeds(const fs::path& root) {
  SeedWriter seeds(root, "config");
  // Besides plain configurations, these hold an entry of the wrong type, an archive root that
  // climbs out ("a/../.."), a drive prefix, a leading byte order mark, the largest unsigned 64-bit
  // integer, a top-level array and blank text.
  const char* const texts[] = {
      R"({"entry":"main.lua"})",
      R"({"script":"boot/main.lua","args":["a",1,-2,true,null,1.5,[1,2],{"k":"v"}]})",
      (R"({"entry":"main.lua","assets":{"logical_data_path":"./data/","archive_root":"game",)"
       R"("pass_mode_argument":true},"runtime":{"hidpi":false}})"),
      R"({"entry":"","script":"x.lua"})",
      R"({"entry":5,"script":"x.lua","assets":{"archive_root":"a/../.."}})",
      R"({"entry":"m.lua","assets":{"logical_data_path":"d:/data"}})",
      "\xEF\xBB\xBF{\"entry\":\"m.lua\",\"args\":[18446744073709551615,1e3]}",
      R"([1,2,3])",
      "   ",
  };
  for (const char* text : texts) seeds.Add(text);
  std::printf("config: %d seeds\n", seeds.count());
}

void WritePathSeeds(const fs::path& root) {
  SeedWriter seeds(root, "paths");
  // The first string serves the harness as root, the second as the path placed under it: "x/../y"
  // under "data/app" reduces to "data/app/y", while "../x.lua" tries to leave "game".
  const char* const pairs[][2] = {
      {"data/app", "x/../y"},
      {"game", "../x.lua"},
      {"", "./a//b/../c.lua"},
      {"d:/games/demo", "D:\\games\\demo\\data"},
      {"/home/ana/game", "/home/ana/game/data/../tex"},
      {"\\\\server\\share\\x", "a/b/../../c"},
      {"x/1:y", "x/d:y"},
      {"/../a", "d:/x/../../y"},
      {"a/../..", "./"},
  };
  // The NUL is appended as a single character because a C string would end at it. The harness
  // splits the seed there again; a pair with an empty root simply starts with the NUL.
  for (const auto& pair : pairs) seeds.Add(std::string(pair[0]) + '\0' + pair[1]);
  std::printf("paths: %d seeds\n", seeds.count());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
    return 2;
  }
  fs::path root = argv[1];
  WriteLegacySeeds(root);
  WriteZipSeeds(root);
  WriteConfigSeeds(root);
  WritePathSeeds(root);
  return 0;
}
