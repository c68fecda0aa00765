// The asset source registry: the lock, the folder and archive lists, and the
// operations that mount and unmount sources.
#include "assets/registry.h"

#include <algorithm>
#include <system_error>
#include <utility>

#include "archives/byte_source.h"
#include "archives/archive_cache.h"
#include "archives/container.h"
#include "assets/registry_internal.h"
#include "assets/registry_test_helper.h"
#include "foundation/file.h"
#include "foundation/format.h"
#include "foundation/log.h"
#include "foundation/path.h"

namespace zr {

namespace {

// Built on first use, so that code running before main (or another file's
// static initialiser) never meets an unconstructed registry.
AssetRegistry& TheRegistry() {
  static AssetRegistry registry;
  return registry;
}

// The lock is not recursive (a nested shared lock would wait for ever behind
// a waiting writer); this flag lets a nested call on the same thread fail
// cleanly instead.
thread_local bool t_holds_asset_lock = false;

// How often this thread took the lock, for tests that count round trips. Per
// thread, so that readers on several threads write no shared counter.
thread_local std::uint64_t t_lock_count = 0;

void RefuseNestedLock() {
  if (t_holds_asset_lock) {
    throw std::system_error(std::make_error_code(std::errc::resource_deadlock_would_occur),
                            "asset-system call made while holding the asset-system lock");
  }
}

void NoteLockTaken() {
  t_holds_asset_lock = true;
  ++t_lock_count;
}

}  // namespace

LockedRegistry::LockedRegistry() : registry_(TheRegistry()) {
  RefuseNestedLock();
  registry_.lock.lock();
  NoteLockTaken();
}

LockedRegistry::~LockedRegistry() {
  t_holds_asset_lock = false;
  registry_.lock.unlock();
}

SharedRegistry::SharedRegistry() : registry_(TheRegistry()) {
  RefuseNestedLock();
  registry_.lock.lock_shared();
  NoteLockTaken();
}

SharedRegistry::~SharedRegistry() {
  t_holds_asset_lock = false;
  registry_.lock.unlock_shared();
}

bool HasFolderKey(const AssetRegistry& registry, const std::string& key) {
  return std::any_of(registry.folders.begin(), registry.folders.end(),
                     [&](const FolderMount& mount) { return mount.key == key; });
}

bool MountAssetsFolder(const char* path) {
  if (path == nullptr) return false;
  LockedRegistry registry;
  std::string key(path);
  if (HasFolderKey(*registry, key)) return false;
  // An existing directory always wins: the resolver is only for folders that
  // are not on disk. Without one the folder is not looked at here (a launch
  // has just looked).
  if (registry->resolver && !IsDirectory(path)) {
    switch (MountArchiveBackedFolder(*registry, key)) {
      case FolderBranch::kMounted:
        return true;
      case FolderBranch::kRefused:
        return false;
      case FolderBranch::kDeclined:
        break;
    }
  }
  // A missing directory is still mounted: it finds assets once it is created.
  FolderMount mount;
  mount.kind = FolderMountKind::kDirectory;
  mount.key = key;
  mount.path = std::move(key);
  mount.joins_plainly = PathJoinsPlainly(mount.path);
  registry->folders.push_front(std::move(mount));
  return true;
}

void UnmountAssetsFolder(const char* path) {
  if (path == nullptr) return;
  LockedRegistry registry;
  const std::string as_passed(path);
  std::string key = NormalizePath(as_passed);
  ResolveUnmountKey(*registry, as_passed, key);
  std::erase_if(registry->folders, [&](const FolderMount& mount) {
    return mount.kind == FolderMountKind::kDirectory ? mount.path == as_passed : mount.key == key;
  });
}

bool MountArchive(const char* path, ArchiveMountReport* report) {
  ArchiveMountReport ignored;
  ArchiveMountReport& out = report != nullptr ? *report : ignored;
  out = ArchiveMountReport{};
  if (path == nullptr) return false;
  LockedRegistry registry;
  std::string archive_path(path);
  for (const ArchiveMount& mount : registry->archives) {
    if (mount.path == archive_path) {
      out.kind = mount.container->kind;
      return false;
    }
  }
  std::shared_ptr<AssetContainer> container;
  std::string error;
  if (!OpenArchive(archive_path, container, error, &out.kind)) {
    Warn(Format("Failed to mount %1 archive '%2': %3")
             .Arg(ArchiveKindName(out.kind))
             .Arg(archive_path)
             .Arg(error)
             .text);
    out.error.text = std::move(error);
    return false;
  }
  registry->archives.push_front(ArchiveMount{std::move(archive_path), std::move(container)});
  return true;
}

AppendedArchive MountAppendedArchive(const char* path, ArchiveMountReport* report) {
  ArchiveMountReport ignored;
  ArchiveMountReport& out = report != nullptr ? *report : ignored;
  out = ArchiveMountReport{};
  if (path == nullptr) return AppendedArchive::kAbsent;
  std::string archive_path(path);
  // Opened before the lock is taken: it needs none, and it reads the file.
  // A program that may be run but not read (mode 0111) holds nothing that
  // could be read as an application.
  std::string cause;
  std::unique_ptr<ByteSource> source = OpenFileSource(archive_path, cause);
  if (!source) return AppendedArchive::kAbsent;
  std::shared_ptr<AssetContainer> container;
  std::string error;
  const AppendedArchive found = OpenAppendedArchiveSource(std::move(source), archive_path, container, error);
  if (found == AppendedArchive::kAbsent) return found;
  out.kind = ArchiveKind::kZip;
  if (found == AppendedArchive::kFailed) {
    Warn(Format("Failed to mount %1 archive '%2': %3").Arg(ArchiveKindName(out.kind)).Arg(archive_path).Arg(error).text);
    out.error.text = std::move(error);
    return found;
  }
  LockedRegistry registry;
  for (const ArchiveMount& mount : registry->archives) {
    if (mount.path == archive_path) return AppendedArchive::kFailed;
  }
  registry->archives.push_front(ArchiveMount{std::move(archive_path), std::move(container)});
  return found;
}

void UnmountArchive(const char* path) {
  if (path == nullptr) return;
  LockedRegistry registry;
  const std::string archive_path(path);
  std::erase_if(registry->archives,
                [&](const ArchiveMount& mount) { return mount.path == archive_path; });
}

std::vector<RegistryTestHelper::FolderView> RegistryTestHelper::Folders() {
  LockedRegistry registry;
  std::vector<FolderView> views;
  for (const FolderMount& mount : registry->folders) {
    views.push_back(FolderView{mount.kind, mount.key, mount.path, mount.prefix, mount.container});
  }
  return views;
}

std::vector<RegistryTestHelper::ArchiveView> RegistryTestHelper::Archives() {
  LockedRegistry registry;
  std::vector<ArchiveView> views;
  for (const ArchiveMount& mount : registry->archives) {
    views.push_back(ArchiveView{mount.path, mount.container});
  }
  return views;
}

bool RegistryTestHelper::LockHeldHere() { return t_holds_asset_lock; }

void RegistryTestHelper::MountContainer(const std::string& path, std::shared_ptr<AssetContainer> container) {
  LockedRegistry registry;
  registry->archives.push_front(ArchiveMount{path, std::move(container)});
}

std::uint64_t RegistryTestHelper::LockCount() { return t_lock_count; }

void RegistryTestHelper::SetHandleLimit(std::uint64_t limit) {
  LockedRegistry registry;
  registry->handle_limit = limit;
}

std::uint64_t RegistryTestHelper::OpenHandleCount() {
  LockedRegistry registry;
  return registry->handles.live_count();
}

}  // namespace zr
