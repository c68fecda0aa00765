// Tests of the component walk shared by asset names and relative paths.
#include "foundation/name_walk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

namespace zr {
namespace {

// The walk from an empty stack, joined; "<fail>" when it refuses the text.
std::string Walk(std::string_view text) {
  std::vector<std::string> stack;
  return AppendComponents(text, stack, 0) ? JoinComponents(stack) : "<fail>";
}

// The walk over `text` on top of `root`'s components, which ".." may not remove.
std::string WalkUnder(std::string_view root, std::string_view text) {
  std::vector<std::string> stack;
  if (!AppendComponents(root, stack, 0)) return "<fail>";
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

TEST(WalkName, PrefixRulesAndEmptyResults) {
  struct Case {
    const char* prefix;
    const char* name;
    PrefixRule rule;
    bool empty_allowed;
    const char* expected;
  };
  constexpr PrefixRule kWalked = PrefixRule::kWalked;
  constexpr PrefixRule kAsIs = PrefixRule::kAsIs;
  const Case cases[] = {
      {"", "a\\b//./c", kWalked, true, "a/b/c"},
      {"", "a/..", kWalked, true, ""},
      {"", "a/..", kWalked, false, "<fail>"},
      {"", "", kWalked, false, "<fail>"},
      {"game", "", kWalked, false, "game"},
      {"game", "x.lua", kWalked, false, "game/x.lua"},
      {"game", "../x", kAsIs, true, "<fail>"},
      // A walked prefix must obey the rule; one taken as it is keeps its pieces.
      {"a\\b", "x", kWalked, true, "a/b/x"},
      {"a\\b", "x", kAsIs, true, "a\\b/x"},
      {"/a//b/", "x", kWalked, true, "<fail>"},
      {"/a//b/", "x", kAsIs, true, "a/b/x"},
      {"c:", "x", kWalked, true, "<fail>"},
      {"c:", "x", kAsIs, true, "c:/x"},
      {"a/..", "x", kWalked, true, "x"},
      {"a/..", "x", kAsIs, true, "a/../x"},
      {"a/..", "..", kAsIs, true, "<fail>"},
  };
  for (const Case& c : cases) {
    std::string out = "<fail>";
    const bool ok = WalkName(c.prefix, c.name, out, c.rule, c.empty_allowed);
    EXPECT_EQ(ok ? out : "<fail>", c.expected) << c.prefix << " + " << c.name;
    if (!ok) {
      EXPECT_EQ(out, "<fail>") << "written on failure: " << c.prefix << " + " << c.name;
    }
  }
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

// Names already normal skip the walk; the answer must be the walk's own, for
// every prefix, both prefix rules, with and without empty results.
TEST(WalkName, GivesWhatTheComponentWalkGivesForEveryName) {
  // Prefixes come from callers already normal; the odd ones check that a
  // prefix the walk would change or refuse is not copied as it is.
  const std::vector<std::string> prefixes = {"",   "game",  "game/levels", "/x", "a//b",
                                             "c:", "a/./b", "a\\b",        "x/"};
  std::size_t normal = 0;
  for (const std::string& name : GeneratedNames()) {
    for (const std::string& prefix : prefixes) {
      for (PrefixRule rule : {PrefixRule::kWalked, PrefixRule::kAsIs}) {
        std::vector<std::string> stack;
        bool expected_ok = true;
        if (rule == PrefixRule::kAsIs) {
          stack = SplitNormalName(prefix);
        } else {
          expected_ok = AppendComponents(prefix, stack, 0);
        }
        expected_ok = expected_ok && AppendComponents(name, stack, stack.size());
        const std::string expected = expected_ok ? JoinComponents(stack) : "<untouched>";
        for (bool empty_allowed : {true, false}) {
          std::string out = "<untouched>";
          const bool ok = WalkName(prefix, name, out, rule, empty_allowed);
          const bool want_ok = expected_ok && (empty_allowed || !expected.empty());
          ASSERT_EQ(ok, want_ok) << '"' << prefix << "\" + \"" << name << '"';
          ASSERT_EQ(out, want_ok ? expected : "<untouched>") << '"' << prefix << "\" + \"" << name << '"';
        }
      }
    }
    // A name taken as normal is one the walk leaves exactly as it is.
    if (IsNormalName(name)) {
      ++normal;
      ASSERT_EQ(Walk(name), name) << '"' << name << '"';
    }
  }
  EXPECT_GT(normal, 100u);
}

// The normal form's rule, one component at a time, as the walk states it.
bool NormalByRule(std::string_view text, bool drive_components_allowed) {
  if (text.find('\\') != std::string_view::npos) return false;
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = std::min(text.find('/', start), text.size());
    const std::string_view component = text.substr(start, slash - start);
    if (component.empty() || component == "." || component == "..") return false;
    const char first = component[0] | 0x20;  // ASCII letters only, either case
    if (!drive_components_allowed && component.size() >= 2 && first >= 'a' && first <= 'z' && component[1] == ':')
      return false;
    if (slash == text.size()) return true;
    start = slash + 1;
  }
}

// The check reads names 16 bytes at a time: every generated name after a
// component of 0 to 40 bytes, before one, and between one and a 16-byte one,
// puts each separator, dot and colon in every byte of a block, of the
// overlapping last one and across blocks, and at the start and the end of
// long names.
TEST(IsNormalName, AgreesWithTheRuleAtEveryByteOffset) {
  std::size_t normal = 0;
  for (const std::string& name : GeneratedNames()) {
    for (std::size_t pad = 0; pad <= 40; ++pad) {
      const std::string after = pad == 0 ? name : std::string(pad - 1, 'p') + "/" + name;
      const std::string texts[] = {after, pad == 0 ? name : name + "/" + std::string(pad - 1, 'q'),
                                   after + "/" + std::string(16, 'q')};
      for (const std::string& text : texts) {
        for (bool drives : {false, true}) {
          ASSERT_EQ(IsNormalName(text, drives), NormalByRule(text, drives)) << '"' << text << "\" " << drives;
        }
        normal += IsNormalName(text);
      }
      // Normal is what the walk gives back as it is.
      ASSERT_EQ(IsNormalName(texts[0]), !texts[0].empty() && Walk(texts[0]) == texts[0]) << '"' << texts[0] << '"';
    }
  }
  EXPECT_GT(normal, 1000u);
}

TEST(WalkName, OutputMayBeOneOfTheInputs) {
  for (PrefixRule rule : {PrefixRule::kWalked, PrefixRule::kAsIs}) {
    std::string text = "game";
    ASSERT_TRUE(WalkName(text, "x.lua", text, rule, false));
    EXPECT_EQ(text, "game/x.lua");
    text = "x.lua";
    ASSERT_TRUE(WalkName("game", text, text, rule, false));
    EXPECT_EQ(text, "game/x.lua");
    text = "a/../b";
    ASSERT_TRUE(WalkName("game", text, text, rule, false));
    EXPECT_EQ(text, "game/b");
  }
}

TEST(SplitNormalName, SkipsEmptyPieces) {
  using Parts = std::vector<std::string>;
  EXPECT_EQ(SplitNormalName(""), Parts{});
  EXPECT_EQ(SplitNormalName("game"), Parts{"game"});
  EXPECT_EQ(SplitNormalName("data/app"), (Parts{"data", "app"}));
  EXPECT_EQ(SplitNormalName("/a//b/"), (Parts{"a", "b"}));
}

TEST(JoinComponents, SingleSlashesBetween) {
  EXPECT_EQ(JoinComponents({}), "");
  EXPECT_EQ(JoinComponents({"a"}), "a");
  EXPECT_EQ(JoinComponents({"a", "b", "c"}), "a/b/c");
}

}  // namespace
}  // namespace zr
