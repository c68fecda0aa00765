// The Lua host environment: where require looks for modules, and the searcher
// that finds them among the mounted assets.
#include "launcher/lua_host.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <exception>
#include <lua.hpp>
#include <vector>

#include "assets/asset_read.h"
#include "foundation/path.h"
#include "launcher/chunk_mode.h"
#include "launcher/config/asset_lookup.h"
#include "launcher/config/chunk_body.h"
#include "launcher/lua_guard.h"
#include "launcher/lua_windows.h"
#include "launcher/native_module_hint.h"
#include "launcher/process_state.h"

namespace zr::launcher_app {
namespace {

// The asset names module `name` stands for: its file, then its init.lua.
std::vector<std::string> ModuleAssetNames(const char* name) {
  std::string base = name;
  std::replace(base.begin(), base.end(), '.', '/');
  return {base + ".lua", base + "/init.lua"};
}

// SearchAssetModule's result when the message on top must be raised.
constexpr int kRaise = -2;

// The searcher's work. Pushes its results and returns how many, or kRaise.
// Our own exceptions (allocation, the asset lock) leave through here to the
// caller, which turns them into a Lua error.
int SearchAssetModule(lua_State* state, const char* name) {
  const std::vector<std::string> names = ModuleAssetNames(name);
  FoundAsset found;
  AssetError error;
  switch (FindAssetUnder(names, ModuleArchiveRoot(), AssetUse::kTransientBytes, false, found, error)) {
    case AssetFind::kFailed:
      lua_pushfstring(state, "error loading module '%s' from asset '%s':\n\t%s", name, found.name.c_str(),
                      error.text.c_str());
      return kRaise;
    case AssetFind::kFound:
      if (LoadAssetChunk(state, found.bytes.text(), "@" + found.name, found.text_only) != LUA_OK) {
        lua_pushfstring(state, "error loading module '%s' from asset '%s':\n\t%s", name, found.name.c_str(),
                        lua_tostring(state, -1));
        return kRaise;
      }
      lua_pushlstring(state, found.name.data(), found.name.size());  // loader's second argument
      return 2;
    case AssetFind::kNotFound:
      break;
  }
  // require puts "\n\t" before each searcher's message itself.
  lua_pushfstring(state, "no asset module '%s'", name);
  return 1;
}

// The hint searcher's work: the message, or "" when no stored name comes close.
std::string ModuleHint(const char* name) {
  const std::string hint = NotFoundHint(ModuleAssetNames(name), ModuleArchiveRoot());
  return hint.empty() ? hint : "no asset module '" + std::string(name) + "'" + hint;
}

void SetPackageField(lua_State* state, const char* field, const std::string& value) {
  lua_getglobal(state, "package");  // package
  lua_pushlstring(state, value.data(), value.size());
  lua_setfield(state, -2, field);
  lua_settop(state, -2);  // (empty)
}

}  // namespace

void OpenStandardLibraries(lua_State* state) {
  lua_pushboolean(state, 1);
  lua_setfield(state, LUA_REGISTRYINDEX, "LUA_NOENV");
  luaL_openlibs(state);
  AdaptStandardLibraries(state);
}

// Native Lua modules are the platform's shared libraries.
#if defined(_WIN32)
constexpr const char* kNativeModule = "?.dll";
constexpr const char* kAllInOneModule = "loadall.dll";
#else
constexpr const char* kNativeModule = "?.so";
constexpr const char* kAllInOneModule = "loadall.so";
#endif

void ConfigurePackagePaths(lua_State* state, const std::string& module_root, const std::string& data_root,
                           bool working_directory_modules) {
  // The launcher's own entries, then, in place of Lua's compiled-in
  // defaults, beside the executable and in the working directory, as Lua's
  // defaults are on the other platform. Each field is set once.
  const std::string entries[] = {
      JoinPathParts(module_root, "?.lua"),
      JoinPathParts(module_root, "?", "init.lua"),
      JoinPathParts(module_root, "corvane", "?.lua"),
      JoinPathParts({module_root, "corvane", "?", "init.lua"}),
      JoinPathParts(data_root, "?.lua"),
      JoinPathParts(data_root, "?", "init.lua"),
      JoinPathParts(module_root, "lua", "?.lua"),
      JoinPathParts({module_root, "lua", "?", "init.lua"}),
  };
  std::size_t size = sizeof ";./?.lua;./?/init.lua";
  for (const std::string& entry : entries) size += entry.size() + 1;
  std::string path;
  path.reserve(size);
  for (const std::string& entry : entries) {
    if (!path.empty()) path += ';';
    path += entry;
  }
  if (working_directory_modules) path += ";./?.lua;./?/init.lua";
  SetPackageField(state, "path", path);
  std::string cpath = JoinPathParts(module_root, kNativeModule) + ";" + JoinPathParts(module_root, kAllInOneModule);
  if (working_directory_modules) cpath += std::string(";./") + kNativeModule;
  SetPackageField(state, "cpath", cpath);
}

void PrependPackagePath(lua_State* state, const char* field, const std::vector<std::string>& entries) {
  lua_getglobal(state, "package");  // package
  lua_getfield(state, -1, field);   // package, old value
  std::string value;
  for (const std::string& entry : entries) {
    value += entry;
    value += ';';
  }
  std::size_t old_size = 0;
  if (const char* old = lua_tolstring(state, -1, &old_size)) value.append(old, old_size);
  lua_settop(state, -2);  // package
  lua_pushlstring(state, value.data(), value.size());
  lua_setfield(state, -2, field);
  lua_settop(state, -2);  // (empty)
}

void InstallAssetModuleSearcher(lua_State* state) {
  lua_getglobal(state, "package");
  lua_getfield(state, -1, "searchers");  // package, searchers
  const lua_Integer count = luaL_len(state, -1);
  for (lua_Integer i = count + 1; i >= 3; --i) {  // make room at 2; the preload searcher stays first
    lua_rawgeti(state, -1, i - 1);
    lua_rawseti(state, -2, i);
  }
  lua_pushcclosure(state, AssetModuleSearcher, 0);
  lua_rawseti(state, -2, 2);
  lua_pushcclosure(state, AssetHintSearcher, 0);
  lua_rawseti(state, -2, count + 2);
  lua_settop(state, -3);  // (empty)
}

int AssetHintSearcher(lua_State* state) {
  const char* name = luaL_checklstring(state, 1, nullptr);
  std::string message;
  char reason[256] = "";
  try {
    message = ModuleHint(name);
    const std::string native = NativeModuleHint(name);
    // require puts "\n\t" before this searcher's message, not inside it.
    if (!native.empty()) message += (message.empty() ? "" : "\n\t") + native;
  } catch (const std::exception& error) {
    std::snprintf(reason, sizeof reason, "%s", ExceptionText(error));
  }
  if (reason[0] != '\0') return luaL_error(state, "cannot search asset modules for '%s': %s", name, reason);
  if (message.empty()) return 0;
  lua_pushlstring(state, message.data(), message.size());
  return 1;
}

int AssetModuleSearcher(lua_State* state) {
  // Raises Lua's argument error before any C++ object of ours exists.
  const char* name = luaL_checklstring(state, 1, nullptr);
  int results = -1;
  char reason[256] = "";
  // Lua's own errors are C++ exceptions of another type in this build (they
  // unwind through here and run destructors); only ours are caught.
  try {
    results = SearchAssetModule(state, name);
  } catch (const std::exception& error) {
    std::snprintf(reason, sizeof reason, "%s", ExceptionText(error));
  }
  if (results == kRaise) return lua_error(state);
  if (results < 0) return luaL_error(state, "cannot search asset modules for '%s': %s", name, reason);
  return results;
}

int LoadAssetChunk(lua_State* state, std::string_view bytes, const std::string& chunk_name, bool text_only,
                   const char* mode) {
  const std::string_view body = ChunkBody(bytes);
  const bool precompiled = !body.empty() && body.front() == LUA_SIGNATURE[0];
  // The bytes are usually the thread's read buffer, and a collection step
  // during the compile may run finalisers that read on this thread: those
  // reads get memory of their own. Stopping the collector instead would cost
  // a collection step at its restart. The load is protected (never raises).
  HoldTransientBytes();
  const int status = luaL_loadbufferx(state, body.data(), body.size(), chunk_name.c_str(),
                                      AssetChunkMode(text_only, precompiled, mode));
  ReleaseTransientBytes();
  return status;
}

}  // namespace zr::launcher_app
