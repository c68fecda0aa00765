// zr.assets.mount's options as a hostile script can hand them over: a proxy
// table whose strings exist only while the call holds them, and a prefix
// with a NUL inside.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "assets/source_mounts.h"
#include "launcher/run.h"
#include "tests/support/temp_dir.h"

namespace zr::launcher_app {
namespace {

using zr::testing::TempDir;

TEST(MountOptionsTest, APrefixOnlyTheCallHoldsAndOneWithANul) {
  TempDir dir;
  dir.WriteFile("data/bootstrap.json", R"({"entry": "main.lua"})");
  dir.WriteFile("mod/x.txt", "mod");
  dir.WriteFile("data/main.lua", R"lua(
    local assets = require("zr.assets")
    local function check(got, want) assert(got == want, ("%q ~= %q"):format(tostring(got), tostring(want))) end
    -- Every look-up makes a new string and collects what nothing holds.
    local made = 0
    local proxy = setmetatable({}, {__index = function(_, key)
      collectgarbage()
      if key == "at" then
        made = made + 1
        return ("mods/"):rep(4) .. ("z"):rep(60) .. made
      end
    end})
    check(assets.mount("mod", proxy), true)
    local at = ("mods/"):rep(4) .. ("z"):rep(60) .. made
    check(assets.mounts()[1].at, at)
    check(assets.read(at .. "/x.txt"), "mod")
    check(assets.unmount("mod"), true)
    local ok, message = pcall(assets.mount, "mod", {at = "mods\0x"})
    check(ok, false)
    check(message:match("'at' must be a relative asset name") ~= nil, true)
    ok, message = pcall(assets.mount, "")
    check(ok, false)
    check(message:match("bad argument #1 to '.-' %(non%-empty path expected%)") ~= nil, true)
    check(#assets.mounts(), 1)
  )lua");
  const std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(testing::FsPath(dir.path()));
  ::testing::internal::CaptureStderr();
  const int status = RunLauncher();
  const std::string printed = ::testing::internal::GetCapturedStderr();
  std::filesystem::current_path(previous);
  EXPECT_EQ(status, 0) << printed;
  EXPECT_TRUE(ListMountedSources().empty());
}

}  // namespace
}  // namespace zr::launcher_app
