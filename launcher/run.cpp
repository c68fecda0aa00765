// The launcher's run sequence: set-up from the working directory to the entry
// script, and tear-down in reverse order on every exit path.
#include "launcher/run.h"

#include <cstdio>
#include <exception>
#include <lua.hpp>

#include "engine/corvane.h"
#include "foundation/path.h"
#include "foundation/platform.h"
#include "foundation/save_folder.h"
#include "launcher/archive_folder_resolver.h"
#include "launcher/assets_module.h"
#include "launcher/chunk_mode.h"
#include "launcher/config/config_locate.h"
#include "launcher/config/config_schema.h"
#include "launcher/config/mounted_assets.h"
#include "launcher/discovery.h"
#include "launcher/entry_script.h"
#include "launcher/failure_report.h"
#include "launcher/lua_guard.h"
#include "launcher/lua_host.h"
#include "launcher/mounts.h"
#include "launcher/process_state.h"
#include "launcher/save_folder_guard.h"
#include "launcher/save_module.h"
#include "launcher/window_bridge.h"
#include "zr/version.h"

namespace zr::launcher_app {
namespace {

// Tear-down is these guards' destructors. Each is created right after the
// set-up step it undoes, so they run in reverse order: archive root emptied,
// Lua state closed, engine module unsynchronised, assets unmounted. A failure
// line is printed before the return that runs them.

class MountGuard final {
 public:
  explicit MountGuard(const MountedAssets& mounted) : mounted_(mounted) {}
  // Unmounting allocates; memory that has run out must not end the process
  // from a destructor, after the failure line or in place of it.
  ~MountGuard() {
    try {
      UnmountAssets(mounted_);
    } catch (const std::exception&) {
    }
  }
  MountGuard(const MountGuard&) = delete;
  MountGuard& operator=(const MountGuard&) = delete;

 private:
  const MountedAssets& mounted_;
};

// Also made after a refused sync: the module is told to let go either way.
class EngineSyncGuard final {
 public:
  explicit EngineSyncGuard(const MountedAssets& mounted) : mounted_(mounted) {}
  ~EngineSyncGuard() { zr_lua_unsync_launcher_assets(mounted_.data_dir.c_str(), mounted_.data_package.c_str()); }
  EngineSyncGuard(const EngineSyncGuard&) = delete;
  EngineSyncGuard& operator=(const EngineSyncGuard&) = delete;

 private:
  const MountedAssets& mounted_;
};

class LuaStateGuard final {
 public:
  explicit LuaStateGuard(lua_State* state) : state_(state) {}
  ~LuaStateGuard() { lua_close(state_); }
  LuaStateGuard(const LuaStateGuard&) = delete;
  LuaStateGuard& operator=(const LuaStateGuard&) = delete;

