// Tests of positional formatting.
#include "foundation/format.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace zr {
namespace {

// Compares the finished text after chains of Arg calls on literal patterns, covering placeholder
// order, value kinds, padding and the index count. Each test builds its own Format objects, so
// none depends on another.
TEST(Format, PlaceholderRules) {
  EXPECT_EQ(Format("%1 and %1").Arg("x").text, "x and x");
  EXPECT_EQ(Format("a %1").text, "a %1");
  // The first Arg looks for %1 only, so its value goes nowhere and %2 stays.
  EXPECT_EQ(Format("a %2").Arg("x").text, "a %2");
  // Inserted text is searched by later Args.
  EXPECT_EQ(Format("%1 %2").Arg("%2").Arg("y").text, "y y");
  EXPECT_EQ(Format("%2-%1").Arg("one").Arg("two").text, "two-one");
  // The explicit length 3 keeps the zero byte, where a plain literal would end.
  EXPECT_EQ(Format("%1").Arg(std::string("a\0b", 3)).text, std::string("a\0b", 3));
}

TEST(Format, ValueKinds) {
  const char* null_text = nullptr;
  EXPECT_EQ(Format("[%1]").Arg(null_text).text, "[(nullptr)]");
  EXPECT_EQ(Format("%1 %2").Arg(-42).Arg(0).text, "-42 0");
  EXPECT_EQ(Format("%1").Arg(std::int64_t{5000000000}).text, "5000000000");
  EXPECT_EQ(Format("%1").Arg(INT64_MIN).text, "-9223372036854775808");
}

TEST(Format, WidthAndFill) {
  struct Case {
    int value, width;
    char fill;
    const char* expected;
  };
  const Case cases[] = {
      {5, 3, '0', "005"}, {1234, 3, '0', "1234"}, {7, 1, '0', "7"},
      {42, 5, ' ', "   42"}, {0, 3, '0', "000"}, {3, 0, '0', "3"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Format("%1").Arg(c.value, c.width, c.fill).text, c.expected) << c.value << "/" << c.width;
  }
}

TEST(Format, CountsPlaceholdersAcrossArgKinds) {
  const Format f = Format("%1:%2:%3:%4").Arg("s").Arg(1).Arg(2, 3, '0').Arg(std::int64_t{3});
  EXPECT_EQ(f.text, "s:1:002:3");
  // The index starts at 1 and each of the four Args adds one, whichever overload it uses.
  EXPECT_EQ(f.next_index, 5);
}

}  // namespace
}  // namespace zr
