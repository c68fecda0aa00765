// Running the entry script under a traceback handler.
#pragma once

#include <string>
#include <vector>

#include "launcher/config/config_schema.h"
#include "launcher/config/mounted_assets.h"

struct lua_State;

namespace zr::launcher_app {

// True when the entry chunk was found, compiled and ran to completion. Every
// failure is reported with PrintLauncherError.
bool RunEntryScript(lua_State* state, const MountedAssets& mounted, const LauncherConfig& config);
// Replaces the global `arg`: [0] the script name, [1..n] the arguments.
void SetArgTable(lua_State* state, const std::string& script_name, const std::vector<std::string>& args);
// Calls the chunk on top of the stack with the arguments as varargs.
bool CallEntryChunk(lua_State* state, const std::string& script_name, const std::vector<std::string>& args);
// Message handler: the error text (or a description of its type) plus traceback.
int TracebackMessageHandler(lua_State* state);

}  // namespace zr::launcher_app
