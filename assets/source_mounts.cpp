// Mounting and unmounting the sources searched ahead of the data: the third
// list of the registry.
#include "assets/source_mounts.h"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string_view>
#include <utility>

#include "archives/archive_cache.h"
#include "archives/byte_source.h"
#include "archives/container.h"
#include "assets/registry_internal.h"
#include "foundation/platform.h"

namespace zr {
namespace {

// ENOTDIR is the answer when a file stands where the path needs a folder, as in notes.txt/inside.
// Nothing can be at such a path, so MountSource reports it as kNotFound, like a plain ENOENT.
bool MeansAbsent(int error_number) { return error_number == ENOENT || error_number == ENOTDIR; }

// A path that cannot be asked about counts as a different object, so a mount whose file has since
// gone never makes a new one a duplicate.
bool SameObject(const std::string& path, const platform::FileIdentity& identity) {
  platform::FileIdentity other;
  int ignored = 0;
  return platform::QueryFileIdentity(path, other, ignored) && other == identity;
}

// Whether any source of any list is the object `identity` names. The other
// lists keep no identities: their few paths are asked again, which only a
// mount pays for.
bool IsMounted(const AssetRegistry& registry, const platform::FileIdentity& identity) {
  for (const SourceMount& mount : registry.sources) {
    if (mount.identity == identity) return true;
  }
  for (const ArchiveMount& mount : registry.archives) {
    if (SameObject(mount.path, identity)) return true;
  }
  for (const FolderMount& mount : registry.folders) {
    // Only a folder that is a directory on disk is compared here; for other kinds the path is not
    // asked about.
    if (mount.kind == FolderMountKind::kDirectory && SameObject(mount.path, identity)) return true;
  }
  return false;
}

// The name every file of the archive is looked up by, hashed for the filter.
std::vector<std::uint64_t> NameHashes(const AssetContainer& container, const std::string& at) {
  std::vector<std::uint64_t> hashes;
  // One buffer serves all entries: the prefix stays and the name after it is replaced. With `at`
  // "mods/c" the prefix is 7 characters, and entry dir0/c0.lua is hashed as mods/c/dir0/c0.lua,
  // the name a look-up asks for.
  std::string key = at.empty() ? std::string() : at + "/";
  const std::size_t prefix = key.size();
  container.ForEachEntry([&](std::string_view name, bool directory) {
    // Directories get no hash, so the filter answers for files only.
    if (directory) return;
    if (prefix == 0) {
      hashes.push_back(HashSourceName(name));
      return;
    }
    key.resize(prefix);
    key.append(name);
    hashes.push_back(HashSourceName(key));
  });
  return hashes;
}

// The pointers lead into the registry's own list, so use them under the lock and before a source
// is erased. Folders are left out because the filter knows nothing of their names.
std::vector<const std::vector<std::uint64_t>*> EveryArchiveSource(const AssetRegistry& registry) {
  std::vector<const std::vector<std::uint64_t>*> all;
  for (const SourceMount& mount : registry.sources) {
    if (mount.container != nullptr) all.push_back(&mount.name_hashes);
  }
  return all;
}

SourceKind KindOf(ArchiveKind kind) { return kind == ArchiveKind::kLegacy ? SourceKind::kLegacy : SourceKind::kZip; }

}  // namespace

// kFolder leaves the switch for the last return, which also covers a value outside the enum.
const char* SourceKindName(SourceKind kind) {
  switch (kind) {
    case SourceKind::kZip:
      return "zip";
    case SourceKind::kLegacy:
      return "legacy";
    case SourceKind::kFolder:
      break;
  }
  return "folder";
}

namespace {

// Adds `mount` (path, identity and what to read set) unless it is a duplicate.
SourceMountResult Insert(SourceMount mount, const SourceOptions& options) {
  mount.at = options.at;
  mount.text_only = options.text_only;
  mount.joins_plainly = PathJoinsPlainly(mount.path);
  // Walking the names of a large archive takes time, so it is done before the lock is taken.
  // NameHashes needs `at`, which must be set by now.
  if (mount.container != nullptr) {
    mount.kind = KindOf(mount.container->kind);
    mount.name_hashes = NameHashes(*mount.container, mount.at);
    mount.shares = ContainerShares(mount.container);
  }
  LockedRegistry registry;
  // The check and the insertion share one lock; otherwise two threads mounting the same file could
  // both pass the check.
  if (IsMounted(*registry, mount.identity)) return SourceMountResult::kDuplicate;
  registry->sources.push_front(std::move(mount));
  const SourceMount& added = registry->sources.front();
  // The filter learns the names under the same lock that lists the source, so no look-up finds the
  // archive listed but its names denied. The full list goes along in case the filter must be
  // refilled, and it already includes the new source.
  if (added.container != nullptr) registry->source_filter.Add(added.name_hashes, EveryArchiveSource(*registry));
  return SourceMountResult::kMounted;
}

// Unlike MountSource, the callers of this turn a missing path into kFailed, with the system's text
// in `error`.
bool Identify(const std::string& path, SourceMount& mount, std::string& error) {
  int error_number = 0;
  if (platform::QueryFileIdentity(path, mount.identity, error_number)) return true;
  error = platform::ErrorText(error_number);
  return false;
}

}  // namespace

SourceMountResult MountOpenedFolder(const std::string& path, platform::Folder folder, const SourceOptions& options,
                                    std::string& error) {
  SourceMount mount;
  if (!Identify(path, mount, error)) return SourceMountResult::kFailed;
  mount.path = path;
  // Only the identity came from `path`; the source itself keeps the folder that was already open.
  mount.root = std::make_shared<const platform::Folder>(std::move(folder));
  return Insert(std::move(mount), options);
}

SourceMountResult MountOpenedArchive(const std::string& path, platform::File file, std::uint64_t size,
                                     const SourceOptions& options, std::string& error) {
  SourceMount mount;
  if (!Identify(path, mount, error)) return SourceMountResult::kFailed;
  mount.path = path;
  ArchiveKind kind = ArchiveKind::kUnrecognised;
  mount.container = OpenArchiveSource(MakeFileSource(std::move(file), size), path, error, &kind);
  // The registry has not been touched yet, so a failed open leaves nothing to undo.
  if (mount.container == nullptr) return SourceMountResult::kFailed;
  return Insert(std::move(mount), options);
}

SourceMountResult MountSource(const std::string& path, const SourceOptions& options, std::string& error) {
  SourceMount mount;
  int error_number = 0;
  const platform::FileStatus status = platform::QueryFileStatus(path);
  if (status.type == platform::ObjectType::kMissing ||
      !platform::QueryFileIdentity(path, mount.identity, error_number)) {
    // The identity is not asked for when the status is already kMissing, so error_number is still
    // 0 then and the cause must come from the status.
    const int cause = status.type == platform::ObjectType::kMissing ? status.error_number : error_number;
    if (MeansAbsent(cause)) return SourceMountResult::kNotFound;
    error = platform::ErrorText(cause);
    return SourceMountResult::kFailed;
  }
  // A pipe or a device is never opened: reading one could block every look-up.
  if (status.type == platform::ObjectType::kOther) {
    error = "not a folder or an archive";
    return SourceMountResult::kFailed;
  }
  // A duplicate is told before its archive is read; Insert asks again, since
  // another mount may come in between.
  if (IsMounted(*SharedRegistry(), mount.identity)) return SourceMountResult::kDuplicate;
  mount.path = path;
  // A folder keeps a null container, which is how the rest of this code tells it from an archive.
  // No registry lock is held while the archive is opened.
  if (status.type == platform::ObjectType::kFile) {
    ArchiveKind kind = ArchiveKind::kUnrecognised;
    if (!OpenArchive(path, mount.container, error, &kind)) return SourceMountResult::kFailed;
  }
  return Insert(std::move(mount), options);
}

bool UnmountSource(const std::string& path) {
  platform::FileIdentity identity;
  int ignored = 0;
  // This may fail when the file has been deleted; the source can then still be unmounted by its
  // exact path.
  const bool identified = platform::QueryFileIdentity(path, identity, ignored);
  std::shared_ptr<AssetContainer> released;  // the archive closes after the lock is released
  LockedRegistry registry;
  auto& sources = registry->sources;
  // The whole list is searched by spelling before identity is tried, so an exact path wins over
  // another source that is the same object.
  auto found = std::find_if(sources.begin(), sources.end(), [&](const SourceMount& m) { return m.path == path; });
  if (found == sources.end() && identified) {
    found = std::find_if(sources.begin(), sources.end(), [&](const SourceMount& m) { return m.identity == identity; });
  }
  if (found == sources.end()) return false;
  released = std::move(found->container);
  // Noted before the erase, which invalidates `found`.
  const bool archive = released != nullptr;
  sources.erase(found);
  // Two names can share a bit, so bits cannot be cleared for one source; the filter is refilled
  // from those left.
  if (archive) registry->source_filter.Rebuild(EveryArchiveSource(*registry));
  return true;
}

void UnmountAllSources() {
  // Declared before the lock and so destroyed after it: the archives close with the registry free
  // again.
  std::deque<SourceMount> released;
  LockedRegistry registry;
  released.swap(registry->sources);
  // With no sources the filter drops its words, and MayHold then denies any name.
  registry->source_filter.Rebuild({});
}

std::vector<MountedSource> ListMountedSources() {
  const SharedRegistry registry;
  std::vector<MountedSource> list;
  list.reserve(registry->sources.size());
  for (const SourceMount& mount : registry->sources) {
    // Copies, so the caller keeps nothing that points into the registry once the lock is gone.
    list.push_back(MountedSource{mount.path, mount.kind, mount.at, mount.text_only});
  }
  return list;
}

}  // namespace zr
