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
// ("failed to read configuration file: <path>: <reason>"). `config_path`,
// when given, receives how the configuration is shown (MountedAssetPath).
bool LocateLauncherConfig(const MountedAssets& mounted, std::string& config_asset, std::string& text,
                          std::string& error, std::string* config_path = nullptr);

// How a found asset is shown to people and scripts: the data-folder file path
// when it exists on disk, else "<data package>:<name>", else the name.
std::string MountedAssetPath(const MountedAssets& mounted, const std::string& name);
// The same for an asset read from the file at `read_from` ("" for none, or an
// archive entry): that file is known to exist, so it is not looked up again.
std::string MountedAssetPath(const MountedAssets& mounted, const std::string& name, const std::string& read_from);

}  // namespace zr::launcher_app
