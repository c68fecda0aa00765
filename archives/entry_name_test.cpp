// The asset-name rules: what reaches an archive for a given name and prefix.
#include "archives/entry_name.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archives/entry_name_internal.h"

namespace zr {
namespace {

constexpr const char* kUntouched = "untouched";

struct NameCase {
  const char* prefix;
  const char* name;
  bool ok;
  const char* mapped;  // expected output, or kUntouched
};
void PrintTo(const NameCase& c, std::ostream* os) { *os << '"' << c.prefix << "\" + \"" << c.name << '"'; }

class MapAssetNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(MapAssetNameTest, MapsOrRefuses) {
  const NameCase& c = GetParam();
  std::string out = kUntouched;
  EXPECT_EQ(MapAssetName(c.prefix, c.name, out), c.ok);
  EXPECT_EQ(out, c.mapped);
  std::string walked = kUntouched;
  EXPECT_EQ(MapAssetNameByWalk(c.prefix, c.name, walked), c.ok);
  EXPECT_EQ(walked, c.mapped);
}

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
    std::string walked = kUntouched;
    EXPECT_EQ(NormalizeAssetNameByWalk(c.name, walked), c.ok) << c.name;
    EXPECT_EQ(walked, c.out) << c.name;
  }
}

TEST(NormalizeAssetNameTest, OneCallLeavesNothingBehindForTheNext) {
  std::string out;
  ASSERT_TRUE(NormalizeAssetName("deep/er/path/to/file", out));
  ASSERT_FALSE(MapAssetName("game", "../escape", out));
  ASSERT_TRUE(MapAssetName("", "x", out));
  EXPECT_EQ(out, "x");
}

// Every name of up to three components drawn from pieces that probe each
// rule (empty, ".", "..", drives, colons elsewhere, non-ASCII bytes), joined
// by either separator, with a leading separator or none.
std::vector<std::string> GeneratedNames() {
  const std::vector<std::string> pieces = {"",   ".",  "..", "a",  "bc", "c:", "Z:q", "1:",
                                           ":x", ".a", "a.", "...", "\xC3\xA9:", std::string("n\0ul", 4)};
  const std::vector<std::string> separators = {"/", "\\"};
  std::vector<std::string> names = {""};
  std::vector<std::string> previous = {""};
  for (int length = 1; length <= 3; ++length) {
    std::vector<std::string> next;
    for (const std::string& head : previous) {
      for (const std::string& piece : pieces) {
        if (length == 1) {
          next.push_back(piece);
          continue;
        }
        for (const std::string& separator : separators) next.push_back(head + separator + piece);
      }
    }
    names.insert(names.end(), next.begin(), next.end());
    previous = std::move(next);
  }
  const std::size_t generated = names.size();
  for (std::size_t i = 0; i < generated; ++i) {
    names.push_back("/" + names[i]);
    names.push_back(names[i] + "/");
  }
  return names;
}

TEST(AssetNameShortcutTest, GivesWhatTheWalkGivesForEveryName) {
  // Prefixes come from the resolver already normal; the odd ones check that
  // a prefix the walk would change or refuse is not copied as it is.
  const std::vector<std::string> prefixes = {"",   "game",  "game/levels", "/x", "a//b",
                                             "c:", "a/./b", "a\\b",        "x/"};
  for (const std::string& name : GeneratedNames()) {
    std::string fast = kUntouched;
    std::string walked = kUntouched;
    const bool fast_ok = NormalizeAssetName(name, fast);
    ASSERT_EQ(fast_ok, NormalizeAssetNameByWalk(name, walked)) << '"' << name << '"';
    ASSERT_EQ(fast, walked) << '"' << name << '"';
    // A name taken as normal is one the walk leaves exactly as it is.
    if (IsNormalAssetName(name)) {
      ASSERT_TRUE(fast_ok && fast == name) << '"' << name << '"';
    }
    for (const std::string& prefix : prefixes) {
      fast = kUntouched;
      walked = kUntouched;
      ASSERT_EQ(MapAssetName(prefix, name, fast), MapAssetNameByWalk(prefix, name, walked))
          << '"' << prefix << "\" + \"" << name << '"';
      ASSERT_EQ(fast, walked) << '"' << prefix << "\" + \"" << name << '"';
    }
  }
}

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
