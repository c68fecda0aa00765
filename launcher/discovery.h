// Finding the application's data in the working directory and mounting it.
#pragma once

#include <string>

#include "launcher/config/mounted_assets.h"

namespace zr::launcher_app {

// The data/ folder first, then data.zip, data.gsa, data.nac. The kind of an
// archive comes from its first four bytes. `mounted.working_dir` is set even
// when nothing is found. A candidate archive that is not a regular file is
// never opened (a pipe would block). On false, `*unusable` (when given)
// receives each candidate archive that exists but could not be mounted, in
// the order tried: "data.zip: <reason>; data.gsa: <reason>", or "" when none
// exists.
bool DiscoverDataSource(const std::string& working_dir, MountedAssets& mounted, std::string* unusable = nullptr);

// Clears the assets-folder resolver, then unmounts what discovery mounted.
void UnmountAssets(const MountedAssets& mounted);

}  // namespace zr::launcher_app
