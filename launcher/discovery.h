// Finding the application's data and mounting it.
#pragma once

#include <string>

#include "launcher/config/mounted_assets.h"

namespace zr::launcher_app {

// Where a launch finds its data: a ZIP archive appended to the executable at
// `executable_path` (source Zip, `data_package` the executable's path), the
// working directory, then the executable's folder when that is another
// folder and the working directory holds none of the names
// DiscoverDataSource looks for. An appended archive that cannot be mounted
// ends the search. The folder where the data was found (the executable's for
// an appended archive) is `mounted.working_dir`: it stands for the working
// directory in everything the launch derives from it. On false, nothing is
// mounted and `failure` holds the launcher's line for it.
bool DiscoverApplicationData(const std::string& working_dir, const std::string& executable_path,
                             MountedAssets& mounted, std::string& failure);

// In one folder: data/ first, then data.zip, data.gsa, data.nac. The kind of
// an archive comes from its first four bytes. `mounted.working_dir` is set
// even when nothing is found. A candidate archive that is not a regular file
// is never opened (a pipe would block). On false, `*unusable` (when given)
// receives each candidate archive that exists but could not be mounted, in
// the order tried: "data.zip: <reason>; data.gsa: <reason>", or "" when none
// exists.
bool DiscoverDataSource(const std::string& working_dir, MountedAssets& mounted, std::string* unusable = nullptr);

// For a data/ folder that was mounted although an archive lies beside it:
// "; data.zip lies beside the data/ folder, which is used first: remove or
// rename data/" naming the first such archive; "" otherwise.
std::string ShadowedArchiveHint(const MountedAssets& mounted);

// Clears the assets-folder resolver, then unmounts what discovery mounted.
void UnmountAssets(const MountedAssets& mounted);

}  // namespace zr::launcher_app
