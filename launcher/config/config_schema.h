// The launch configuration: a small fixed JSON schema validated into
// LauncherConfig, and the archive root inferred from where it was found.
#pragma once

#include <string>
#include <vector>

#include "launcher/config/mounted_assets.h"

namespace zr::launcher_app {

struct LauncherConfig {
  std::string entry;
  std::vector<std::string> args;
  std::string logical_data_path = "data";  // normal form, never empty
  std::string archive_root;                // normal form; "" is the archive's top
  bool pass_mode_argument = false;
  bool hidpi = true;
};

// `config` must hold the defaults. On false `error` holds the first violation
// and `config` may be partly filled. `config_path` is used only in messages.
bool ParseLauncherConfig(const std::string& text, const std::string& config_path, LauncherConfig& config,
                         std::string& error);

// For an archive source with no archive root configured, the root becomes the
// folder of the configuration asset (data/launcher.json gives "data").
bool InferArchiveRoot(const MountedAssets& mounted, const std::string& config_asset,
                      const std::string& config_path, LauncherConfig& config, std::string& error);

}  // namespace zr::launcher_app
