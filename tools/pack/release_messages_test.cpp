// release's refusals and fuse's warnings about the application carry names a
// user typed or a folder holds: each stays one line, control bytes escaped.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/temp_dir.h"
#include "zr/version.h"

namespace zr {
namespace {

TEST(ReleaseMessagesTest, NamesWithControlBytesStayOnOneEscapedLine) {
  testing::TempDir dir;
  testing::TempDir scratch;
  // A script that passes for a Linux launcher, and a folder with no launch
  // configuration whose name holds an escape sequence.
  dir.WriteFile("launcher", std::string("#!/bin/sh\nexit 0\n@(#)zr-launcher ") + ZR_VERSION + " linux-x86_64" + '\0');
  dir.WriteFile("src\x1b[31m/main.lua", "print('game')");
  const struct {
    std::vector<std::string> args;
    std::string first_line;
  } cases[] = {
      {{"release", "--name", "a\nb\x1b[31mc", "src"},
       "zr-pack: --name 'a\\x0ab\\x1b[31mc' must be a single folder name"},
      {{"fuse", "--launcher", "launcher", "game", "src\x1b[31m"},
       "zr-pack: warning: no launch configuration in 'src\\x1b[31m': the launcher would not start it; add "
       "bootstrap.json"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    const std::string out = scratch.Join("stdout");
    const std::string err = scratch.Join("stderr");
    const testing::ChildOutcome outcome = testing::RunChild(ZR_PACK_PATH, c.args, dir.path(), out, err);
    ASSERT_TRUE(outcome.exited);
    const std::string printed = testing::ReadFileBytes(err);
    EXPECT_EQ(printed.substr(0, c.first_line.size()), c.first_line) << printed;
    EXPECT_EQ(printed.find('\x1b'), std::string::npos) << printed;
  }
}

// A Linux runtime folder (a script that passes for the launcher) and a small
// game, as `release --runtimes runtimes ... game` takes them.
void WriteRuntimeAndGame(const testing::TempDir& dir) {
  const std::string linux_runtime = "runtimes/linux-x86_64/";
  dir.WriteFile(linux_runtime + "zr-launcher",
                std::string("#!/bin/sh\nexit 0\n@(#)zr-launcher ") + ZR_VERSION + " linux-x86_64" + '\0');
  dir.WriteFile(linux_runtime + "libcorvane.so", "engine");
  dir.WriteFile(linux_runtime + "LICENSES/lua.txt", "licence");
  dir.WriteFile("game/bootstrap.json", R"({"entry": "main.lua"})");
  dir.WriteFile("game/main.lua", "print('game')");
}

// A release written into the folder it releases would carry every earlier
// release inside the game; it is refused before anything is written.
TEST(ReleaseMessagesTest, AnOutFolderThatIsTheSourceIsRefused) {
  testing::TempDir dir;
  testing::TempDir scratch;
  WriteRuntimeAndGame(dir);
  for (const char* out : {"game", "game/", "./game"}) {
    SCOPED_TRACE(out);
    const std::string err = scratch.Join("stderr");
    const testing::ChildOutcome outcome =
        testing::RunChild(ZR_PACK_PATH,
                          {"release", "--name", "G", "--platform", "linux-x86_64", "--runtimes", "runtimes", "--out",
                           out, "game"},
                          dir.path(), scratch.Join("stdout"), err);
    ASSERT_TRUE(outcome.exited);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(testing::ReadFileBytes(err), std::string("zr-pack: --out '") + out +
                                               "' is the folder being released: its archives would be packed into "
                                               "the game; give another --out\n");
    EXPECT_FALSE(std::filesystem::exists(testing::FsPath(dir.Join("game/g-0.0.0-linux-x86_64.tar.gz"))));
  }
}

// The summary line names the archive as the user's --out spells it, escaped
// like every other line.
TEST(ReleaseMessagesTest, TheSummaryLineEscapesTheArchivesPath) {
  testing::TempDir dir;
  testing::TempDir scratch;
  WriteRuntimeAndGame(dir);
  const std::string out = scratch.Join("stdout");
  const testing::ChildOutcome outcome = testing::RunChild(
      ZR_PACK_PATH,
      {"release", "--name", "G", "--platform", "linux-x86_64", "--runtimes", "runtimes", "--out", "dist\x1b[31m", "game"},
      dir.path(), out, scratch.Join("stderr"));
  ASSERT_TRUE(outcome.exited);
  EXPECT_EQ(outcome.status, 0);
  const std::string printed = testing::ReadFileBytes(out);
  EXPECT_EQ(printed.rfind("zr-pack: wrote dist\\x1b[31m/g-0.0.0-linux-x86_64.tar.gz: ", 0), 0u) << printed;
  EXPECT_EQ(printed.find('\x1b'), std::string::npos) << printed;
}

}  // namespace
}  // namespace zr
