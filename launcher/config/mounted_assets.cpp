// Names of the data-source kinds, as scripts and arguments see them.
#include "launcher/config/mounted_assets.h"

namespace zr::launcher_app {

const char* AssetsSourceName(AssetsSource source) {
  switch (source) {
    case AssetsSource::Folder:
      return "folder";
    case AssetsSource::Zip:
      return "zip";
    case AssetsSource::Legacy:
      return "legacy";
    default:
      return "none";
  }
}

}  // namespace zr::launcher_app
