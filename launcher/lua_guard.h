// Running C++ work inside a Lua C function without letting our exceptions
// cross into Lua, and the argument and result conventions those functions
// share.
#pragma once

#include <algorithm>
#include <climits>
#include <cstdio>
#include <exception>
#include <lua.hpp>
#include <new>
#include <string>
#include <string_view>
#include <vector>

namespace zr::launcher_app {

// An exception of ours as the text of a Lua error: memory that ran out reads
// as Lua's own memory error does.
inline const char* ExceptionText(const std::exception& error) {
  return dynamic_cast<const std::bad_alloc*>(&error) != nullptr ? "not enough memory" : error.what();
}

// Runs `work`, which pushes its results and returns how many. Our own
// exceptions (allocation, the asset lock) never cross into Lua: they become
// the Lua error "<prefix>: <what>" once the objects that threw are gone, or
// "not enough memory" for an allocation.
// Lua's own errors are C++ exceptions of another type in this build; they
// pass through untouched.
template <typename Work>
int Guarded(lua_State* state, const char* prefix, Work&& work) {
  char reason[256];  // written by the handler that leads to the error below
  try {
    return work();
  } catch (const std::bad_alloc&) {
    std::snprintf(reason, sizeof reason, "not enough memory");
  } catch (const std::exception& error) {
    std::snprintf(reason, sizeof reason, "%s: %s", prefix, error.what());
  }
  return luaL_error(state, "%s", reason);
}

// Pushes the failure `io` gives: nil (fail) and `message`; two results.
inline int PushFailure(lua_State* state, const std::string& message) {
  luaL_pushfail(state);
  lua_pushlstring(state, message.data(), message.size());
  return 2;
}

// Pushes `names` as a sequence, in their order.
inline void PushStringArray(lua_State* state, const std::vector<std::string>& names) {
  lua_createtable(state, static_cast<int>(std::min<std::size_t>(names.size(), INT_MAX)), 0);
  lua_Integer index = 1;
  for (const std::string& name : names) {
    lua_pushlstring(state, name.data(), name.size());
    lua_rawseti(state, -2, index++);
  }
}

// The string argument at `index` as a view of the Lua string, which stays on
// the stack for the whole call; raises before any C++ object exists.
inline std::string_view CheckText(lua_State* state, int index) {
  std::size_t size = 0;
  const char* text = luaL_checklstring(state, index, &size);
  return {text, size};
}

}  // namespace zr::launcher_app
