// Finding the application's data in the working directory and mounting it.
#pragma once

#include <string>

#include "launcher/config/mounted_assets.h"

namespace zr::launcher_app {

// The data/ folder first, then data.zip, data.gsa, data.nac. The kind of an
// archive comes from its first four bytes. `mounted.working_dir` is set even
// when nothing is found.
bool DiscoverDataSource(const std::string& working_dir, MountedAssets& mounted);

// Clears the assets-folder resolver, then unmounts what discovery mounted.
void UnmountAssets(const MountedAssets& mounted);

}  // namespace zr::launcher_app
