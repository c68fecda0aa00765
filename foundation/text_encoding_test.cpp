// Tests of the UTF conversions and the UTF-8 validity test.
#include "foundation/text_encoding.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace zr {
namespace {

TEST(Utf8ToUtf16, RoundTripsEveryWidth) {
  struct Case {
    std::string utf8;
    std::u16string utf16;
  };
  const Case cases[] = {
      {"\xF0\x9F\x98\x80", {0xD83D, 0xDE00}},  // U+1F600: a surrogate pair
      {"a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z", {u'a', 0x00E9, 0x20AC, 0xD83D, 0xDE00, u'z'}},  // a é € U+1F600 z
      {"", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Utf8ToUtf16(c.utf8), c.utf16) << testing::PrintToString(c.utf8);
    EXPECT_EQ(Utf16ToUtf8(c.utf16), c.utf8) << testing::PrintToString(c.utf8);
  }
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

bool Converts(const std::string& text) {
  try {
    Utf8ToUtf16(text);
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

TEST(IsValidUtf8, AgreesWithTheConversion) {
  const std::string cases[] = {"",         "plain",        "\xC3\xA9",     "\xF0\x9F\x98\x80",
                               "a\xFF",    "\xC0\xAF",     "ab\xE2\x82",   "\xED\xA0\x80",
                               "\x80",     "\xF4\x90\x80\x80", std::string("a\0b", 3)};
  for (const std::string& text : cases) {
    EXPECT_EQ(IsValidUtf8(text), Converts(text)) << testing::PrintToString(text);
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
        EXPECT_EQ(IsValidUtf8(text), Converts(text)) << testing::PrintToString(text);
      }
    }
  }
}

// What a failure box shows: everything, a U+FFFD for each byte that is not
// UTF-8, and the result always valid.
TEST(ReplaceInvalidUtf8, OneReplacementPerBadByte) {
  const std::string r = "\xEF\xBF\xBD";
  const struct {
    std::string text;
    std::string shown;
  } cases[] = {
      {"caf\xC3\xA9 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xF0\x9F\x98\x80"},
      {"caf\xE9 ok", "caf" + r + " ok"},                   // one byte of an 8-bit code page
      {"\xE2\x82", r + r},                                 // a sequence cut short
      {"ab\xE2\x82\xAC\xE2\x82", "ab\xE2\x82\xAC" + r + r},  // sound, then cut short at the end
      {"\xC0\xAF/", r + r + "/"},                           // overlong
      {"\xED\xA0\x80", r + r + r},                          // an encoded surrogate
      {"\xFF\xC3\xA9", r + "\xC3\xA9"},                    // a sound sequence right after a bad byte
      {std::string("a\0\x80", 3), std::string("a\0", 2) + r},
  };
  for (const auto& c : cases) {
    const std::string shown = ReplaceInvalidUtf8(c.text);
    EXPECT_EQ(shown, c.shown) << testing::PrintToString(c.text);
    EXPECT_TRUE(IsValidUtf8(shown));
  }
}

}  // namespace
}  // namespace zr
