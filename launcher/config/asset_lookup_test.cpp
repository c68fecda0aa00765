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

}  // namespace
}  // namespace zr::launcher_app
