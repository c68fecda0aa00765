// The launcher's assets-folder resolver: maps folders under the logical data
// folder into the mounted data archive, under the archive root.
#pragma once

#include "launcher/config/config_schema.h"
#include "launcher/config/mounted_assets.h"

namespace zr::launcher_app {

// Installs the resolver for an archive source, clears the hook otherwise.
// Always returns true.
bool InstallArchiveFolderResolver(const MountedAssets& mounted, const LauncherConfig& config);

}  // namespace zr::launcher_app
