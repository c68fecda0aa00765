// Tests of the portable name rules: one table of names and their verdicts.
#include "foundation/portable_name.h"

#include <string>

#include <gtest/gtest.h>

namespace zr {
namespace {

// Checks both rules against fixed tables, printing the name when a verdict is wrong. The first
// test calls IsWindowsDeviceName directly; the second goes through IsPortableName with a limit of
// 100 bytes.
TEST(PortableName, DeviceNamesInEveryForm) {
  for (const char* name : {"CON", "con", "Con.txt", "AUX.lua", "nul", "PRN.tar.gz", "COM1", "com9.log", "LPT3",
                           "COM\xC2\xB9", "lpt\xC2\xB3.txt", "CONIN$", "conout$", "CON .txt", "aux ", "Con.Quest.d"}) {
    EXPECT_TRUE(IsWindowsDeviceName(name)) << name;
  }
  // Near misses: too short, too long, a digit outside the range, or a device name that is only
  // part of a longer word.
  for (const char* name : {"", "CO", "CONSOLE", "COM0", "COM10", "LPT", "COM\xC2\xB4", "xcon", "auxiliary.lua",
                           "CONIN"}) {
    EXPECT_FALSE(IsWindowsDeviceName(name)) << name;
  }
}

TEST(PortableName, FolderNameRule) {
  struct Case {
    // A std::string rather than a char pointer, so the entry with an embedded NUL keeps all 8 of
    // its bytes.
    std::string name;
    bool portable;
  };
  // The 100 and 101 byte names sit on either side of the limit.
  const Case cases[] = {
      {"My Game", true},
      {"caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC", true},
      {"game-1.2_x", true},
      {std::string(100, 'a'), true},
      {std::string(101, 'a'), false},
      {"", false},
      {".hidden", false},
      {".", false},
      {"..", false},
      {"trailing.", false},
      {"trailing ", false},
      {"a/b", false},
      {"a\\b", false},
      {"c:x", false},
      {"what?", false},
      {"star*", false},
      {"quote\"", false},
      {"<angle>", false},
      {"pipe|", false},
      {"tab\there", false},
      {std::string("nul\0byte", 8), false},
      {"del\x7F", false},
      {"bad\xFFutf8", false},
      {"aux", false},
      {"Con.Quest", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsPortableName(c.name, 100), c.portable) << c.name;
}

}  // namespace
}  // namespace zr
