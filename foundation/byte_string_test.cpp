// Tests of the byte-string operations.
#include "foundation/byte_string.h"

#include <gtest/gtest.h>

namespace zr {
namespace {

// Pins down the edge rules of the byte-string functions with literal inputs and exact results. The
// tests share no state, so their order does not matter. Slice and ReplaceAll run through case
// tables whose failure output names the input; the other functions are checked call by call.
TEST(Slice, StartAndCountRules) {
  struct Case {
    std::int64_t start, count;
    const char* expected;
  };
  // A negative start counts from the end and a count of 0 takes the rest, so -2, 0 gives "ef". A
  // negative count drops bytes from the end, so 1, -2 cuts "bcdef" to "bcd".
  const Case cases[] = {
      {-2, 0, "ef"},  {1, -2, "bcd"}, {9, 0, ""},     {0, 0, "abcdef"}, {-9, 2, "ab"},
      {2, 100, "cdef"}, {2, -4, ""},  {6, 0, ""},     {0, -6, ""},      {5, 1, "f"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Slice("abcdef", c.start, c.count), c.expected) << c.start << "," << c.count;
  }
}

TEST(Split, PiecesBetweenSeparators) {
  using Pieces = std::vector<std::string>;
  EXPECT_EQ(Split("a//b", "/"), (Pieces{"a", "", "b"}));
  EXPECT_EQ(Split("/a", "/"), (Pieces{"", "a"}));
  // An empty piece after the last separator is dropped, while leading and inner empty pieces are
  // kept.
  EXPECT_EQ(Split("a/", "/"), (Pieces{"a"}));
  EXPECT_EQ(Split("", "/"), Pieces{});
  EXPECT_EQ(Split("/", "/"), (Pieces{""}));
  EXPECT_EQ(Split("abc", "/"), (Pieces{"abc"}));
  EXPECT_EQ(Split("a::b::", "::"), (Pieces{"a", "b"}));
  // Bytes of the third argument are removed from the pieces. The last piece is "-" before that, so
  // it stays as an empty string.
  EXPECT_EQ(Split("x-a-y/b-/-", "/", "-"), (Pieces{"xay", "b", ""}));
  EXPECT_EQ(Split("abc", ""), (Pieces{"abc"}));
}

TEST(ByteOperations, PrefixTrimLowerCase) {
  EXPECT_EQ(StripPrefix("d:/games/demo/data", "d:/games/demo"), "/data");
  EXPECT_EQ(StripPrefix("abc", "abcd"), "abc");
  EXPECT_EQ(StripPrefix("abc", "x"), "abc");
  EXPECT_EQ(StripPrefix("abc", ""), "abc");

  EXPECT_EQ(TrimLeft("//a/", "/"), "a/");
  EXPECT_EQ(TrimRight("//a/", "/"), "//a");
  EXPECT_EQ(TrimLeft("///", "/"), "");
  EXPECT_EQ(TrimRight("", "/"), "");
  EXPECT_EQ(TrimRight("a\\/", "/"), "a\\");

  EXPECT_EQ(LowerCaseRange("D:/X", 0, 1), "d:/X");
  EXPECT_EQ(LowerCaseRange("ABC\xC3\x89Z", 1, 0), "Abc\xC3\x89z");  // non-ASCII bytes untouched
  EXPECT_EQ(LowerCaseRange("AB", 1, 99), "Ab");
  EXPECT_EQ(LowerCaseRange("AB", 5, 0), "AB");
}

TEST(ReplaceAll, NonOverlappingLeftToRight) {
  struct Case {
    const char* text;
    const char* pattern;
    const char* replacement;
    const char* expected;
    std::size_t count;
  };
  const Case cases[] = {
      {"aaa", "aa", "b", "ba", 1},
      {"a//b///c", "//", "/", "a/b//c", 2},
      {"xyz", "q", "w", "xyz", 0},
      {"aa", "a", "aa", "aaaa", 2},  // inserted text is not searched again
      {"", "a", "b", "", 0},
      {"%1%1", "%1", "", "", 2},
  };
  for (const Case& c : cases) {
    std::string text = c.text;
    // The text is edited in place and the replacements are counted, so both results are checked.
    EXPECT_EQ(ReplaceAll(text, c.pattern, c.replacement), c.count) << c.text;
    EXPECT_EQ(text, c.expected) << c.text;
  }
  std::string text = "abc";
  EXPECT_EQ(ReplaceAll(text, "", "x"), 0u);
  EXPECT_EQ(text, "abc");
}

}  // namespace
}  // namespace zr
