// Running the application's entry script: finding and compiling it, its `arg`
// table and varargs, and the call under a traceback handler.
#include "launcher/entry_script.h"

#include <algorithm>
#include <climits>
#include <cstddef>
#include <lua.hpp>
#include <utility>

#include "assets/asset_read.h"
#include "foundation/path.h"
#include "launcher/chunk_mode.h"
#include "launcher/config/asset_lookup.h"
#include "launcher/config/config_locate.h"
#include "launcher/lua_host.h"
#include "launcher/process_state.h"

namespace zr::launcher_app {
namespace {

// Prints the error value on top of the stack and pops it. Nothing is
// allocated on the way: the error may be that memory ran out.
void ReportLuaError(lua_State* state) {
  std::size_t size = 0;
  const char* message = lua_tolstring(state, -1, &size);
  PrintLauncherError(message != nullptr ? std::string_view(message, size) : std::string_view("unknown Lua error"));
  lua_settop(state, -2);
}

// Compiles the entry asset under the name people see; on false the failure
// has been reported. The text is released before the script runs.
bool LoadEntryAsset(lua_State* state, const ByteBuffer& bytes, const std::string& script_name, bool text_only) {
  const std::string_view text = bytes.text();
  if (LoadAssetChunk(state, text, "@" + script_name, text_only) != LUA_OK) {
    ReportLuaError(state);
    return false;
  }
  return true;
}

}  // namespace

bool RunEntryScript(lua_State* state, const MountedAssets& mounted, const LauncherConfig& config) {
  if (IsAbsolutePath(config.entry)) {  // a file on disk, whatever the assets hold
    if (luaL_loadfilex(state, config.entry.c_str(), EveryChunkTextOnly() ? "t" : nullptr) != LUA_OK) {
      ReportLuaError(state);
      return false;
    }
    return CallEntryChunk(state, config.entry, config.args);
  }
  FoundAsset found;
  found.file_path_wanted = true;
  AssetError error;
  switch (FindAssetUnder({config.entry}, config.archive_root, AssetUse::kTransientBytes, false, found, error)) {
    case AssetFind::kNotFound:
      PrintLauncherError("entry script not found in mounted assets: " + config.entry +
                         NotFoundHint(config.entry, config.archive_root));
      return false;
    case AssetFind::kFailed:
      // An entry that exists but cannot be read is a failure, not an empty chunk.
      PrintLauncherError("failed to read entry script: " + MountedAssetPath(mounted, found.name, found.where) + ": " +
                         error.text);
      return false;
    case AssetFind::kFound:
      break;
  }
  const std::string script_name = MountedAssetPath(mounted, found.name, found.where);
  {
    const ByteBuffer bytes = std::move(found.bytes);
    if (!LoadEntryAsset(state, bytes, script_name, found.text_only)) return false;
  }
  return CallEntryChunk(state, script_name, config.args);
}

void SetArgTable(lua_State* state, const std::string& script_name, const std::vector<std::string>& args) {
  const int count = static_cast<int>(std::min<std::size_t>(args.size(), INT_MAX));
  lua_createtable(state, count, 1);  // arg
  lua_pushlstring(state, script_name.data(), script_name.size());
  lua_rawseti(state, -2, 0);
  lua_Integer index = 1;
  for (const std::string& value : args) {
    lua_pushlstring(state, value.data(), value.size());
    lua_rawseti(state, -2, index++);
  }
  lua_setglobal(state, "arg");  // (table popped)
}

bool CallEntryChunk(lua_State* state, const std::string& script_name, const std::vector<std::string>& args) {
  SetArgTable(state, script_name, args);
  lua_getglobal(state, "arg");  // chunk, arg
  const int table = lua_gettop(state);
  const lua_Integer count = luaL_len(state, table);
  // luaL_checkstack would raise outside any protected call, and Lua's panic
  // handler would end the process; lua_checkstack only reports.
  if (count > INT_MAX - 3 || !lua_checkstack(state, static_cast<int>(count) + 3)) {
    lua_settop(state, table - 2);  // (chunk and arg popped)
    PrintLauncherError("too many launcher arguments");
    return false;
  }
  const int n = static_cast<int>(count);
  for (lua_Integer i = 1; i <= n; ++i) lua_rawgeti(state, table, i);  // chunk, arg, arg[1..n]
  lua_rotate(state, table, -1);                                         // chunk, arg[1..n], arg
  lua_settop(state, -2);                                                // chunk, arg[1..n]

  const int base = lua_gettop(state) - n;  // the chunk
  lua_pushcclosure(state, TracebackMessageHandler, 0);
  lua_rotate(state, base, 1);  // handler, chunk, arg[1..n]
  const int status = lua_pcallk(state, n, LUA_MULTRET, base, 0, nullptr);
  lua_rotate(state, base, -1);  // results or error above the handler, handler on top
  lua_settop(state, -2);        // results or error
  if (status == LUA_OK) return true;  // the results stay until the state is closed
  ReportLuaError(state);
  return false;
}

int TracebackMessageHandler(lua_State* state) {
  const char* message = lua_tolstring(state, 1, nullptr);
  if (message == nullptr) {  // neither a string nor a number; __tostring is not consulted
    message = lua_pushfstring(state, "(error object is a %s value)", luaL_typename(state, 1));
  }
  luaL_traceback(state, state, message, 1);
  return 1;
}

}  // namespace zr::launcher_app
