// The save folder kept off require: which templates a name may use, and a
// require that would have loaded a module planted in a portable save folder.
#include "launcher/save_folder_guard.h"

#include <gtest/gtest.h>

#include <string>

#include "launcher/lua_host.h"
#include "tests/support/temp_dir.h"

namespace zr::launcher_app {
namespace {

TEST(SaveFolderGuard, LeavesOutTheTemplatesThatReachIntoTheSaveFolder) {
  struct Case {
    std::string name;
    std::string working_dir;
    std::string kept;
  };
  // With the save folder at /g/save, "save.evil" turns the first two into /g/save/evil.lua and
  // /g/save/evil/init.lua, both inside it; the relative ./?.lua lands there only when the working
  // directory is /g.
  const std::string templates = "/g/?.lua;/g/?/init.lua;/g/lua/?.lua;./?.lua;/g/data/?.lua";
  const Case cases[] = {
      {"save.evil", "/home/ana", "/g/lua/?.lua;./?.lua;/g/data/?.lua"},
      {"save.evil", "/g", "/g/lua/?.lua;/g/data/?.lua"},
      {"save", "/g/x/..", "/g/?.lua;/g/lua/?.lua;./?.lua;/g/data/?.lua"},
      {"saved.x", "/g", templates},  // whole components only
      {"ui.save", "/g", templates},
      {"x", "/g", templates},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TemplatesOutsideFolder(templates, c.name, "/g/save", c.working_dir), c.kept)
        << c.name << " from " << c.working_dir;
  }
  // A trailing slash on the folder changes nothing, and leaving out the sole template gives an
  // empty list.
  EXPECT_EQ(TemplatesOutsideFolder("/g/?.so", "save.x", "/g/save/", "/"), "");
}

TEST(SaveFolderGuard, RequireNeverLoadsAModuleFromThePortableSaveFolder) {
  zr::testing::TempDir dir;
  dir.WriteFile("save/evil.lua", "return 'loaded from the save folder'");
  dir.WriteFile("save/init.lua", "return 'loaded from the save folder'");
  // Shares its name with the planted module, so templates must be filtered one by one, not the
  // name refused.
  dir.WriteFile("lua/save/evil.lua", "return 'the game\\'s own module'");
  lua_State* state = luaL_newstate();
  OpenStandardLibraries(state);
  ConfigurePackagePaths(state, dir.path(), dir.Join("data"), false);
  InstallAssetModuleSearcher(state);
  // Must follow the asset searcher's installation: with fewer than six searchers nothing is
  // wrapped.
  KeepSaveFolderOffModulePaths(state, dir.Join("save"));
  ASSERT_EQ(luaL_dostring(state, R"(
    local path, cpath = package.path, package.cpath
    local found = require("save.evil")
    local ok, message = pcall(require, "save")
    assert(package.path == path and package.cpath == cpath, "the templates were not put back")
    return found, ok, message)"), LUA_OK) << lua_tostring(state, -1);
  EXPECT_STREQ(lua_tostring(state, -3), "the game's own module");
  EXPECT_FALSE(lua_toboolean(state, -2));
  const std::string message = lua_tostring(state, -1);
  // A failed require lists the files it tried. The added slash still lets save.lua beside the
  // folder be listed.
  EXPECT_EQ(message.find(dir.Join("save") + "/"), std::string::npos) << message;
  EXPECT_NE(message.find("module 'save' not found"), std::string::npos) << message;
  lua_close(state);
}

}  // namespace
}  // namespace zr::launcher_app
