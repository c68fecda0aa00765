// Tests of the UTF conversions and the byte-string operations.
#include "foundation/text_encoding.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace zr {
namespace {

TEST(Utf8ToUtf16, SurrogatePairRoundTrips) {
  const std::string smile = "\xF0\x9F\x98\x80";  // U+1F600
  const std::u16string wide = Utf8ToUtf16(smile);
  ASSERT_EQ(wide.size(), 2u);
  EXPECT_EQ(wide[0], 0xD83D);
  EXPECT_EQ(wide[1], 0xDE00);
  EXPECT_EQ(Utf16ToUtf8(wide), smile);
}

TEST(Utf8ToUtf16, MixedWidthsRoundTrip) {
  const std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z";  // a é € U+1F600 z
  EXPECT_EQ(Utf8ToUtf16(text), (std::u16string{u'a', 0x00E9, 0x20AC, 0xD83D, 0xDE00, u'z'}));
  EXPECT_EQ(Utf16ToUtf8(Utf8ToUtf16(text)), text);
  EXPECT_TRUE(Utf8ToUtf16("").empty());
  EXPECT_TRUE(Utf16ToUtf8(u"").empty());
}

std::string ErrorOf(void (*convert)()) {
  try {
    convert();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "no error";
}

TEST(Utf8ToUtf16, MalformedInputRaisesTheLibraryError) {
  EXPECT_EQ(ErrorOf([] { Utf16ToUtf8(std::u16string(1, char16_t{0xD800})); }), "Invalid UTF-16");
  EXPECT_EQ(ErrorOf([] { Utf16ToUtf8(std::u16string(1, char16_t{0xDC00})); }), "Invalid UTF-16");
  EXPECT_EQ(ErrorOf([] { Utf8ToUtf16("a\xFF"); }), "Invalid UTF-8");
  EXPECT_EQ(ErrorOf([] { Utf8ToUtf16("\xC0\xAF"); }), "Invalid UTF-8");  // overlong '/'
  EXPECT_EQ(ErrorOf([] { Utf8ToUtf16("ab\xE2\x82"); }), "Not enough space");
  EXPECT_EQ(ErrorOf([] { Utf8ToUtf16("\xED\xA0\x80"); }), "Invalid code point");  // encoded surrogate
}

TEST(IsValidUtf8, AgreesWithTheConversion) {
  const std::string cases[] = {"",         "plain",        "\xC3\xA9",     "\xF0\x9F\x98\x80",
                               "a\xFF",    "\xC0\xAF",     "ab\xE2\x82",   "\xED\xA0\x80",
                               "\x80",     "\xF4\x90\x80\x80", std::string("a\0b", 3)};
  for (const std::string& text : cases) {
    bool converts = true;
    try {
      Utf8ToUtf16(text);
    } catch (const std::exception&) {
      converts = false;
    }
    EXPECT_EQ(IsValidUtf8(text), converts) << testing::PrintToString(text);
  }
}

// Each sequence at every offset of ASCII runs longer than one 8-byte block,
// so the byte that ends the ASCII prefix falls at each place in a block.
TEST(IsValidUtf8, AgreesWithTheConversionAtEveryOffset) {
  const std::string sequences[] = {"\xC3\xA9", "\xF0\x9F\x98\x80", "\xFF", "\xC0\xAF", "\xE2\x82",
                                   "\xED\xA0\x80", "\x80", "\x7F", std::string(1, '\0'),
                                   "\xC3\xA9" + std::string(9, 'b') + "\xFF"};
  for (const std::string& sequence : sequences) {
    for (std::size_t before = 0; before <= 17; ++before) {
      for (std::size_t after : {0, 1, 9}) {
        const std::string text = std::string(before, 'a') + sequence + std::string(after, 'z');
        bool converts = true;
        try {
          Utf8ToUtf16(text);
        } catch (const std::exception&) {
          converts = false;
        }
        EXPECT_EQ(IsValidUtf8(text), converts) << testing::PrintToString(text);
      }
    }
  }
}

TEST(Slice, StartAndCountRules) {
  struct Case {
    std::int64_t start, count;
    const char* expected;
  };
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
  EXPECT_EQ(Split("a/", "/"), (Pieces{"a"}));
  EXPECT_EQ(Split("", "/"), Pieces{});
  EXPECT_EQ(Split("/", "/"), (Pieces{""}));
  EXPECT_EQ(Split("abc", "/"), (Pieces{"abc"}));
  EXPECT_EQ(Split("a::b::", "::"), (Pieces{"a", "b"}));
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
    EXPECT_EQ(ReplaceAll(text, c.pattern, c.replacement), c.count) << c.text;
    EXPECT_EQ(text, c.expected) << c.text;
  }
  std::string text = "abc";
  EXPECT_EQ(ReplaceAll(text, "", "x"), 0u);
  EXPECT_EQ(text, "abc");
}

}  // namespace
}  // namespace zr
