// Tests of the name rules: separator variants, candidates under a base, and
// finding the first of several names in one asset-system call.
#include "launcher/config/asset_lookup.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "assets/registry.h"
#include "assets/registry_test_helper.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip_writer.h"

namespace zr::launcher_app {
namespace {

TEST(AssetNameVariants, SeparatorFormsInByteOrder) {
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"a/b\\c", {"a/b/c", "a/b\\c", "a\\b\\c"}},
      {"main.lua", {"main.lua"}},
      {"a/b", {"a/b", "a\\b"}},
      {"a\\b", {"a/b", "a\\b"}},
      {"", {""}},
      {"\\/", {"//", "\\/", "\\\\"}},
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(AssetNameVariants(name), expected) << name;
}

TEST(AssetNameCandidates, NameAndJoinedNameInterleavedByByteOrder) {
  struct Case {
    std::string name;
    std::string base;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"main.lua", "data", {"data/main.lua", "data\\main.lua", "main.lua"}},
      {"app/main.lua", "data", {"app/main.lua", "app\\main.lua", "data/app/main.lua", "data\\app\\main.lua"}},
      {"A.lua", "b", {"A.lua", "b/A.lua", "b\\A.lua"}},
      {"x\\y", "data/app", {"data/app/x/y", "data\\app\\x\\y", "x/y", "x\\y"}},
      {"main.lua", "", {"main.lua"}},
      // A name that the join rejects brings only its own variants.
      {"/abs.lua", "data", {"/abs.lua", "\\abs.lua"}},
      {"../x.lua", "data", {"../x.lua", "..\\x.lua"}},
      {"d:x.lua", "data", {"d:x.lua"}},
      {"a/../../x", "data", {"a/../../x", "a\\..\\..\\x"}},
      // The join is normalised before its variants are formed.
      {"./a/../m.lua", "data", {"./a/../m.lua", ".\\a\\..\\m.lua", "data/m.lua", "data\\m.lua"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AssetNameCandidates(c.name, c.base), c.expected) << c.name << " under " << c.base;
  }
}

// Every candidate of the first name is tried before the second name; a name
// the rules reject adds none; the whole search is one lock round trip.
TEST(FindAssetUnder, NamesInOrderEachWithItsCandidates) {
  testing::TempDir dir;
  const std::string zip = dir.WriteFile(
      "a.zip", testing::MakeZipBytes({{"game/ui/init.lua", "init under the root"}, {"ui.lua", "top ui"}}));
  ASSERT_TRUE(MountArchive(zip.c_str()));
  struct Case {
    std::vector<std::string> names;
    std::string found;  // "" for not found
  };
  const std::vector<Case> cases = {
      {{"ui/init.lua", "ui.lua"}, "game/ui/init.lua"},
      {{"ui.lua", "ui/init.lua"}, "ui.lua"},
      {{"../ui.lua", "ui\\init.lua"}, "game/ui/init.lua"},
      {{"missing.lua", "/ui.lua"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.names[0]);
    FoundAsset found;
    AssetError error;
    const std::uint64_t locks = RegistryTestHelper::LockCount();
    const AssetFind result = FindAssetUnder(c.names, "game", AssetUse::kBytes, true, found, error);
    EXPECT_EQ(result, c.found.empty() ? AssetFind::kNotFound : AssetFind::kFound);
    EXPECT_EQ(found.name, c.found);
    EXPECT_LE(RegistryTestHelper::LockCount() - locks, 1u);
  }
  UnmountArchive(zip.c_str());
}

// Which names may be looked up at all, and which of them are normal as
// written (the search then skips its own test).
TEST(LookupFormOf, RejectsWhatLeavesTheTopAndTellsNormalNames) {
  const std::vector<std::pair<std::string, LookupForm>> cases = {
      {"main.lua", LookupForm::kNormal},
      {"ui/menu/init.lua", LookupForm::kNormal},
      {"a\\b.lua", LookupForm::kOther},
      {"./a.lua", LookupForm::kOther},
      {"a//b.lua", LookupForm::kOther},
      {"a/../b.lua", LookupForm::kOther},
      {"a/", LookupForm::kOther},
      {"", LookupForm::kOther},  // the top folder
      {"..", LookupForm::kRejected},
      {"a/../../b.lua", LookupForm::kRejected},
      {"/abs.lua", LookupForm::kRejected},
      {"\\abs.lua", LookupForm::kRejected},
      {"c:x.lua", LookupForm::kRejected},
      {"ok/d:x.lua", LookupForm::kRejected},
      {std::string("main.lua\0x", 10), LookupForm::kRejected},
  };
  for (const auto& [name, form] : cases) {
    EXPECT_EQ(LookupFormOf(name), form) << name;
    EXPECT_EQ(IsLookupName(name), form != LookupForm::kRejected) << name;
  }
}

// The search tries fewer strings than the candidate list holds (a name's
// separator variants all find the same asset); what every form of the look-up
// finds must still be the first candidate of the whole list that exists on
// its own, from a folder and from an archive, with and without a base.
TEST(FindAssetUnder, FindsTheFirstCandidateThatExists) {
  testing::TempDir dir;
  dir.WriteFile("data/ui/menu.lua", "folder menu");
  dir.WriteFile("data/game/ui/menu.lua", "rooted folder menu");
  dir.WriteFile("data/top.lua", "folder top");
  const std::string zip = dir.WriteFile(
      "a.zip", testing::MakeZipBytes({{"game/levels/one.txt", "zip one"},
                                      {"levels/two.txt", "zip two"},
                                      {"game/top.lua", "zip rooted top"}}));
  const std::string folder = dir.Join("data");
  ASSERT_TRUE(MountAssetsFolder(folder.c_str()));
  ASSERT_TRUE(MountArchive(zip.c_str()));
  const std::vector<std::string> names = {
      "ui/menu.lua", "ui\\menu.lua", "ui/./menu.lua", ".\\ui//menu.lua", "levels\\one.txt",
      "levels/two.txt", "levels\\two.txt", ".\\levels/./two.txt", "top.lua", "game\\top.lua",
      "ui\\..\\top.lua", "missing.lua", "a/../../top.lua"};
  for (const std::string base : {"", "game"}) {
    for (const std::string& name : names) {
      SCOPED_TRACE(name + " under '" + base + "'");
      std::string expected;  // "" for not found
      if (IsLookupName(name)) {
        for (const std::string& candidate : AssetNameCandidates(name, base)) {
          if (AssetExists(candidate.c_str())) {
            expected = candidate;
            break;
          }
        }
      }
      std::string found_name;
      EXPECT_EQ(FindAssetNameUnder(name, base, found_name), !expected.empty());
      EXPECT_EQ(found_name, expected);
      const std::string text = expected.empty() ? std::string() : LoadAssetText(expected.c_str());
      FoundAsset one;
      AssetError error;
      const AssetFind result = FindAssetUnder(name, base, AssetUse::kBytes, true, one, error);
      EXPECT_EQ(result, expected.empty() ? AssetFind::kNotFound : AssetFind::kFound);
      EXPECT_EQ(one.name, expected);
      EXPECT_EQ(std::string(one.bytes.text()), text);
      FoundAsset listed;
      EXPECT_EQ(FindAssetUnder(std::vector<std::string>{name, "missing.lua"}, base, AssetUse::kBytes, true, listed,
                               error),
                result);
      EXPECT_EQ(listed.name, expected);
      FoundAsset unnamed;
      EXPECT_EQ(UseLookupName(name, LookupFormOf(name), base, AssetUse::kTransientBytes, true, unnamed, error),
                result);
      EXPECT_EQ(std::string(unnamed.bytes.text()), text);
      EXPECT_EQ(unnamed.name, "");
      FoundAsset named;
      EXPECT_EQ(UseLookupName(name, LookupFormOf(name), base, AssetUse::kBytes, true, named, error, true), result);
      EXPECT_EQ(named.name, expected);
    }
  }
  UnmountArchive(zip.c_str());
  UnmountAssetsFolder(folder.c_str());
}

}  // namespace
}  // namespace zr::launcher_app
