// The launcher's run sequence: from process entry to exit status.
#pragma once

#include <string>

#include "launcher/config/config_schema.h"
#include "launcher/config/mounted_assets.h"

struct lua_State;

namespace zr::launcher_app {

// Discovers and mounts the data, reads the configuration, runs the entry
// script and tears everything down. 0 when the script ran to completion.
int RunLauncher();

// What a fresh Lua state is set up with before the entry script runs.
struct LaunchState {
  const MountedAssets& mounted;
  const LauncherConfig& config;
  const std::string& config_path;  // published as LAUNCHER_CONFIG_PATH
  const std::string& module_root;  // modules beside the executable
  const std::string& data_root;    // modules in the data folder
  // False for an application shipped with the program: a module planted in
  // the folder a shortcut starts in is never loaded.
  bool working_directory_modules = true;
  // The save folder the configuration names (zr.save, LAUNCHER_SAVE_DIR); ""
  // without an identity.
  std::string save_dir = std::string();
};
// In one protected call, as the stand-alone interpreter does it: the standard
// libraries, package paths, the asset module searcher, the preloaded
// zr.assets module, the window layer's registry fields, the launch globals,
// then RunEntryScript. Any error on the way, a memory error included, ends as
// one PrintLauncherError line and false. True when the script ran to
// completion.
bool SetUpAndRunScript(lua_State* state, const LaunchState& launch);

}  // namespace zr::launcher_app
