// Lua's own libraries as the launcher adapts them for Windows.
#include "launcher/lua_windows.h"

#include <gtest/gtest.h>

#include <lua.hpp>
#include <filesystem>
#include <string>

#include "foundation/platform.h"
#include "tests/support/temp_dir.h"

namespace zr::launcher_app {
namespace {

#if defined(_WIN32)
class AdaptedLibraries : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.WriteFile("mod.lua", "return 'found'");
    state_ = luaL_newstate();
    luaL_openlibs(state_);
    AdaptStandardLibraries(state_);
    Run("package.path = '" + dir_.path() + "/?.lua;" + dir_.path() + "/?/init.lua'; package.cpath = '" +
        dir_.path() + "/?.dll'");
  }
  void TearDown() override { lua_close(state_); }

  // The values `code` returns, as text; the error's message when it raises.
  std::string Run(const std::string& code) {
    if (luaL_dostring(state_, code.c_str()) != LUA_OK) {
      std::string message = lua_tostring(state_, -1);
      lua_settop(state_, 0);
      return "error: " + message;
    }
    const char* text = lua_tostring(state_, -1);
    std::string result = text != nullptr ? text : "";
    lua_settop(state_, 0);
    return result;
  }
  std::string RequireMessage(const std::string& name) {
    return Run("local ok, message = pcall(require, '" + name + "'); return ok and 'loaded' or message");
  }

  zr::testing::TempDir dir_;
  lua_State* state_ = nullptr;
};

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// A module named like a device is not found, with the message a missing
// module gets, and nothing opens the device (which would wait for ever).
TEST_F(AdaptedLibraries, RequireOfADeviceNameGivesTheUsualNotFoundMessage) {
  const std::string missing = RequireMessage("missing");
  ASSERT_NE(missing.find("no file '" + dir_.path() + "/missing.lua'"), std::string::npos) << missing;
  for (const std::string name : {"aux", "CON", "com1", "lpt9"}) {
    EXPECT_EQ(RequireMessage(name), Replaced(missing, "missing", name)) << name;
  }
  // A device in a later part of the name; the all-in-one searcher looks for the root.
  const std::string nested = RequireMessage("missing.sub");
  EXPECT_EQ(RequireMessage("nul.sub"), Replaced(nested, "missing", "nul"));
  EXPECT_EQ(RequireMessage("missing.aux"), Replaced(nested, "sub", "aux"));
  EXPECT_EQ(RequireMessage("mod"), "loaded");
}

TEST_F(AdaptedLibraries, TemporaryNamesAreNewFilesInTheUsersTemporaryFolder) {
  const std::string name = Run("return os.tmpname()");
  ASSERT_FALSE(name.starts_with("error")) << name;
  std::string folder = platform::PathText(std::filesystem::temp_directory_path());
  while (folder.ends_with("\\") || folder.ends_with("/")) folder.pop_back();
  EXPECT_EQ(platform::PathText(zr::testing::FsPath(name).parent_path()), folder);
  EXPECT_EQ(platform::QueryFileStatus(name).type, platform::ObjectType::kFile);
  EXPECT_EQ(Run("return tostring(os.remove(os.tmpname()))"), "true");
  std::filesystem::remove(zr::testing::FsPath(name));
}
#endif

}  // namespace
}  // namespace zr::launcher_app
