// The record of the data source a launch mounted, read by the configuration
// code and by the launcher.
#pragma once

#include <string>

namespace zr::launcher_app {

enum class AssetsSource : int {
  None = 0,
  Folder = 1,
  Zip = 2,
  Legacy = 3,
};

// "folder", "zip", "legacy"; "none" for every other value. Static text.
const char* AssetsSourceName(AssetsSource source);

struct MountedAssets {
  AssetsSource source = AssetsSource::None;
  std::string working_dir;
  std::string data_dir;      // "" unless source is Folder
  std::string data_package;  // "" unless an archive was mounted
};

}  // namespace zr::launcher_app
