// Read-only views of the asset registry for tests, which need to see what the
// public operations cannot show: the entries themselves and which container
// each one shares. Not for use outside tests.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "archives/container.h"
#include "assets/registry_internal.h"

namespace zr {

class RegistryTestHelper final {
 public:
  struct FolderView {
    FolderMountKind kind = FolderMountKind::kDirectory;
    std::string key;
    std::string path;
    std::string prefix;
    std::shared_ptr<AssetContainer> container;
  };
  struct ArchiveView {
    std::string path;
    std::shared_ptr<AssetContainer> container;
  };

  // Copies of the lists, front first, taken under the asset-system lock.
  static std::vector<FolderView> Folders();
  static std::vector<ArchiveView> Archives();
  // Whether the calling thread holds the asset-system lock now.
  static bool LockHeldHere();
  // Mounts `container` as an archive source under `path`, as MountArchive
  // would mount the archive it was opened from.
  static void MountContainer(const std::string& path, std::shared_ptr<AssetContainer> container);
  // How many times the calling thread has taken the asset-system lock so far.
  static std::uint64_t LockCount();
  // Opens beyond `limit` live handles fail as when the table is full;
  // HandleTable<AssetRecord>::kMaxSlots restores the real limit.
  static void SetHandleLimit(std::uint64_t limit);
  // Number of asset handles currently open.
  static std::uint64_t OpenHandleCount();
};

}  // namespace zr
