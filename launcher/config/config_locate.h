// Finding the launch configuration among the mounted assets, and how a found
// asset is shown to people.
#pragma once

#include <string>

#include "launcher/config/mounted_assets.h"

namespace zr::launcher_app {

// Tries bootstrap.json, launcher.json and, unless the source is a folder,
// data/bootstrap.json and data/launcher.json. On success sets `config_asset`
// and `text`; on failure sets `error` only: not found (with a hint when one
// top-level folder holds the configuration), or found but unreadable
// ("failed to read configuration file: <path>: <reason>").
bool LocateLauncherConfig(const MountedAssets& mounted, std::string& config_asset, std::string& text,
                          std::string& error);

// How a found asset is shown to people and scripts: the data-folder file path
// when it exists on disk, else "<data package>:<name>", else the name.
std::string MountedAssetPath(const MountedAssets& mounted, const std::string& name);

}  // namespace zr::launcher_app
