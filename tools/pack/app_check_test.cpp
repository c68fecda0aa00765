// The checks release and fuse make of an application, against what the
// launcher does with it: a precompiled chunk runs unless the configuration
// asks for text only, and then the launcher refuses it.
#include "tools/pack/app_check.h"

#include <gtest/gtest.h>

#include <lua.hpp>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace zr::pack {
namespace {

std::string Precompiled(const char* source) {
  lua_State* state = luaL_newstate();
  EXPECT_EQ(luaL_loadstring(state, source), LUA_OK);
  std::string bytes;
  lua_dump(
      state,
      [](lua_State*, const void* data, std::size_t size, void* out) {
        static_cast<std::string*>(out)->append(static_cast<const char*>(data), size);
        return 0;
      },
      &bytes, 0);
  lua_close(state);
  return bytes;
}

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
    dir.WriteFile("app/main.lua", Precompiled("print('game')"));
    dir.WriteFile("app/lib/util.lua", Precompiled("return {}"));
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

}  // namespace
}  // namespace zr::pack