 private:
  lua_State* state_;
};

// The sources mounted over the data go before the data source does, and the
// settings the script saw with them.
class MountedSourcesGuard final {
 public:
  MountedSourcesGuard() = default;
  ~MountedSourcesGuard() {
    try {
      UnmountAllSources();
    } catch (const std::exception&) {
    }
    SetLaunchSources(LaunchSources{});
    SetEveryChunkTextOnly(false);
  }
  MountedSourcesGuard(const MountedSourcesGuard&) = delete;
  MountedSourcesGuard& operator=(const MountedSourcesGuard&) = delete;
};

// The searcher sees the archive root only while the script runs; a require
// made while the state closes resolves names without it.
class ArchiveRootGuard final {
 public:
  explicit ArchiveRootGuard(const std::string& root) { SetModuleArchiveRoot(root); }
  ~ArchiveRootGuard() { SetModuleArchiveRoot(std::string()); }
  ArchiveRootGuard(const ArchiveRootGuard&) = delete;
  ArchiveRootGuard& operator=(const ArchiveRootGuard&) = delete;
};

int Fail(const std::string& message) {
  PrintLauncherError(message);
  return 1;
}

void PublishLaunchGlobals(lua_State* state, const MountedAssets& mounted, const std::string& config_path) {
  lua_pushstring(state, mounted.data_dir.c_str());
  lua_setglobal(state, "LAUNCHER_DATA_DIR");
  lua_pushstring(state, mounted.data_package.c_str());
  lua_setglobal(state, "LAUNCHER_DATA_PACKAGE");
  lua_pushstring(state, config_path.c_str());
  lua_setglobal(state, "LAUNCHER_CONFIG_PATH");
  lua_pushstring(state, AssetsSourceName(mounted.source));
  lua_setglobal(state, "LAUNCHER_ASSETS_SOURCE");
  lua_pushstring(state, ZR_VERSION);
  lua_setglobal(state, "LAUNCHER_VERSION");
}

// Where modules beside the executable are looked for; the working directory
// when the executable's path cannot be read.
std::string ModuleRoot(const std::string& executable, const std::string& working_dir) {
  return executable.empty() ? working_dir : DirectoryPart(executable);
}

// What discovery found out, for the rest of the launch.
struct Found {
  std::string executable;  // the running program's path, "" when unknown
  DataPlace place = DataPlace::kNowhere;
};

// Everything after the configuration is known: the engine hand-off, the Lua
// state and the entry script.
int RunWithConfig(const MountedAssets& mounted, const Found& found, LauncherConfig& config,
                  const std::string& config_path, const std::string& save_dir) {
  if (!InstallArchiveFolderResolver(mounted, config)) return Fail("failed to install archive assets resolver");

  const bool synced =
      zr_lua_sync_launcher_assets(mounted.data_dir.c_str(), mounted.data_package.c_str(), mounted.working_dir.c_str(),
                                  config.logical_data_path.c_str(), config.archive_root.c_str());
  EngineSyncGuard unsync(mounted);
  if (!synced) return Fail("failed to synchronize launcher assets with the Lua module");

  if (config.pass_mode_argument) config.args.push_back(std::string("--assets-source=") + AssetsSourceName(mounted.source));
  const std::string module_root = ModuleRoot(found.executable, mounted.working_dir);
  const std::string data_root = JoinPathParts(mounted.working_dir, config.logical_data_path);

  lua_State* state = luaL_newstate();
  if (state == nullptr) return Fail("failed to create Lua state");
  LuaStateGuard close_state(state);
  ArchiveRootGuard archive_root(config.archive_root);
  const LaunchState launch{mounted, config, config_path, module_root, data_root, !ShippedWithProgram(found.place),
                           save_dir};
  return SetUpAndRunScript(state, launch) ? 0 : 1;
}

int RunSequence() {
  const std::string working_dir = platform::WorkingDirectory();
  MountedAssets mounted;
  std::string error;
  Found found{platform::ExecutablePath()};
  const bool discovered = DiscoverApplicationData(working_dir, found.executable, mounted, error, found.place);
  // A player who started a shipped game from a desktop reads its failures
  // in a dialog, also this one.
  FailureAudience audience;
  audience.shipped = ShippedWithProgram(found.place);
  SetFailureAudience(audience);
  if (!discovered) return Fail(error);
  MountGuard unmount(mounted);

  std::string config_asset;
  std::string config_text;
  std::string config_path;
  if (!LocateLauncherConfig(mounted, config_asset, config_text, error, &config_path)) {
    // Only a configuration that is not there can be the shadowed archive's.
    if (error.starts_with("asset not found: ")) error += ShadowedArchiveHint(mounted);
    return Fail(error);
  }

  LauncherConfig config;
  if (!ParseLauncherConfig(config_text, config_path, config, error)) return Fail(error);
  audience.dialog_allowed = config.failure_dialog;
  const std::string save_dir = SaveFolderPath(config.save.identity, config.save.portable, mounted.working_dir);
  audience.save_folder = save_dir;
  SetFailureAudience(audience);
  if (!InferArchiveRoot(mounted, config_asset, config_path, config, error)) return Fail(error);
  SetHiDPIDisabled(!config.hidpi);

  MountedSourcesGuard unmount_sources;
  SetEveryChunkTextOnly(config.chunks == ChunkMode::Text);
  const LaunchSources sources = LaunchSourcesOf(mounted, save_dir);
  SetLaunchSources(sources);
  if (!MountConfiguredSources(config, sources, error)) return Fail(error);
  return RunWithConfig(mounted, found, config, config_path, save_dir);
}

// zr.save and LAUNCHER_SAVE_DIR, for the folder the configuration names
// ("" without an identity), created or not.
void PublishSaveFolder(lua_State* state, const LaunchState& launch) {
  PreloadSaveModule(state, launch.save_dir);
  KeepSaveFolderOffModulePaths(state, launch.save_dir);
  lua_pushlstring(state, launch.save_dir.data(), launch.save_dir.size());
  lua_setglobal(state, "LAUNCHER_SAVE_DIR");
}

// The body of SetUpAndRunScript's protected call: the launch state as a
// light userdata at index 1; pushes whether the script ran.
int ProtectedSetUpAndRun(lua_State* state) {
  const auto& launch = *static_cast<const LaunchState*>(lua_touserdata(state, 1));
  lua_settop(state, 0);
  bool ran = false;
  char reason[256] = "";
  // Lua's own errors pass through as they are; ours must not cross into Lua.
  try {
    OpenStandardLibraries(state);
    ConfigurePackagePaths(state, launch.module_root, launch.data_root, launch.working_directory_modules);
    InstallAssetModuleSearcher(state);
    if (EveryChunkTextOnly()) NarrowLuaLoaders(state);
    PreloadAssetsModule(state);
    PrepareWindowLayer(state);
    PublishLaunchGlobals(state, launch.mounted, launch.config_path);
    PublishSaveFolder(state, launch);
    ran = RunEntryScript(state, launch.mounted, launch.config);
  } catch (const std::exception& error) {
    std::snprintf(reason, sizeof reason, "%s", ExceptionText(error));
  }
  if (reason[0] != '\0') return luaL_error(state, "%s", reason);
  lua_pushboolean(state, ran);
  return 1;
}

}  // namespace

bool SetUpAndRunScript(lua_State* state, const LaunchState& launch) {
  lua_pushcfunction(state, ProtectedSetUpAndRun);
  lua_pushlightuserdata(state, const_cast<LaunchState*>(&launch));
  if (lua_pcall(state, 1, 1, 0) != LUA_OK) {
    // Only a set-up step gets here: the script's own failures were reported
    // where they happened. A memory error's message is preallocated.
    const char* message = lua_tostring(state, -1);
    PrintLauncherError(message != nullptr ? message : "unknown Lua error");
    lua_settop(state, -2);
    return false;
  }
  const bool ran = lua_toboolean(state, -1);
  lua_settop(state, -2);
  return ran;
}

int RunLauncher() {
  SetFailureAudience(FailureAudience{});
  // Expected failures are results; this only catches the unexpected (memory,
  // the asset lock), after the guards have torn down what was set up.
  try {
    return RunSequence();
  } catch (const std::exception& error) {
    // No allocation here: the exception may be exhausted memory. The line
    // goes where every failure line goes, the dialog included.
    char message[1024];
    std::snprintf(message, sizeof message, "unexpected failure: %s", error.what());
    PrintLauncherError(message);
    return 1;
  }
}

}  // namespace zr::launcher_app
