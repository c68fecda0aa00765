// Tests of listing an asset folder over folder, ZIP and Legacy sources.
#include "assets/registry.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "foundation/platform.h"
#include "foundation/platform_test_hooks.h"

#include "assets/test_support_internal.h"
#include "tests/support/legacy_writer.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip_writer.h"

namespace zr {
namespace {

using testing::TempDir;

// Checks what ListAssetFolder and FindNearAssetName report when folders and archives are mounted
// together. Tests that need content write real files and archives into a temporary directory,
// mount them and compare whole results, so the order and the trailing slash of subfolders count as
// much as the names. The List helper folds the three outcomes of a listing into one vector, which
// lets a table row expect names, an empty folder or a refusal with the same comparison. The
// inherited fixture demands an empty registry first and unmounts what is left afterwards.
class ListAssetFolderTest : public testing::RegistryFixture {
 protected:
  // What ListAssetFolder gives, or "<not found>".
  static std::vector<std::string> List(const std::string& folder) {
    std::vector<std::string> names;
    std::string error;
    const AssetFolderListing result = ListAssetFolder(folder, names, error);
    // The marker keeps a folder that does not exist apart from one that exists but is empty, which
    // gives an empty vector.
    if (result == AssetFolderListing::kNotFound) return {"<not found>"};
    if (result == AssetFolderListing::kFailed) return {"<failed: " + error + ">"};
    return names;
  }

