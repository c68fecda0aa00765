// What the launcher hands the window layer: the program's name and the HiDPI
// flag in the registry, and zr.window preloaded where the layer is built in.
#include "launcher/window_bridge.h"

#include <gtest/gtest.h>

#include <lua.hpp>

#include "launcher/process_state.h"
#include "window/window_module.h"

namespace zr::launcher_app {
namespace {

TEST(ProgramNameTest, FileNameWithoutTheExeSuffix) {
  const struct {
    const char* path;
    const char* name;
  } cases[] = {
      {"/opt/game/zr-launcher", "zr-launcher"},
      {"C:\\Games\\Demo\\Demo.EXE", "Demo"},
      {"c:/games/demo/my.game.exe", "my.game"},
      {"/opt/game/.exe", ".exe"},  // nothing would be left
      {"/opt/game/exe", "exe"},
      {"", "zr-launcher"},
      {"/opt/game/", "zr-launcher"},
  };
  for (const auto& c : cases) EXPECT_EQ(ProgramName(c.path), c.name) << c.path;
}

TEST(PrepareWindowLayerTest, PutsTheFlagAndTheNameInTheRegistry) {
  for (const bool disabled : {true, false}) {
    SetHiDPIDisabled(disabled);
    lua_State* state = luaL_newstate();
    luaL_openlibs(state);
    PrepareWindowLayer(state);
    EXPECT_EQ(lua_getfield(state, LUA_REGISTRYINDEX, window::kHiDPIDisabledField), LUA_TBOOLEAN);
    EXPECT_EQ(lua_toboolean(state, -1) != 0, disabled);
    ASSERT_EQ(lua_getfield(state, LUA_REGISTRYINDEX, window::kProgramNameField), LUA_TSTRING);
    EXPECT_STREQ(lua_tostring(state, -1), "zr_launcher_tests");
    luaL_getsubtable(state, LUA_REGISTRYINDEX, LUA_PRELOAD_TABLE);
#if defined(_WIN32)
    EXPECT_EQ(lua_getfield(state, -1, "zr.window"), LUA_TFUNCTION);
#else
    EXPECT_EQ(lua_getfield(state, -1, "zr.window"), LUA_TNIL);  // zr/window.so, found by require
#endif
    lua_close(state);
  }
  SetHiDPIDisabled(false);
}

}  // namespace
}  // namespace zr::launcher_app
