// The pattern matcher against the C library's fnmatch with FNM_PATHNAME.
#include "tools/pack/glob.h"

#include <fnmatch.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zr::pack {
namespace {

// Runs each pattern against each name through both MatchGlob and fnmatch and expects the same
// verdict, so a new string in either list needs no expected result. EXPECT_EQ lets the loops
// continue after a mismatch.
TEST(MatchGlobTest, AgreesWithFnmatch) {
  const std::vector<std::string> names = {
      "main.lua", "a.lua", ".hidden", "lib/util.lua", "lib/sub/deep.lua", "build/out.bin", "x/build/y.txt",
      "notes.txt~", "[weird].txt", "star*.txt", "back\\slash", "été.txt", "a/b", "ab", "a-b", "a]b", "A.LUA",
      "2024.log", "a b.txt", "lib/", "/", "", "q?.txt", "abcabcab", "aaaaaaaaaaaaaaaaaaaab"};
  // "a*a*a*a*c" against the long run of a's ending in 'b' makes the last star grow step by step
  // before the match fails.
  const std::vector<std::string> patterns = {
      "*", "*.lua", "*/*.lua", "lib/*", "lib/*/*", "*/build/*", "build/*", "?.lua", "??", "a?b", ".*",
      "*~", "[[]weird].txt", "[weird].txt", "star\\*.txt", "star*.txt", "back\\\\slash", "[!a]*", "[^a]*",
      "[a-c]*", "[]]*", "a[]]b", "a[-]b", "a[!-]b", "[[:upper:]]*", "[[:digit:]]*.log", "*[[:space:]]*",
      "[", "a[", "a[b", "*/", "a*b", "a*/b", "*b", "**", "*a*b*c*", "a*a*a*a*b", "a*a*a*a*c", "lib/**",
      "lib*", "\\q\\?.txt", "q?.txt", "[/]", "a[/]b", "*.[lL][uU][aA]", "[a-]*", "[!]]*", "é*", "*.txt"};
  for (const std::string& pattern : patterns) {
    for (const std::string& name : names) {
      const bool expected = fnmatch(pattern.c_str(), name.c_str(), FNM_PATHNAME) == 0;
      EXPECT_EQ(MatchGlob(pattern, name), expected) << "pattern '" << pattern << "' name '" << name << "'";
    }
  }
}

}  // namespace
}  // namespace zr::pack
