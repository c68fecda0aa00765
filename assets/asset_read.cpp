// Opening assets by name through the mounted sources, reading them through
// handles, and the whole-asset loaders built on those operations.
#include "assets/asset_read.h"

#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "archives/container.h"
#include "archives/entry_name.h"
#include "assets/registry_internal.h"
#include "foundation/file.h"
#include "foundation/format.h"
#include "foundation/log.h"
#include "foundation/name_walk.h"
#include "foundation/path.h"

namespace zr {

namespace {

// The name of every archive source's entries: no prefix.
const std::string kNoPrefix;

// A Directory source applies no name rules: the name is joined to its path.
// Only regular files count; opening anything else (a directory, a pipe) would
// succeed on some systems and read nothing, or block under the lock.
bool DirectoryHoldsFile(const FolderMount& mount, const std::string& name, std::string& candidate) {
  if (JoinsUnchanged(mount.path, name)) {
    // Most look-ups: the join would only put a slash between the two.
    candidate.reserve(mount.path.size() + 1 + name.size());
    candidate.assign(mount.path).append(1, '/').append(name);
  } else {
    candidate = JoinPathParts(mount.path, name);
  }
  return IsFile(candidate.c_str());
}

bool ContainerHolds(AssetContainer& container, const std::string& prefix, const std::string& name,
                    std::string& mapped) {
  return MapAssetName(prefix, name, mapped) && container.HasEntry(mapped);
}

// The search ends at the first archive that holds the entry, whether or not
// it can be read: a damaged copy must not be silently replaced by another.
AssetHandle OpenEntry(AssetRegistry& registry, AssetContainer& container, const std::string& name,
                      const std::string& mapped, bool quiet) {
  std::string data;
  std::string error;
  if (!container.ReadEntry(mapped, data, &error)) {
    if (!quiet) {
      Warn(Format("Failed to read asset '%1' from '%2': %3")
               .Arg(name)
               .Arg(container.DescribeEntry(mapped))
               .Arg(error)
               .text);
    }
    return InvalidAssetHandle;
  }
  return registry.handles.Add(MemoryReader{std::move(data)});
}

// Closes a handle when a loader leaves, also by an exception.
class HandleCloser final {
 public:
  explicit HandleCloser(AssetHandle handle) : handle_(handle) {}
  ~HandleCloser() { CloseAssetHandle(handle_); }
  HandleCloser(const HandleCloser&) = delete;
  HandleCloser& operator=(const HandleCloser&) = delete;