  TempDir dir_;
};

// The folder levels/ lies in all three sources and main.lua in two, yet each is expected once.
// Byte order puts 'Z' (0x5A) before 'e' (0x65), so Zeta.txt leads the root.
TEST_F(ListAssetFolderTest, MergesEverySourceInByteOrder) {
  const std::string data = dir_.MakeDir("data");
  dir_.WriteFile("data/main.lua", "");
  dir_.WriteFile("data/levels/one.txt", "");
  dir_.MakeDir("data/empty");
  // No directory entry names levels/deep; it exists only through the path of x.txt. The shaders/
  // entry is the opposite case, a directory entry with no file below it.
  const std::string zip = dir_.WriteFile(
      "a.zip", testing::MakeZipBytes({{"levels/two.txt", "2"},
                                      {"levels/deep/x.txt", "x"},
                                      {"shaders/", "", true, true},
                                      {"Zeta.txt", "z"},
                                      {"main.lua", "dup"},
                                      {"lib\\util.lua", "never found"},
                                      {"./dot.lua", "never found"}}));
  testing::LegacyArchiveSpec legacy;
  legacy.entries = {{"levels/three.txt", 0, "3"}, {"sounds/a.ogg", 0, "a"}};
  const std::string nac = dir_.Join("a.nac");
  ASSERT_TRUE(testing::WriteLegacyFile(nac, legacy));
  ASSERT_TRUE(MountAssetsFolder(data.c_str()));
  ASSERT_TRUE(MountArchive(zip.c_str()));
  ASSERT_TRUE(MountArchive(nac.c_str()));

  // The empty name and "." both mean the root, and a trailing backslash or a leading "./" is
  // accepted in a request. A ".." step or a leading slash is refused even where the rest names
  // something real, as "/levels" does.
  const struct {
    std::string folder;
    std::vector<std::string> want;
  } cases[] = {
      {"", {"Zeta.txt", "empty/", "levels/", "main.lua", "shaders/", "sounds/"}},
      {".", {"Zeta.txt", "empty/", "levels/", "main.lua", "shaders/", "sounds/"}},
      {"levels", {"deep/", "one.txt", "three.txt", "two.txt"}},
      {"levels\\", {"deep/", "one.txt", "three.txt", "two.txt"}},
      {"./levels/deep", {"x.txt"}},
      {"shaders", {}},  // only a directory entry names it
      {"empty", {}},
      {"main.lua", {"<not found>"}},  // a file is no folder
      {"lib", {"<not found>"}},
      {"nowhere", {"<not found>"}},
      {"../data", {"<not found>"}},
      {"/levels", {"<not found>"}},
  };
  for (const auto& c : cases) EXPECT_EQ(List(c.folder), c.want) << "folder '" << c.folder << "'";
}

// Names alike in their first bytes, a name that begins another, bytes above
// 0x7f and a folder beside a file of its name, from a folder (read in the
// system's order) and an archive holding some of the same names.
TEST_F(ListAssetFolderTest, NamesAlikeAtTheStartSortByEveryByte) {
  const std::string data = dir_.MakeDir("data");
  const std::vector<std::string> on_disk = {"sprite_sheet_b.png", "sprite_sheet_a.png", "sprite_sheet", "sprite_s",
                                            "sprite_", "sprite_sheet_a.png.bak", "\xc3\xa9t\xc3\xa9.ogg", "Sprite"};
  for (const std::string& name : on_disk) dir_.WriteFile("data/" + name, "");
  dir_.MakeDir("data/sprite_sheet_dir");
  const std::string zip = dir_.WriteFile(
      "a.zip", testing::MakeZipBytes({{"sprite_sheet_a.png", "dup"},
                                      {"sprite_sheet_c.png", "c"},
                                      {"sprite_sheet/inner.png", "a folder beside the file"},
                                      {"\xc3\xa9t\xc3\xa9.ogg", "dup"}}));
  ASSERT_TRUE(MountAssetsFolder(data.c_str()));
  ASSERT_TRUE(MountArchive(zip.c_str()));
  EXPECT_EQ(List(""), (std::vector<std::string>{"Sprite", "sprite_", "sprite_s", "sprite_sheet", "sprite_sheet/",
                                                "sprite_sheet_a.png", "sprite_sheet_a.png.bak", "sprite_sheet_b.png",
                                                "sprite_sheet_c.png", "sprite_sheet_dir/", "\xc3\xa9t\xc3\xa9.ogg"}));
}

TEST_F(ListAssetFolderTest, ArchiveBackedFolderListsUnderItsPrefix) {
  const std::string zip = dir_.WriteFile("a.zip", testing::MakeZipBytes({{"game/a.txt", "a"},
                                                                          {"game/sub/b.txt", "b"},
                                                                          {"other/c.txt", "c"}}));
  // The lambda holds references to locals, so it must not run once the body has returned.
  // Unmounting a folder also asks the resolver, which is why TearDown clears it before it unmounts
  // anything.
  SetAssetsFolderResolver([&](const std::string& requested, AssetsFolderResolution& out) {
    out = {requested, zip, "game"};
    return true;
  });
  ASSERT_TRUE(MountAssetsFolder(dir_.Join("not-on-disk").c_str()));
  EXPECT_EQ(List(""), (std::vector<std::string>{"a.txt", "sub/"}));
  EXPECT_EQ(List("sub"), (std::vector<std::string>{"b.txt"}));
  // The archive does hold other/c.txt, but outside the mounted prefix, so a ".." step must not
  // lead to it.
  EXPECT_EQ(List("../other"), (std::vector<std::string>{"<not found>"}));
}

TEST_F(ListAssetFolderTest, NearNamesPointAtWhatCannotBeFound) {
  const std::string data = dir_.MakeDir("data");
  dir_.WriteFile("data/Levels/One.txt", "");
  dir_.MakeDir("data/Two.txt");  // a directory is no file
  // The two root entries Both.lua and both.lua must not be offered for sub/both.lua: the whole
  // path is compared, not just its last part.
  const std::string zip = dir_.WriteFile("a.zip", testing::MakeZipBytes({{"lib\\util.lua", ""},
                                                                          {"./dot.lua", ""},
                                                                          {"Ui/Widgets.lua", ""},
                                                                          {"ui/", "", true, true},
                                                                          {"Both.lua", ""},
                                                                          {"sub\\both.lua", ""},
                                                                          {"both.lua", "found as is"}}));
  ASSERT_TRUE(MountAssetsFolder(data.c_str()));
  ASSERT_TRUE(MountArchive(zip.c_str()));
  const struct {
    std::string name;
    NearAssetName::Kind kind;
    std::string stored;
  } cases[] = {
      {"lib/util.lua", NearAssetName::kUnreachable, "lib\\util.lua"},
      {"lib\\util.lua", NearAssetName::kUnreachable, "lib\\util.lua"},
      {"dot.lua", NearAssetName::kUnreachable, "./dot.lua"},
      {"ui/widgets.lua", NearAssetName::kLetterCase, "Ui/Widgets.lua"},
      {"levels/one.TXT", NearAssetName::kLetterCase, "Levels/One.txt"},
      {"sub/both.lua", NearAssetName::kUnreachable, "sub\\both.lua"},
      {"two.txt", NearAssetName::kNone, ""},
      {"ui", NearAssetName::kNone, ""},
      {"nothing.lua", NearAssetName::kNone, ""},
      {"../x", NearAssetName::kNone, ""},
  };
  for (const auto& c : cases) {
    const NearAssetName near = FindNearAssetName({c.name});
    EXPECT_EQ(near.kind, c.kind) << c.name;
    // The expected name is the spelling in the source, backslash or "./" included, not the
    // normalised request.
    EXPECT_EQ(near.stored, c.stored) << c.name;
  }
  // Of several names, a copy that cannot be reached beats one in another case.
  const NearAssetName near = FindNearAssetName({"ui/widgets.lua", "nothing", "lib/util.lua"});
  EXPECT_EQ(near.kind, NearAssetName::kUnreachable);
  EXPECT_EQ(near.stored, "lib\\util.lua");
}

// Of two entries under one name only the first counts, as for look-ups: here
// a file, then a directory entry renamed onto it.
TEST_F(ListAssetFolderTest, OnlyTheFirstOfEqualNamesIsListed) {
  std::string bytes = testing::MakeZipBytes({{"late.txt", "file"}, {"abcdefg/", "", true, true}, {"z.txt", ""}});
  // Both names are eight bytes long, so no length or offset in the archive has to change.
  testing::RenameZipEntry(bytes, 1, "late.txt");
  const std::string zip = dir_.WriteFile("a.zip", bytes);
  ASSERT_TRUE(MountArchive(zip.c_str()));
  for (int pass = 0; pass < 2; ++pass) {  // the second listing reuses what the first worked out
    // No slash follows late.txt, so the file won over the directory entry, and z.txt shows that
    // entries after the duplicate are still listed.
    EXPECT_EQ(List(""), (std::vector<std::string>{"late.txt", "z.txt"})) << pass;
  }
}

TEST_F(ListAssetFolderTest, NothingMountedHoldsNoFolder) {
  EXPECT_EQ(List(""), (std::vector<std::string>{"<not found>"}));
}

#if defined(_WIN32)
// What no asset name can reach is left out of a folder's listing, but said:
// a device's name silently (it is no file there), a name that is not UTF-16
// with a warning that names it.
TEST_F(ListAssetFolderTest, NamesNoPathReachesAreLeftOutAndSaid) {
  const std::string data = dir_.MakeDir("data");
  dir_.WriteFile("data/a.lua", "");
  dir_.WriteFile("data/b.lua", "");
  ASSERT_TRUE(MountAssetsFolder(data.c_str()));
  int listed = 0;
  platform::WindowsStandIns stand_ins;
  stand_ins.found_name = [&listed](int) -> std::optional<std::u16string> {
    // Every name the system reports, in turn: ".", "..", then the files.
    switch (listed++) {
      case 2: return std::u16string(u"bad") + char16_t(0xDC00) + u".lua";
      case 3: return std::u16string(u"aux.lua");
      default: return std::nullopt;
    }
  };
  testing::LogRecorder log;
  platform::SetWindowsStandIns(stand_ins);
  const std::vector<std::string> names = List("");
  platform::SetWindowsStandIns({});
  EXPECT_EQ(names, std::vector<std::string>{}) << "both files renamed by the stand-in";
  ASSERT_EQ(log.warnings().size(), 1u);
  EXPECT_EQ(log.warnings()[0], "'bad\xEF\xBF\xBD.lua' in '" + data + "' is left out: its name is not valid UTF-16");
}
#endif

}  // namespace
}  // namespace zr
