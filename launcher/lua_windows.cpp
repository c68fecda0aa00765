#include "launcher/lua_windows.h"

#include <cerrno>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "foundation/platform.h"
#include <lua.hpp>

namespace zr::launcher_app {

#if defined(_WIN32)
namespace {

// True when a component of the module name `name` ("a.b.c") is a device's.
bool NamesADevice(std::string_view name) noexcept {
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = name.find('.', start);
    if (end == std::string_view::npos) end = name.size();
    if (platform::IsReservedDeviceName(name.substr(start, end - start))) return true;
    start = end + 1;
  }
  return false;
}

// The message Lua's searchpath gives when no file of package[field] exists:
// "no file '<file>'" for each template, joined by "\n\t".
int PushNoFile(lua_State* state, const char* field, const char* name) {
  lua_getglobal(state, "package");
  lua_getfield(state, -1, field);
  const char* path = lua_tostring(state, -1);
  if (path == nullptr) return luaL_error(state, "'package.%s' must be a string", field);
  const char* file = luaL_gsub(state, name, ".", LUA_DIRSEP);
  const char* files = luaL_gsub(state, path, LUA_PATH_MARK, file);
  luaL_Buffer message;
  luaL_buffinit(state, &message);
  luaL_addstring(&message, "no file '");
  luaL_addgsub(&message, files, LUA_PATH_SEP, "'\n\tno file '");
  luaL_addstring(&message, "'");
  luaL_pushresult(&message);
  return 1;
}

// Upvalues: Lua's searcher, the package field of its templates, and whether
// it looks for the root of the name only (the all-in-one searcher).
int SearcherSkippingDevices(lua_State* state) {
  const char* name = luaL_checkstring(state, 1);
  const char* field = lua_tostring(state, lua_upvalueindex(2));
  const bool root_only = lua_toboolean(state, lua_upvalueindex(3));
  const char* dot = std::strchr(name, '.');
  if (root_only && dot == nullptr) return 0;  // Lua's: a root is no all-in-one module
  const std::string_view searched = root_only ? std::string_view(name, dot - name) : std::string_view(name);
  if (NamesADevice(searched)) {
    lua_pushlstring(state, searched.data(), searched.size());
    return PushNoFile(state, field, lua_tostring(state, -1));
  }
  lua_pushvalue(state, lua_upvalueindex(1));
  lua_insert(state, 1);
  lua_call(state, lua_gettop(state) - 1, LUA_MULTRET);
  return lua_gettop(state);
}

int TemporaryName(lua_State* state) {
  int error_number = 0;
  bool made = false;
  {
    std::string name;
    try {
      name = platform::TemporaryFileName(error_number);
    } catch (const std::bad_alloc&) {
      error_number = ENOMEM;
    }
    if (!name.empty()) {
      lua_pushlstring(state, name.data(), name.size());
      made = true;
    }
  }
  if (!made) return luaL_error(state, "unable to generate a unique filename");
  return 1;
}

}  // namespace

void AdaptStandardLibraries(lua_State* state) {
  lua_getglobal(state, "os");
  lua_pushcfunction(state, TemporaryName);
  lua_setfield(state, -2, "tmpname");
  lua_settop(state, -2);

  // Lua's file searchers: 2 for Lua files, 3 for native modules, 4 for the
  // all-in-one native modules.
  lua_getglobal(state, "package");
  lua_getfield(state, -1, "searchers");
  for (lua_Integer i = 2; i <= 4; ++i) {
    lua_rawgeti(state, -1, i);
    lua_pushstring(state, i == 2 ? "path" : "cpath");
    lua_pushboolean(state, i == 4);
    lua_pushcclosure(state, SearcherSkippingDevices, 3);
    lua_rawseti(state, -2, i);
  }
  lua_settop(state, -3);
}
#else
void AdaptStandardLibraries(lua_State* /*state*/) {}
#endif

}  // namespace zr::launcher_app
