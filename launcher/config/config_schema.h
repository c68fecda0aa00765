// The launch configuration: a small fixed JSON schema validated into
// LauncherConfig, and the archive root inferred from where it was found.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "launcher/config/mounted_assets.h"

namespace zr::launcher_app {

// Which chunks a source may hand to Lua's loader: "any" takes precompiled
// bytecode too, "text" only source text.
enum class ChunkMode { Any, Text };

// Where a mount's relative path starts: the folder where the data was found,
// or the save folder.
enum class MountBase { App, Save };

// One element of "assets.mounts".
struct MountSpec {
  std::string path;                  // as written, never empty; its last component may hold * and ?
  MountBase base = MountBase::App;
  std::string at;                    // normal form of an asset-name prefix; "" is the top
  bool optional = false;             // a missing path is no failure
  ChunkMode chunks = ChunkMode::Any;  // "text" by default for base "save"
};

// The "save" section. Without an identity the application has no save folder.
struct SaveConfig {
  std::optional<std::string> identity;  // a portable folder name when set
  bool portable = false;
};

struct LauncherConfig {
  std::string entry;
  std::vector<std::string> args;
  std::string logical_data_path = "data";  // normal form, never empty
  std::string archive_root;                // normal form; "" is the archive's top
  bool pass_mode_argument = false;
  bool hidpi = true;
  std::vector<MountSpec> mounts;       // in list order
  bool failure_dialog = true;          // "runtime.failure_dialog"
  ChunkMode chunks = ChunkMode::Any;   // "runtime.chunks": Text makes every source text-only
  SaveConfig save;
};

// The longest save identity, in bytes.
constexpr std::size_t kMaxSaveIdentityBytes = 100;

// `config` must hold the defaults. On false `error` holds the first violation
// and `config` may be partly filled. `config_path` is used only in messages.
bool ParseLauncherConfig(const std::string& text, const std::string& config_path, LauncherConfig& config,
                         std::string& error);

// For an archive source with no archive root configured, the root becomes the
// folder of the configuration asset (data/launcher.json gives "data").
bool InferArchiveRoot(const MountedAssets& mounted, const std::string& config_asset,
                      const std::string& config_path, LauncherConfig& config, std::string& error);

}  // namespace zr::launcher_app
