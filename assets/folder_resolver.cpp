// The assets-folder resolver hook and the archive-backed folders it produces:
// a folder path that is not on disk, mapped to a directory inside an archive.
#include "assets/registry.h"

#include <memory>
#include <utility>

#include "archives/archive_cache.h"
#include "archives/container.h"
#include "archives/entry_name.h"
#include "assets/registry_internal.h"
#include "foundation/format.h"
#include "foundation/log.h"

namespace zr {
namespace {

// The container of an archive source mounted under `path`, or null. An
// archive appended to the program is reachable only so: opening the file
// finds the program, not an archive.
std::shared_ptr<AssetContainer> MountedArchiveContainer(const AssetRegistry& registry, const std::string& path) {
  for (const ArchiveMount& mount : registry.archives) {
    if (mount.path == path) return mount.container;
  }
  return nullptr;
}

}  // namespace

void SetAssetsFolderResolver(AssetsFolderResolver resolver) {
  LockedRegistry registry;
  // The previous resolver is destroyed here, under the lock, so no mount can
  // be running it at the same time.
  registry->resolver = std::move(resolver);
}

void ClearAssetsFolderResolver() {
  LockedRegistry registry;
  registry->resolver = nullptr;
}

FolderBranch MountArchiveBackedFolder(AssetRegistry& registry, const std::string& path) {
  AssetsFolderResolution resolution;
  const bool claimed = registry.resolver(path, resolution);
  if (!claimed || resolution.folder.empty() || resolution.archive.empty()) {
    return FolderBranch::kDeclined;
  }
  // Several requested paths may resolve to one key; the first mount keeps it.
  if (HasFolderKey(registry, resolution.folder)) return FolderBranch::kRefused;

  std::string prefix;
  if (!NormalizeAssetName(resolution.prefix, prefix)) {
    Warn(Format("Failed to mount archive-backed assets folder '%1': invalid archive prefix '%2'")
             .Arg(path)
             .Arg(resolution.prefix)
             .text);
    return FolderBranch::kRefused;
  }

  ArchiveKind kind = ArchiveKind::kUnrecognised;
  std::shared_ptr<AssetContainer> container = MountedArchiveContainer(registry, resolution.archive);
  std::string error;
  if (container == nullptr && !OpenArchive(resolution.archive, container, error, &kind)) {
    Warn(Format("Failed to mount %1 archive '%2' for assets folder '%3': %4")
             .Arg(ArchiveKindName(kind))
             .Arg(resolution.archive)
             .Arg(path)
             .Arg(error)
             .text);
    return FolderBranch::kRefused;
  }

  FolderMount mount;
  mount.kind = FolderMountKind::kArchiveBacked;
  mount.key = std::move(resolution.folder);
  mount.prefix = std::move(prefix);
  mount.container = std::move(container);
  mount.shares = ContainerShares(mount.container);
  registry.folders.push_front(std::move(mount));
  return FolderBranch::kMounted;
}

void ResolveUnmountKey(AssetRegistry& registry, const std::string& path, std::string& key) {
  if (!registry.resolver) return;
  AssetsFolderResolution resolution;
  if (registry.resolver(path, resolution) && !resolution.folder.empty()) {
    key = std::move(resolution.folder);
  }
}

}  // namespace zr
