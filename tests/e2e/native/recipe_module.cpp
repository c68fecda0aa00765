// A native Lua module written in C++, built by the package README's C++
// recipe (the test copies it to mymod.cpp). Its `fail` raises a Lua error
// while a local object with a destructor is alive: the launcher's Lua is the
// C++ build, so the error unwinds this frame and the destructor runs.
#include "lua.hpp"

namespace {

bool g_unwound = false;

struct MarksUnwinding {
  ~MarksUnwinding() { g_unwound = true; }
};

int Greet(lua_State* L) {
  lua_pushfstring(L, "hello %s from C++", luaL_checkstring(L, 1));
  return 1;
}

int Fail(lua_State* L) {
  MarksUnwinding marks;
  return luaL_error(L, "failure from C++ %d", 42);
}

int Unwound(lua_State* L) {
  lua_pushboolean(L, g_unwound);
  return 1;
}

}  // namespace

extern "C" int luaopen_mymod(lua_State* L) {
  static const luaL_Reg functions[] = {{"greet", Greet}, {"fail", Fail}, {"unwound", Unwound}, {nullptr, nullptr}};
  luaL_newlib(L, functions);
  return 1;
}
