// The launcher's assets-folder resolver. While the data comes from an
// archive, the application's data folder exists only inside it: folders
// asked for under that name are mapped into the archive.
#include "launcher/archive_folder_resolver.h"

#include <utility>

#include "foundation/path.h"
#include "launcher/config/relative_path.h"

namespace zr::launcher_app {
namespace {

struct ResolverPaths {
  std::string working_dir;
  std::string data_package;
  std::string logical_data_path;  // normal form, never empty
  std::string archive_root;       // normal form, possibly ""
};

// What is left of `relative` after the logical data folder, compared by
// whole components and case-sensitively: "data2" and "Data" are not "data".
bool RemainderBelow(const std::string& relative, const std::string& folder, std::string& remainder) {
  if (!BeginsWithComponents(relative, folder)) return false;
  remainder = relative.size() == folder.size() ? std::string() : relative.substr(folder.size() + 1);
  return true;
}

bool Resolve(const ResolverPaths& paths, const std::string& requested, AssetsFolderResolution& resolution) {
  std::string relative;
  if (!MakeRelativeToRoot(requested, paths.working_dir, relative)) return false;
  std::string remainder;
  if (!RemainderBelow(relative, paths.logical_data_path, remainder)) return false;
  std::string prefix;
  if (!JoinUnderRoot(paths.archive_root, remainder, prefix)) return false;
  resolution.folder = std::move(relative);
  resolution.archive = paths.data_package;
  resolution.prefix = std::move(prefix);
  return true;
}

}  // namespace

AssetsFolderResolver MakeArchiveFolderResolver(const std::string& working_dir, const std::string& data_package,
                                               const std::string& logical_data_path,
                                               const std::string& archive_root) {
  ResolverPaths paths{working_dir, data_package, logical_data_path, archive_root};
  return [paths = std::move(paths)](const std::string& requested, AssetsFolderResolution& resolution) {
    return Resolve(paths, requested, resolution);
  };
}

bool InstallArchiveFolderResolver(const MountedAssets& mounted, const LauncherConfig& config) {
  if (mounted.source != AssetsSource::Folder && !mounted.data_package.empty()) {
    SetAssetsFolderResolver(MakeArchiveFolderResolver(mounted.working_dir, mounted.data_package,
                                                      config.logical_data_path, config.archive_root));
  } else {
    ClearAssetsFolderResolver();
  }
  return true;
}

}  // namespace zr::launcher_app
