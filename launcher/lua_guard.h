// Running C++ work inside a Lua C function without letting our exceptions
// cross into Lua.
#pragma once

#include <cstdio>
#include <exception>
#include <lua.hpp>

namespace zr::launcher_app {

// Runs `work`, which pushes its results and returns how many. Our own
// exceptions (allocation, the asset lock) never cross into Lua: they become
// the Lua error "<prefix>: <what>" once the objects that threw are gone.
// Lua's own errors are C++ exceptions of another type in this build; they
// pass through untouched.
template <typename Work>
int Guarded(lua_State* state, const char* prefix, Work&& work) {
  char reason[256] = "";
  try {
    return work();
  } catch (const std::exception& error) {
    std::snprintf(reason, sizeof reason, "%s", error.what());
  }
  return luaL_error(state, "%s: %s", prefix, reason);
}

}  // namespace zr::launcher_app
