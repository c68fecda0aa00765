// Precompiled Lua chunks for tests: the bytes string.dump writes.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <lua.hpp>
#include <string>

namespace zr::testing {

// `source` compiled and dumped with its debug information, as string.dump
// writes it. The source must compile.
inline std::string PrecompiledChunk(const char* source) {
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

}  // namespace zr::testing
