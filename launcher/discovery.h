// Finding the application's data and mounting it.
#pragma once

#include <string>

#include "launcher/config/mounted_assets.h"

namespace zr::launcher_app {

// Where DiscoverApplicationData found the application (or, when it failed,
// the data it could not use).
enum class DataPlace {
  kNowhere,           // nothing found anywhere
  kInsideExecutable,  // a ZIP archive appended to the running program
  kExecutableFolder,  // the program's folder, also when it is the working directory
  kWorkingDirectory,  // a working directory that is not the program's folder
};

// Whether the application came with the program rather than from wherever it
// was started: its modules never come from the working directory, and its
// failures are shown to a player who has no terminal.
inline bool ShippedWithProgram(DataPlace place) {
  return place == DataPlace::kInsideExecutable || place == DataPlace::kExecutableFolder;
}

// Where a launch finds its data, in this order: a ZIP archive appended to
// the executable at `executable_path` (source Zip, `data_package` the
// executable's path); the executable's folder, when it is not the working
// directory and holds any of the names DiscoverDataSource looks for; the
// working directory. A player's own data/ or data.zip in the folder a
// shortcut starts in never shadows the shipped game. Data found but
// unusable ends the search: the author meant that one. The folder where the
// data was found (the executable's for an appended archive) is
// `mounted.working_dir`: it stands for the working directory in everything
// the launch derives from it. Warns when data/ is used with an archive
// beside it, and when the executable's folder is used while the working
// directory holds data too. `place` is written on every return. On false,
// nothing is mounted and `failure` holds the launcher's line for it.
bool DiscoverApplicationData(const std::string& working_dir, const std::string& executable_path,
                             MountedAssets& mounted, std::string& failure, DataPlace& place);

// In `folder` (the working directory, or the executable's folder standing
// for it): data/ first, then data.zip, data.gsa, data.nac. The kind of an
// archive comes from its first four bytes. `mounted.working_dir` is set to
// `folder` even when nothing is found. A candidate archive that is not a regular file
// is never opened (a pipe would block). On false, `*unusable` (when given)
// receives each candidate archive that exists but could not be mounted, in
// the order tried: "data.zip: <reason>; data.gsa: <reason>", or "" when none
// exists.
bool DiscoverDataSource(const std::string& folder, MountedAssets& mounted, std::string* unusable = nullptr);

// For a data/ folder that was mounted although an archive lies beside it:
// "; data.zip lies beside the data/ folder, which is used first: remove or
// rename data/" naming the first such archive; "" otherwise.
std::string ShadowedArchiveHint(const MountedAssets& mounted);

// Clears the assets-folder resolver, then unmounts what discovery mounted.
void UnmountAssets(const MountedAssets& mounted);

}  // namespace zr::launcher_app
