// A native Lua module for the end-to-end tests: built against the Lua API
// (lua54.dll on Windows; the launcher's own exports on Linux) and loaded by
// require from beside the launcher.
#include <lua.hpp>

#include <string>

#if defined(_WIN32)
#define ZR_PROBE_EXPORT extern "C" __declspec(dllexport)
#else
#define ZR_PROBE_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace {

int Greet(lua_State* state) {
  const std::string who = luaL_checkstring(state, 1);
  const std::string text = "native hello, " + who;
  lua_pushlstring(state, text.data(), text.size());
  return 1;
}

// A Lua error raised from inside the module, caught by the script's pcall.
int Fail(lua_State* state) { return luaL_error(state, "native failure %d", 42); }

}  // namespace

ZR_PROBE_EXPORT int luaopen_native_probe(lua_State* state) {
  const luaL_Reg functions[] = {{"greet", Greet}, {"fail", Fail}, {nullptr, nullptr}};
  luaL_newlib(state, functions);
  return 1;
}
