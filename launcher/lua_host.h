// The Lua host: package paths and the searcher that loads modules from the
// mounted assets, ahead of Lua's own file searchers.
#pragma once

#include <string>
#include <vector>

struct lua_State;

namespace zr::launcher_app {

// Prepends the launcher's module locations beside the executable and in the
// data folder to package.path and package.cpath.
void ConfigurePackagePaths(lua_State* state, const std::string& module_root, const std::string& data_root);
// Prepends `entries`, each followed by ';', to package[field].
void PrependPackagePath(lua_State* state, const char* field, const std::vector<std::string>& entries);
// Puts AssetModuleSearcher at package.searchers[2].
void InstallAssetModuleSearcher(lua_State* state);
// Lua searcher: module name -> loader and asset name, or a not-found string.
int AssetModuleSearcher(lua_State* state);

}  // namespace zr::launcher_app
