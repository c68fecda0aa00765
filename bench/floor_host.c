/* The start-up floor: the least a C program embedding Lua does to run the
 * same application. Static Lua, one shared module found through RUNPATH
 * $ORIGIN (as the launcher finds its engine module), then data/main.lua run
 * from disk with data/ on package.path. */
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
#include <stdio.h>

int zr_bench_floor_module_ready(void);

int main(void) {
  if (!zr_bench_floor_module_ready()) return 3;
  lua_State* L = luaL_newstate();
  if (L == NULL) return 1;
  luaL_openlibs(L);
  lua_getglobal(L, "package");
  lua_pushstring(L, "data/?.lua");
  lua_setfield(L, -2, "path");
  lua_pop(L, 1);
  int status = luaL_dofile(L, "data/main.lua");
  if (status != LUA_OK) fprintf(stderr, "%s\n", lua_tostring(L, -1));
  lua_close(L);
  return status == LUA_OK ? 0 : 1;
}
