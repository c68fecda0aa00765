// The Lua host: package paths and the searcher that loads modules from the
// mounted assets, ahead of Lua's own file searchers.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "launcher/config/chunk_body.h"

struct lua_State;

namespace zr::launcher_app {

// luaL_openlibs with the registry field LUA_NOENV set first, so the package
// library ignores LUA_PATH, LUA_CPATH and their _5_4 forms.
void OpenStandardLibraries(lua_State* state);

// package.path and package.cpath: the launcher's module locations beside the
// executable and in the data folder, then the executable's lua/ folder and,
// when `working_directory_modules`, the working directory ("./"); never the
// system's Lua folders.
void ConfigurePackagePaths(lua_State* state, const std::string& module_root, const std::string& data_root,
                           bool working_directory_modules = true);
// Prepends `entries`, each followed by ';', to package[field]. A previous
// value that is not a string (or number) is dropped.
void PrependPackagePath(lua_State* state, const char* field, const std::vector<std::string>& entries);
// Puts AssetModuleSearcher at package.searchers[2] and AssetHintSearcher after
// the last one.
void InstallAssetModuleSearcher(lua_State* state);
// Lua searcher: module name -> loader and asset name, or a not-found string.
// A module found but unreadable or failing to compile raises "error loading
// module ..." so that no copy elsewhere loads instead. The archive root is
// read from ModuleArchiveRoot() on every call.
int AssetModuleSearcher(lua_State* state);
// Lua searcher, the last: reached only when every other searcher found
// nothing, it finds nothing either, and tells why the assets did not hold
// the module when a stored name comes close ("no asset module 'lib.util'
// (the archive stores it as 'lib\util.lua', ...)"), and when the assets hold
// the module's shared library, which the system loads only from disk (see
// NativeModuleHint); nothing otherwise. The scan of every stored name that
// this takes is so paid only by a require that fails.
int AssetHintSearcher(lua_State* state);

// luaL_loadbufferx of ChunkBody(bytes) with `mode` (null: text or binary),
// narrowed to text for a precompiled chunk when `text_only` (the source's) or
// every source is text-only. Leaves the chunk or the error message on the
// stack and returns Lua's status. While it compiles, this thread's reads
// (a finaliser's) leave its transient bytes alone, so `bytes` may be them.
int LoadAssetChunk(lua_State* state, std::string_view bytes, const std::string& chunk_name, bool text_only,
                   const char* mode = nullptr);

}  // namespace zr::launcher_app
