// The asset-name rules: what reaches an archive for a given name and prefix.
#include "archives/entry_name.h"

#include <gtest/gtest.h>

#include <string>

namespace zr {
namespace {

// Preset into `out` before a call, so that finding it there afterwards proves a refused name wrote
// nothing.
constexpr const char* kUntouched = "untouched";

struct NameCase {
  const char* prefix;
  const char* name;
  bool ok;
  const char* mapped;  // expected output, or kUntouched
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// NameCase; it makes a failing case show as its prefix and name.
void PrintTo(const NameCase& c, std::ostream* os) { *os << '"' << c.prefix << "\" + \"" << c.name << '"'; }

class MapAssetNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(MapAssetNameTest, MapsOrRefuses) {
  const NameCase& c = GetParam();
  std::string out = kUntouched;
  EXPECT_EQ(MapAssetName(c.prefix, c.name, out), c.ok);
  EXPECT_EQ(out, c.mapped);
}

// With the prefix "game", "a/../x.lua" passes because ".." takes away only "a"; in "a/../../x.lua"
// the second ".." would have to take "game", so it is refused. An empty name under "game" maps to
// "game", but under an empty prefix the result would be empty, which the mapping refuses.
INSTANTIATE_TEST_SUITE_P(
    Names, MapAssetNameTest,
    ::testing::Values(
        NameCase{"", "scripts\\main.lua", true, "scripts/main.lua"},
        NameCase{"", "./a//b/../c.lua", true, "a/c.lua"},
        NameCase{"", "Scripts/Main.LUA", true, "Scripts/Main.LUA"},
        NameCase{"", "a/b/", true, "a/b"},
        NameCase{"", "/abs.lua", false, kUntouched},
        NameCase{"", "\\abs.lua", false, kUntouched},
        NameCase{"", "D:/x.lua", false, kUntouched},
        NameCase{"", "D:x.lua", false, kUntouched},
        NameCase{"", "a/c:x.lua", false, kUntouched},
        NameCase{"", "a/:x.lua", true, "a/:x.lua"},  // no letter before the colon
        NameCase{"", "a/1:x", true, "a/1:x"},
        NameCase{"", "c:", false, kUntouched},
        NameCase{"", "..", false, kUntouched},
        NameCase{"", "a/../..", false, kUntouched},
        NameCase{"", "", false, kUntouched},
        NameCase{"", ".", false, kUntouched},
        NameCase{"", "a/..", false, kUntouched},
        NameCase{"game", "../x.lua", false, kUntouched},
        NameCase{"game", "a/../x.lua", true, "game/x.lua"},
        NameCase{"game", "a/../../x.lua", false, kUntouched},
        NameCase{"game", "", true, "game"},
        NameCase{"game/levels", "..\\x", false, kUntouched},
        NameCase{"game/levels", "one/./two.lua", true, "game/levels/one/two.lua"},
        NameCase{"game", "/x.lua", false, kUntouched}));

// Here the two functions differ: "a/.." comes to nothing once ".." has removed "a", and normalises
// to "" with true, while MapAssetName returns false for it under an empty prefix.
TEST(NormalizeAssetNameTest, EmptyResultIsStillSuccess) {
  for (const char* name : {"", ".", "a/..", "././/"}) {
    std::string out = kUntouched;
    EXPECT_TRUE(NormalizeAssetName(name, out)) << name;
    EXPECT_EQ(out, "") << name;
  }
}

TEST(NormalizeAssetNameTest, NormalisesOrRefusesLikeTheMapping) {
  struct Case {
    const char* name;
    bool ok;
    const char* out;
  };
  for (const Case& c : {Case{"a\\b//./c", true, "a/b/c"}, Case{"x/../y/z/..", true, "y"},
                        Case{"../a", false, kUntouched}, Case{"/a", false, kUntouched},
                        Case{"z:/a", false, kUntouched}, Case{"a/b:c", false, kUntouched}}) {
    std::string out = kUntouched;
    EXPECT_EQ(NormalizeAssetName(c.name, out), c.ok) << c.name;
    EXPECT_EQ(out, c.out) << c.name;
  }
}

// The refused call in the middle leaves `out` holding the long path of the first, and the last
// must replace all of it.
TEST(NormalizeAssetNameTest, OneCallLeavesNothingBehindForTheNext) {
  std::string out;
  ASSERT_TRUE(NormalizeAssetName("deep/er/path/to/file", out));
  ASSERT_FALSE(MapAssetName("game", "../escape", out));
  ASSERT_TRUE(MapAssetName("", "x", out));
  EXPECT_EQ(out, "x");
}

// `out` may be the same string as the prefix or the name, so the result has to be complete before
// `out` is overwritten. The last call passes a name that is already normal.
TEST(AssetNameShortcutTest, OutputMayBeOneOfTheInputs) {
  std::string text = "game";
  ASSERT_TRUE(MapAssetName(text, "x.lua", text));
  EXPECT_EQ(text, "game/x.lua");
  text = "x.lua";
  ASSERT_TRUE(MapAssetName("game", text, text));
  EXPECT_EQ(text, "game/x.lua");
  ASSERT_TRUE(NormalizeAssetName(text, text));
  EXPECT_EQ(text, "game/x.lua");
}

}  // namespace
}  // namespace zr
