// The checks release and fuse make of an application, against what the
// launcher does with it: a precompiled chunk runs unless the configuration
// asks for text only, and then the launcher refuses it; what cannot be
// mounted says why, and what the launcher would warn about is zr-pack's
// warning, never a launcher log line in zr-pack's output.
#include "tools/pack/app_check.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/lua_chunk.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip_writer.h"

namespace zr::pack {
namespace {

using testing::PrecompiledChunk;

TEST(AppCheckTest, APrecompiledChunkPassesOnlyWhereTheLauncherWouldRunIt) {
  const struct {
    const char* config;
    std::vector<std::string> refused;
  } cases[] = {
      {R"({"entry": "main.lua"})", {}},
      {R"({"entry": "main.lua", "runtime": {"chunks": "any"}})", {}},
      {R"({"entry": "main.lua", "runtime": {"chunks": "text"}})", {"lib/util.lua", "main.lua"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.config);
    zr::testing::TempDir dir;
    dir.WriteFile("app/bootstrap.json", c.config);
    dir.WriteFile("app/main.lua", PrecompiledChunk("print('game')"));
    dir.WriteFile("app/lib/util.lua", PrecompiledChunk("return {}"));
    dir.WriteFile("app/lib/text.lua", "return {}");
    const std::string app = dir.Join("app");
    std::vector<std::string> expected;
    for (const std::string& name : c.refused) {
      expected.push_back("a Lua file does not compile: " + app + ":" + name +
                         ": attempt to load a binary chunk (mode is 't')");
    }
    EXPECT_EQ(CheckApplication(app), expected);
  }
}

TEST(AppCheckTest, WhyASourceCannotBeMountedAndWarningsInZrPacksOwnWords) {
  zr::testing::TempDir dir;
  const std::string app = zr::testing::MakeZipBytes(
      {{"bootstrap.json", R"({"entry": "main.lua", "arg": []})"}, {"main.lua", "print('game')"}});
  dir.WriteFile("cut.zip", app.substr(0, 100));
  dir.WriteFile("followed", "#!/bin/sh\n" + app + std::string(100, '\0'));
  dir.WriteFile("game.zip", app);
  const struct {
    const char* source;
    const char* refused;  // after the source's quoted path; "" when none
    bool warns;           // of the configuration's unknown key
  } cases[] = {
      {"cut.zip", "' is neither a folder nor a ZIP archive the launcher reads: failed finding central directory", false},
      {"followed", "' is neither a folder nor a ZIP archive the launcher reads: 100 bytes follow the appended archive",
       false},
      {"game.zip", "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    const std::string source = dir.Join(c.source);
    std::vector<std::string> expected;
    if (*c.refused != '\0') expected.push_back("'" + source + c.refused);
    const std::string warned =
        c.warns ? "zr-pack: warning: unknown key 'arg' in " + source + ":bootstrap.json (did you mean 'args'?)\n" : "";
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    const std::vector<std::string> problems = CheckApplication(source);
    const std::string printed = ::testing::internal::GetCapturedStdout();
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(problems, expected);
    EXPECT_EQ(printed, "");
    EXPECT_EQ(err, warned);
  }
}

}  // namespace
}  // namespace zr::pack
