// The process-wide asset registry, its lock and the records it holds. Shared by
// the asset system's own files; the rest of the program uses registry.h and
// asset_read.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "archives/container.h"
#include "archives/reader.h"
#include "assets/asset_error.h"
#include "assets/container_shares.h"
#include "foundation/handle_table.h"
#include "foundation/platform.h"
#include "foundation/striped_shared_mutex.h"
#include "assets/registry.h"
#include "assets/source_filter.h"
#include "assets/source_mounts.h"

namespace zr {

enum class FolderMountKind : std::int32_t {
  kDirectory = 0,      // a directory on disk
  kArchiveBacked = 1,  // a directory inside an archive
};

struct FolderMount {
  FolderMountKind kind = FolderMountKind::kDirectory;
  std::string key;     // Directory: the path as passed; ArchiveBacked: the resolver's folder
  std::string path;    // Directory: equal to key; ArchiveBacked: ""
  std::string prefix;  // ArchiveBacked: normalised directory inside the archive, maybe ""
  std::shared_ptr<AssetContainer> container;  // ArchiveBacked only
  ContainerShares shares;                     // of container, for reads
  bool joins_plainly = false;  // Directory: PathJoinsPlainly(path), asked once when mounted
};

struct ArchiveMount {
  ArchiveMount(std::string p, std::shared_ptr<AssetContainer> c)
      : path(std::move(p)), container(std::move(c)), shares(container) {}
  std::string path;  // as passed to MountArchive
  std::shared_ptr<AssetContainer> container;
  ContainerShares shares;  // of container, for reads
};

// A source mounted over the data (MountSource): a folder on disk, or an
// archive.
struct SourceMount {
  std::string path;  // as passed
  SourceKind kind = SourceKind::kFolder;
  std::string at;    // normal asset-name prefix; "" for the top
  bool text_only = false;
  platform::FileIdentity identity;            // what makes a second mount of it a duplicate
  std::shared_ptr<AssetContainer> container;  // archives only
  ContainerShares shares;                     // of container, for reads
  std::vector<std::uint64_t> name_hashes;     // archives: HashSourceName of each file as looked up
  // A folder whose names are walked under it without following links; null
  // for a folder reached by its path.
  std::shared_ptr<const platform::Folder> root;
  bool joins_plainly = false;  // folders: PathJoinsPlainly(path), asked once when mounted
};

// One open asset. Its reader (a folder file's, or an archive entry's stream,
// which keeps its first failure) is used outside the asset-system lock, by
// one thread at a time under its own mutex; the handle table holds one share
// and each call in progress another, so a close while another thread reads
// ends the record only when that read is done. A record never refers to a
// mount, so unmounting leaves open handles alone.
struct OpenAsset {
  explicit OpenAsset(std::unique_ptr<Reader> r) : reader(std::move(r)) {}
  std::mutex mutex;
  const std::unique_ptr<Reader> reader;
};
using AssetRecord = std::shared_ptr<OpenAsset>;

// True when JoinPathParts(path, name) is exactly path + "/" + name: both
// non-empty, no backslash, no empty, "." or ".." component (path may begin
// with one slash), and no upper-case drive letter in front of path.
bool JoinsUnchanged(const std::string& path, std::string_view name);
// What JoinsUnchanged asks of the path alone: a normal name then joins
// unchanged. Folder sources ask it once, when mounted, not on every look-up.
bool PathJoinsPlainly(const std::string& path);

// A cache line, assumed: what the lock's words are kept apart from.
inline constexpr std::size_t kCacheLine = 64;

struct AssetRegistry {
  // Shared by the calls that only look (finds, listings, handle look-ups),
  // so that threads reading assets neither wait for each other nor write a
  // line that the others write; held alone by the calls that change what is
  // mounted or open. Apart from the lists, which every reader reads.
  alignas(kCacheLine) mutable StripedSharedMutex lock;
  alignas(kCacheLine) std::deque<FolderMount> folders;  // most recently mounted first
  std::deque<ArchiveMount> archives;  // most recently mounted first
  std::deque<SourceMount> sources;    // most recently mounted first; searched before both lists
  SourceNameFilter source_filter;     // over the archive sources' names
  AssetsFolderResolver resolver;      // empty until one is installed
  HandleTable<AssetRecord> handles;
  // Open handles beyond this fail as a full table does; lowered by tests.
  std::uint64_t handle_limit = HandleTable<AssetRecord>::kMaxSlots;
};

// The way to change the registry: holds the asset-system lock alone for its
// lifetime. Constructing one on a thread that already holds the lock (either
// way) throws std::system_error (resource_deadlock_would_occur) and changes
// nothing.
class LockedRegistry final {
 public:
  LockedRegistry();
  ~LockedRegistry();
  LockedRegistry(const LockedRegistry&) = delete;
  LockedRegistry& operator=(const LockedRegistry&) = delete;

  AssetRegistry& operator*() const { return registry_; }
  AssetRegistry* operator->() const { return &registry_; }

 private:
  AssetRegistry& registry_;
};

// The way to read the registry: holds the asset-system lock shared with other
// readers for its lifetime; nested use throws as LockedRegistry's does.
class SharedRegistry final {
 public:
  SharedRegistry();
  ~SharedRegistry();
  SharedRegistry(const SharedRegistry&) = delete;
  SharedRegistry& operator=(const SharedRegistry&) = delete;

  const AssetRegistry& operator*() const { return registry_; }
  const AssetRegistry* operator->() const { return &registry_; }

 private:
  const AssetRegistry& registry_;
};

bool HasFolderKey(const AssetRegistry& registry, const std::string& key);

enum class FolderBranch {
  kMounted,   // an ArchiveBacked entry was put at the front of the folder list
  kRefused,   // claimed, but not added (duplicate key, bad prefix, archive failed)
  kDeclined,  // not claimed: the caller registers a Directory entry
};

// The archive-backed branch of MountAssetsFolder. Requires an installed
// resolver, no entry keyed `path`, and `path` not an existing directory.
FolderBranch MountArchiveBackedFolder(AssetRegistry& registry, const std::string& path);

// When an installed resolver claims `path` with a non-empty folder, replaces
// `key` with that folder; otherwise leaves `key` alone.
void ResolveUnmountKey(AssetRegistry& registry, const std::string& path, std::string& key);

}  // namespace zr
