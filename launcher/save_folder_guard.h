// Keeps require away from the save folder: a portable save folder lies
// beside the data, under the launcher's and the working directory's module
// templates, and what a player or a mod writes there must never load as code.
#pragma once

#include <string>
#include <string_view>

#include <lua.hpp>

namespace zr::launcher_app {

// The ';'-separated `templates` without those whose file for module `name`
// would lie inside `save_dir` (absolute). A relative template is taken from
// `working_dir`, as the system opens it.
std::string TemplatesOutsideFolder(std::string_view templates, std::string_view name, const std::string& save_dir,
                                   const std::string& working_dir);

// Wraps Lua's file and native-module searchers so that, for each name, they
// search only the templates that stay outside `save_dir`. Nothing for "".
void KeepSaveFolderOffModulePaths(lua_State* state, const std::string& save_dir);

}  // namespace zr::launcher_app
