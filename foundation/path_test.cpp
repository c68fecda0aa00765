// Tests of the path text rules.
#include "foundation/path.h"

#include <gtest/gtest.h>


namespace zr {
namespace {

// These tests pin the path text rules by example: a table of inputs and expected results, or a run
// of single calls, for each function. The path rows are plain text and nothing here sets up files,
// so the results hang on the strings alone. The checks are EXPECT macros, so one failing row does
// not stop the rows after it, and the table loops print the input to show which row failed.
struct Pair {
  const char* input;
  const char* expected;
};

TEST(NormalizePath, NormalForm) {
  // A ".." cancels the component before it: "a/b/../../c" loses b, then a, and leaves "c", while
  // "a/../.." has nothing left for the second ".." and keeps it. A bare "D:" keeps its capital,
  // because the drive is lowered only when something follows the colon.
  const Pair cases[] = {
      {"D:\\Games\\Demo\\data\\", "d:/Games/Demo/data"},
      {"d:/a//b/./c/", "d:/a/b/c"},
      {"./a/./b/../c", "a/c"},
      {"a/b/../../c", "c"},
      {"a/../..", ".."},
      {"../a", "../a"},
      {"..\\a", "../a"},
      {"../../a/..", "../.."},
      {"a/..", ""},
      {"", ""},
      {"/", ""},
      {"/a/", "/a"},
      {".", "."},
      {"./", ""},
      {"a/.", "a"},
      {"a/././b", "a/b"},
      {"a////b", "a/b"},
      {".//./a", "a"},
      {"D:\\", "d:"},
      {"D:", "D:"},
      {"D:x", "d:x"},
      {"\xC3\x89:/x", "\xC3\x89:/x"},  // only ASCII capitals are lowered
      {"\\\\server\\share\\x", "\\\\server/share/x"},
      {"//server/share", "/server/share"},
      {"/home/ana/game/", "/home/ana/game"},
      {"./S:x", "s:x"},
  };
  for (const Pair& c : cases) EXPECT_EQ(NormalizePath(c.input), c.expected) << c.input;
}

TEST(NormalizePath, DotDotNeverRemovesTheRoot) {
  // In "/a/../../b" the first ".." cancels a and the second is dropped at the root, giving "/b".
  // In "d:x/../.." the first removes "d:x" itself, so the second stays.
  const Pair cases[] = {
      {"/../a", "/a"},
      {"/..", ""},
      {"/a/../../b", "/b"},
      {"/../../a/../b", "/b"},
      {"d:/x/../../y", "d:/y"},
      {"D:\\..\\..", "d:"},
      {"d:/../x/..", "d:"},
      // A relative path keeps its leading "..", and a drive-relative one is
      // an ordinary first component.
      {"../../x", "../../x"},
      {"d:x/../..", ".."},
  };
  for (const Pair& c : cases) EXPECT_EQ(NormalizePath(c.input), c.expected) << c.input;
}

TEST(NormalizePath, IsIdempotent) {
  // "./S:." and "d:x/../S:x": a drive that appears only after "./" or "x/.."
  // is gone is lowered as well.
  const char* inputs[] = {"D:\\a\\..\\b\\", "/x/./y/../../..", "a/b/../../../c", "\\\\s\\h\\..", "./.",
                          "./S:.", "d:x/../S:x"};
  // Looking for the drive only at the start of the input would turn "./S:." into "S:." on the
  // first pass and "s:." on the second.
  for (const char* input : inputs) {
    const std::string once = NormalizePath(input);
    EXPECT_EQ(NormalizePath(once), once) << input;
  }
}

TEST(JoinPathParts, PartsAndSlashes) {
  EXPECT_EQ(JoinPathParts("D:\\Games\\Demo", "data"), "d:/Games/Demo/data");
  EXPECT_EQ(JoinPathParts("d:/games/demo/", "/data.zip"), "d:/games/demo/data.zip");
  EXPECT_EQ(JoinPathParts("", "x"), "x");
  EXPECT_EQ(JoinPathParts("a", "/"), "a");
  // The joined text is normalised as a whole, so a later part can cancel an earlier one.
  EXPECT_EQ(JoinPathParts("a", "../b"), "b");
  EXPECT_EQ(JoinPathParts("/abs", "x"), "/abs/x");
  EXPECT_EQ(JoinPathParts("/home/ana/game", "data"), "/home/ana/game/data");
  EXPECT_EQ(JoinPathParts("///r//", "//x"), "/r/x");
  EXPECT_EQ(JoinPathParts("/", "x"), "/x");
  EXPECT_EQ(JoinPathParts("", "/x"), "/x");  // the first kept part decides
  EXPECT_EQ(JoinPathParts("a", "", "b"), "a/b");
  EXPECT_EQ(JoinPathParts("a", "b\\", "c"), "a/b/c");  // backslashes are not trimmed, only normalised
  EXPECT_EQ(JoinPathParts(std::vector<std::string>{}), "");
  // Only the first part can make the result absolute; the slash before x merely separates.
  EXPECT_EQ(JoinPathParts(std::vector<std::string>{"w", "/x/", "y", "z/"}), "w/x/y/z");
}

TEST(DirectoryPart, UpToTheLastSeparator) {
  // The separator stays in the result and is not converted. A colon counts as one too, so
  // "a:b/c:d" is cut after its last colon.
  const Pair cases[] = {
      {"data/launcher.json", "data/"}, {"launcher.json", ""},        {"d:x", "d:"},
      {"a/b/", "a/b/"},                {"/x", ""},                   {"data\\launcher.json", "data\\"},
      {"/usr/bin/zr", "/usr/bin/"},    {"", ""},                     {"/", ""},
      {"a:b/c:d", "a:b/c:"},
  };
  for (const Pair& c : cases) EXPECT_EQ(DirectoryPart(c.input), c.expected) << c.input;
}

TEST(DrivePrefixAndAbsolute, TextTests) {
  struct Case {
    const char* path;
    bool drive, absolute;
  };
  // A drive needs a colon as second character and something after it; the first character need not
  // be a letter, as "1:/x" shows.
  const Case cases[] = {
      {"D:/", true, true},  {"d:x", true, true},      {"D:", false, false}, {"1:/x", true, true},
      {"/", false, true},   {"/abs/x", false, true},  {"", false, false},   {"rel/x", false, false},
      {"\\x", false, false}, {"ab:c", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(HasDrivePrefix(c.path), c.drive) << c.path;
    EXPECT_EQ(IsAbsolutePath(c.path), c.absolute) << c.path;
  }
}

// The texts as they stand: no normalisation, and an empty root holds only "".
TEST(BeginsWithComponents, WholeComponentsOfTheTexts) {
  EXPECT_TRUE(BeginsWithComponents("data", "data"));
  EXPECT_TRUE(BeginsWithComponents("data/x/y", "data"));
  EXPECT_FALSE(BeginsWithComponents("data2/x", "data"));
  EXPECT_FALSE(BeginsWithComponents("Data/x", "data"));
  EXPECT_FALSE(BeginsWithComponents("dat", "data"));
  EXPECT_FALSE(BeginsWithComponents("data\\x", "data"));
  EXPECT_TRUE(BeginsWithComponents("", ""));
  EXPECT_FALSE(BeginsWithComponents("x", ""));
  // What follows the root must be a slash or the end of the text; after an empty root that is the
  // path's first character.
  EXPECT_TRUE(BeginsWithComponents("/x", ""));
}

TEST(IsWithinPath, WholeComponents) {
  struct Case {
    const char* path;
    const char* root;
    bool within;
    const char* relative;  // checked when within
  };
  // Both sides are compared in normal form: "/a/../b" becomes "/b", which lies outside "/a".
  const Case cases[] = {
      {"D:\\games\\demo\\data", "d:/games/demo", true, "data"},
      {"d:/games/demo", "d:/games/demo", true, ""},
      {"d:/games/demo/", "D:\\games\\demo\\", true, ""},
      {"d:/Games/Demo/data", "d:/games/demo", false, nullptr},
      {"d:/games/demo2/data", "d:/games/demo", false, nullptr},
      {"d:/games", "d:/games/demo", false, nullptr},
      {"/home/ana/game/data/tex", "/home/ana/game", true, "data/tex"},
      {"/home/ana/gamex", "/home/ana/game", false, nullptr},
      {"/home/ana", "/", true, "home/ana"},
      {"d:/x/y", "D:\\", true, "x/y"},
      {"/a/b/../c", "/a", true, "c"},
      {"/a/../b", "/a", false, nullptr},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsWithinPath(c.path, c.root), c.within) << c.path << " in " << c.root;
    // Rows outside the root hold a null `relative`, which must not be compared as a string.
    if (c.within) {
      EXPECT_EQ(RelativeToPath(c.path, c.root), c.relative) << c.path << " in " << c.root;
    }
  }
}

TEST(RelativeToPath, OutsideTheRootKeepsThePath) {
  // The result alone does not tell whether the path was within the root; IsWithinPath answers
  // that.
  EXPECT_EQ(RelativeToPath("d:/games/demo2/data", "d:/games/demo"), "d:/games/demo2/data");
  EXPECT_EQ(RelativeToPath("/other/x", "/home"), "other/x");
}

}  // namespace
}  // namespace zr
