// Finding the application's data in the working directory, mounting it, and
// undoing the mount.
#include "launcher/discovery.h"

#include "archives/container.h"
#include "assets/registry.h"
#include "foundation/file.h"
#include "foundation/log.h"
#include "foundation/path.h"
#include "foundation/platform.h"

namespace zr::launcher_app {
namespace {

constexpr const char* kArchiveNames[] = {"data.zip", "data.gsa", "data.nac"};

AssetsSource SourceForKind(ArchiveKind kind) {
  switch (kind) {
    case ArchiveKind::kZip:
      return AssetsSource::Zip;
    case ArchiveKind::kLegacy:
      return AssetsSource::Legacy;
    default:
      return AssetsSource::None;
  }
}

// The kind comes from the content, never the file name. Runs after the mount
// succeeded, so a failure here means the file changed in between: None.
AssetsSource SniffArchiveSource(const std::string& path) {
  std::string ignored;
  return SourceForKind(RecogniseArchive(path, ignored));
}

}  // namespace

bool DiscoverDataSource(const std::string& working_dir, MountedAssets& mounted, std::string* unusable) {
  mounted.working_dir = working_dir;

  const std::string folder = JoinPathParts(working_dir, "data");
  if (IsDirectory(folder.c_str()) && MountAssetsFolder(folder.c_str())) {
    mounted.source = AssetsSource::Folder;
    mounted.data_dir = folder;
    return true;
  }

  std::string failures;
  for (const char* name : kArchiveNames) {
    const std::string path = JoinPathParts(working_dir, name);
    const platform::ObjectType type = platform::QueryFileStatus(path).type;
    if (type == platform::ObjectType::kMissing) continue;
    std::string reason = "not a regular file";
    if (type == platform::ObjectType::kFile) {
      // The asset system logs why a mount fails; the reason goes on to the
      // launcher's own line.
      WarningCapture capture;
      if (MountArchive(path.c_str())) {
        mounted.source = SniffArchiveSource(path);
        mounted.data_package = path;
        return true;
      }
      reason = capture.Reason();
    }
    if (!failures.empty()) failures += "; ";
    failures.append(name).append(": ").append(reason);
  }
  if (unusable != nullptr) *unusable = std::move(failures);
  return false;
}

void UnmountAssets(const MountedAssets& mounted) {
  ClearAssetsFolderResolver();
  if (!mounted.data_dir.empty()) UnmountAssetsFolder(mounted.data_dir.c_str());
  if (!mounted.data_package.empty()) UnmountArchive(mounted.data_package.c_str());
}

}  // namespace zr::launcher_app