 private:
  AssetHandle handle_;
};

}  // namespace

bool JoinsUnchanged(const std::string& path, const std::string& name) {
  // Normalising lowers an upper-case drive letter.
  if (path.size() >= 2 && path[1] == ':' && path[0] >= 'A' && path[0] <= 'Z') return false;
  std::string_view base(path);
  if (!base.empty() && base.front() == '/') base.remove_prefix(1);  // the join keeps one leading slash
  // Drive-like components further in are kept by the join as they are.
  return !base.empty() && JoinsNormally(base, name, true);
}

std::uint64_t FileReader::Size() const {
  const std::int64_t size = GetFileSize(file);
  return size > 0 ? static_cast<std::uint64_t>(size) : 0;
}

std::size_t FileReader::Read(void* destination, std::size_t count) {
  return ReadFromFile(file, destination, count);
}

bool FileReader::Seek(std::int64_t offset, int origin) { return SeekFile(file, offset, origin); }

std::int64_t FileReader::Tell() const { return TellFile(file); }

void FileReader::Close() { CloseFile(file); }

bool FileReader::AtEnd() const { return IsFileEOF(file); }

std::uint64_t MemoryReader::Size() const { return bytes.size(); }

std::size_t MemoryReader::Read(void* destination, std::size_t count) {
  const auto length = static_cast<std::int64_t>(bytes.size());
  if (position >= length) return 0;
  const std::uint64_t left = static_cast<std::uint64_t>(length - position);
  const std::size_t n = count < left ? count : static_cast<std::size_t>(left);
  std::memcpy(destination, bytes.data() + position, n);
  position += static_cast<std::int64_t>(n);
  return n;
}

bool MemoryReader::Seek(std::int64_t offset, int origin) {
  const auto length = static_cast<std::int64_t>(bytes.size());
  const std::int64_t base = origin == 1 ? position : origin == 2 ? length : 0;
  // base lies in [0, length], so only a huge positive offset can overflow.
  if (offset > 0 && base > std::numeric_limits<std::int64_t>::max() - offset) return false;
  const std::int64_t target = base + offset;
  if (target < 0 || target > length) return false;
  position = target;
  return true;
}

std::int64_t MemoryReader::Tell() const { return position; }

bool MemoryReader::AtEnd() const { return position >= static_cast<std::int64_t>(bytes.size()); }

std::uint64_t ReaderSize(AssetReader& reader) {
  return std::visit([](auto& kind) { return kind.Size(); }, reader);
}

std::size_t ReaderRead(AssetReader& reader, void* destination, std::size_t count) {
  return std::visit([&](auto& kind) { return kind.Read(destination, count); }, reader);
}

void ReaderClose(AssetReader& reader) {
  std::visit([](auto& kind) { kind.Close(); }, reader);
}

bool AssetExists(const char* name) {
  if (name == nullptr) return false;
  LockedRegistry registry;
  const std::string asset(name);
  std::string scratch;
  for (const FolderMount& mount : registry->folders) {
    if (mount.kind == FolderMountKind::kDirectory) {
      if (DirectoryHoldsFile(mount, asset, scratch)) return true;
    } else if (ContainerHolds(*mount.container, mount.prefix, asset, scratch)) {
      return true;
    }
  }
  // One mapping serves every archive source.
  if (registry->archives.empty() || !MapAssetName(kNoPrefix, asset, scratch)) return false;
  for (const ArchiveMount& mount : registry->archives) {
    if (mount.container->HasEntry(scratch)) return true;
  }
  return false;
}

namespace {

// The search of OpenAssetHandle; the caller holds the lock.
AssetHandle OpenLocked(AssetRegistry& registry, const std::string& asset, bool quiet) {
  std::string scratch;
  for (const FolderMount& mount : registry.folders) {
    if (mount.kind == FolderMountKind::kDirectory) {
      if (!DirectoryHoldsFile(mount, asset, scratch)) continue;
      const Handle file = OpenFile(scratch.c_str());
      if (file == InvalidHandle) continue;  // unreadable files are passed over like missing ones
      const AssetHandle handle = registry.handles.Add(FileReader{file});
      if (handle != InvalidAssetHandle) return handle;
      CloseFile(file);  // the table is full: as if the file could not be opened
    } else if (ContainerHolds(*mount.container, mount.prefix, asset, scratch)) {
      return OpenEntry(registry, *mount.container, asset, scratch, quiet);
    }
  }
  if (!registry.archives.empty() && MapAssetName(kNoPrefix, asset, scratch)) {
    for (const ArchiveMount& mount : registry.archives) {
      if (mount.container->HasEntry(scratch)) {
        return OpenEntry(registry, *mount.container, asset, scratch, quiet);
      }
    }
  }
  if (!quiet) Warn(Format("Failed to open asset '%1' (file not found)").Arg(asset).text);
  return InvalidAssetHandle;
}

void CloseLocked(AssetRegistry& registry, AssetHandle h) {
  AssetReader* reader = registry.handles.Find(h);
  if (reader == nullptr) return;
  ReaderClose(*reader);
  registry.handles.Remove(h);
}

// What a whole-asset loader opened.
struct LoaderOpen {
  AssetHandle handle = InvalidAssetHandle;  // open: read it through the handle operations
  bool taken = false;                       // the bytes were moved out and the handle closed
};

// Opens `name` as OpenAssetHandle(name, false) does. A memory reader at its
// start holds the whole asset, which is what a loader would read from it: its
// bytes are moved into `bytes` and the handle closed under the same lock, so
// nothing is copied and no other call ever sees the emptied reader. Any other
// handle is left open for the caller.
LoaderOpen OpenForLoader(const char* name, std::string& bytes) {
  LoaderOpen opened;
  if (name == nullptr) return opened;
  LockedRegistry registry;
  const AssetHandle handle = OpenLocked(*registry, std::string(name), false);
  if (handle == InvalidAssetHandle) return opened;
  AssetReader* reader = registry->handles.Find(handle);
  auto* memory = reader != nullptr ? std::get_if<MemoryReader>(reader) : nullptr;
  if (memory != nullptr && memory->position == 0) {
    bytes = std::move(memory->bytes);
    CloseLocked(*registry, handle);
    opened.taken = true;
  } else {
    opened.handle = handle;
  }
  return opened;
}

}  // namespace

AssetHandle OpenAssetHandle(const char* name, bool quiet) {
  if (name == nullptr) return InvalidAssetHandle;
  LockedRegistry registry;
  return OpenLocked(*registry, std::string(name), quiet);
}

std::uint64_t AssetHandleSize(AssetHandle h) {
  LockedRegistry registry;
  AssetReader* reader = registry->handles.Find(h);
  return reader != nullptr ? ReaderSize(*reader) : 0;
}

std::size_t ReadAssetHandle(AssetHandle h, void* destination, std::size_t count) {
  LockedRegistry registry;
  AssetReader* reader = registry->handles.Find(h);
  if (reader == nullptr || count == 0) return 0;
  return ReaderRead(*reader, destination, count);
}

void CloseAssetHandle(AssetHandle h) {
  LockedRegistry registry;
  CloseLocked(*registry, h);
}

bool LoadAssetBytesChecked(const char* name, ByteBuffer& out) {
  std::string bytes;
  const LoaderOpen opened = OpenForLoader(name, bytes);
  ByteBuffer result;
  if (opened.taken) {
    // An empty asset still gets storage, as a read into a resized buffer would.
    if (bytes.empty() ? !result.resize(0) : !result.adopt(std::move(bytes))) return false;
    out = std::move(result);
    return true;
  }
  if (opened.handle == InvalidAssetHandle) return false;
  HandleCloser closer(opened.handle);
  if (!result.resize(AssetHandleSize(opened.handle))) return false;
  const std::size_t got = ReadAssetHandle(opened.handle, result.data, static_cast<std::size_t>(result.size));
  result.resize(got);  // shrinking never allocates
  out = std::move(result);
  return true;
}

ByteBuffer LoadAssetBytes(const char* name) {
  ByteBuffer result;
  LoadAssetBytesChecked(name, result);
  return result;
}

std::string LoadAssetText(const char* name) {
  std::string text;
  const LoaderOpen opened = OpenForLoader(name, text);
  if (opened.taken) return text;
  if (opened.handle == InvalidAssetHandle) return std::string();
  HandleCloser closer(opened.handle);
  const std::uint64_t size = AssetHandleSize(opened.handle);
  try {
    text.resize(static_cast<std::size_t>(size));
  } catch (const std::length_error&) {
    return std::string();
  } catch (const std::bad_alloc&) {
    return std::string();
  }
  text.resize(ReadAssetHandle(opened.handle, text.data(), text.size()));
  return text;
}

}  // namespace zr
