/* A native Lua module written in C, built by the package README's C recipe
   (the test copies it to mymod.c): a value back, and a Lua error raised
   through a C frame. */
#include "lauxlib.h"
#include "lua.h"

static int greet(lua_State* L) {
  lua_pushfstring(L, "hello %s from C", luaL_checkstring(L, 1));
  return 1;
}

static int fail(lua_State* L) { return luaL_error(L, "failure from C %d", 42); }

int luaopen_mymod(lua_State* L) {
  static const luaL_Reg functions[] = {{"greet", greet}, {"fail", fail}, {NULL, NULL}};
  luaL_newlib(L, functions);
  return 1;
}
