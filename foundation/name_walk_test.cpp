// Tests of the component walk shared by asset names and relative paths.
#include "foundation/name_walk.h"

#include <gtest/gtest.h>

namespace zr {
namespace {

// The walk from an empty stack, joined; "<fail>" when it refuses the text.
std::string Walk(std::string_view text) {
  std::vector<std::string> stack;
  return AppendComponents(text, stack, 0) ? JoinComponents(stack) : "<fail>";
}

// The walk over `text` on top of `root`'s components, which ".." may not remove.
std::string WalkUnder(std::string_view root, std::string_view text) {
  std::vector<std::string> stack = SplitNormalName(root);
  return AppendComponents(text, stack, stack.size()) ? JoinComponents(stack) : "<fail>";
}

TEST(AppendComponents, FromAnEmptyStack) {
  struct Case {
    const char* text;
    const char* expected;
  };
  const Case cases[] = {
      {"data", "data"},
      {"./data/", "data"},
      {"data\\sub\\", "data/sub"},
      {"scripts\\main.lua", "scripts/main.lua"},
      {"a//b/./c", "a/b/c"},
      {"./a//b/../c.lua", "a/c.lua"},
      {"a/b/..", "a"},
      {"a/../b", "b"},
      {"a/..", ""},
      {"", ""},
      {".", ""},
      {"./", ""},
      {"Data/Sub", "Data/Sub"},
      {"x/1:y", "x/1:y"},        // 1 is not a letter
      {"x/d", "x/d"},            // one byte: never a drive
      {"x/\xC3\xA9:y", "x/\xC3\xA9:y"},  // bytes from 0x80 up are not letters
      {"1:/x", "1:/x"},
      {"a:b", "<fail>"},
      {"..", "<fail>"},
      {"a/../..", "<fail>"},
      {"../a", "<fail>"},
      {"/", "<fail>"},
      {"\\x", "<fail>"},
      {"/abs.lua", "<fail>"},
      {"d:", "<fail>"},
      {"d:x", "<fail>"},
      {"D:/x", "<fail>"},
      {"D:/x.lua", "<fail>"},
      {"x/d:y", "<fail>"},
      {"x/d:", "<fail>"},
      {"x\\Z:", "<fail>"},
  };
  for (const Case& c : cases) EXPECT_EQ(Walk(c.text), c.expected) << c.text;
}

TEST(AppendComponents, FloorProtectsTheRoot) {
  struct Case {
    const char* root;
    const char* text;
    const char* expected;
  };
  const Case cases[] = {
      {"data/app", "x/../y", "data/app/y"},
      {"data/app", "", "data/app"},
      {"data/app", "..", "<fail>"},
      {"data/app", "../app2", "<fail>"},
      {"data/app", "x/../..", "<fail>"},
      {"data/app", "/x", "<fail>"},
      {"data/app", "d:x", "<fail>"},
      {"game", "../x.lua", "<fail>"},
      {"game", "a/../x.lua", "game/x.lua"},
      {"game", "", "game"},
      {"", "a/./b", "a/b"},
      {"", "..", "<fail>"},
  };
  for (const Case& c : cases) EXPECT_EQ(WalkUnder(c.root, c.text), c.expected) << c.root << " + " << c.text;
}

TEST(AppendComponents, FloorBelowTheStackAllowsClimbing) {
  std::vector<std::string> stack = {"a", "b", "c"};
  ASSERT_TRUE(AppendComponents("../../x", stack, 1));
  EXPECT_EQ(JoinComponents(stack), "a/x");
  EXPECT_FALSE(AppendComponents("../..", stack, 1));
}

TEST(AppendComponents, ComponentsKeepEveryOtherByte) {
  // Spaces, dots inside names and embedded NUL bytes are ordinary bytes.
  const std::string text("a b/.x/..y/n\0ul", 15);
  std::vector<std::string> stack;
  ASSERT_TRUE(AppendComponents(text, stack, 0));
  EXPECT_EQ(stack, (std::vector<std::string>{"a b", ".x", "..y", std::string("n\0ul", 4)}));
}

TEST(SplitNormalName, SkipsEmptyPieces) {
  using Parts = std::vector<std::string>;
  EXPECT_EQ(SplitNormalName(""), Parts{});
  EXPECT_EQ(SplitNormalName("game"), Parts{"game"});
  EXPECT_EQ(SplitNormalName("data/app"), (Parts{"data", "app"}));
  EXPECT_EQ(SplitNormalName("/a//b/"), (Parts{"a", "b"}));
  EXPECT_EQ(JoinComponents({}), "");
  EXPECT_EQ(JoinComponents({"a", "b", "c"}), "a/b/c");
}

}  // namespace
}  // namespace zr
