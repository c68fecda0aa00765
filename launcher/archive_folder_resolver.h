// The launcher's assets-folder resolver: maps folders under the logical data
// folder into the mounted data archive, under the archive root.
#pragma once

#include <string>

#include "assets/registry.h"
#include "launcher/config/config_schema.h"
#include "launcher/config/mounted_assets.h"

namespace zr::launcher_app {

// Installs the resolver for an archive source, clears the hook otherwise.
// Always returns true.
bool InstallArchiveFolderResolver(const MountedAssets& mounted, const LauncherConfig& config);

// The resolver that InstallArchiveFolderResolver installs, holding copies of
// its four strings. It claims a folder (relative to `working_dir`, or
// absolute inside it) that is `logical_data_path` or lies below it, with the
// folder's relative form as key and the rest placed under `archive_root` as
// prefix. It calls path functions only, so it is safe under the asset lock.
AssetsFolderResolver MakeArchiveFolderResolver(const std::string& working_dir, const std::string& data_package,
                                               const std::string& logical_data_path,
                                               const std::string& archive_root);

}  // namespace zr::launcher_app
