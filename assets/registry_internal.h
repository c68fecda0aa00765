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
#include <variant>

#include "archives/container.h"
#include "foundation/handle_table.h"
#include "foundation/platform.h"
#include "assets/registry.h"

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
};

struct ArchiveMount {
  std::string path;  // as passed to MountArchive
  std::shared_ptr<AssetContainer> container;
};

// An asset read from disk as it is read, by positional reads of its own file.
struct FileReader {
  platform::File file;
  std::uint64_t position = 0;  // offset of the next byte to read

  std::uint64_t Size() const;
  std::size_t Read(void* destination, std::size_t count);
  void Close() { file = platform::File(); }
};

// An asset read whole when it was opened; reads copy from its own bytes.
struct MemoryReader {
  std::string bytes;           // the asset's complete bytes
  std::uint64_t position = 0;  // offset of the next byte to read

  std::uint64_t Size() const { return bytes.size(); }
  std::size_t Read(void* destination, std::size_t count);
  void Close() {}
};

// One open asset. A record never refers to a mount or container, so
// unmounting leaves open handles alone.
using AssetReader = std::variant<FileReader, MemoryReader>;

std::uint64_t ReaderSize(AssetReader& reader);
std::size_t ReaderRead(AssetReader& reader, void* destination, std::size_t count);
void ReaderClose(AssetReader& reader);

// True when JoinPathParts(path, name) is exactly path + "/" + name: both
// non-empty, no backslash, no empty, "." or ".." component (path may begin
// with one slash), and no upper-case drive letter in front of path.
bool JoinsUnchanged(const std::string& path, const std::string& name);

struct AssetRegistry {
  std::mutex lock;
  std::deque<FolderMount> folders;    // most recently mounted first
  std::deque<ArchiveMount> archives;  // most recently mounted first
  AssetsFolderResolver resolver;      // empty until one is installed
  HandleTable<AssetReader> handles;
  // Open handles beyond this fail as a full table does; lowered by tests.
  std::uint64_t handle_limit = HandleTable<AssetReader>::kMaxSlots;
};

// The only way to reach the registry: holds the asset-system lock for its
// lifetime. Constructing one on a thread that already holds the lock throws
// std::system_error (resource_deadlock_would_occur) and changes nothing.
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
