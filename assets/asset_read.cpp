// Finding assets by name through the mounted sources and using what was
// found: its size, a handle to read it through, or its whole content.
#include "assets/asset_read.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "archives/container.h"
#include "archives/entry_name.h"
#include "archives/read_scratch.h"
#include "assets/letter_case_warning.h"
#include "assets/registry_internal.h"
#include "assets/source_filter.h"
#include "assets/source_mounts.h"
#include "foundation/format.h"
#include "foundation/log.h"
#include "foundation/name_walk.h"
#include "foundation/per_thread.h"
#include "foundation/path.h"
#include "foundation/platform.h"

namespace zr {

namespace {

// The name of every archive source's entries: no prefix.
const std::string kNoPrefix;

// A Directory source applies no name rules: the name is joined to its path.
std::string DirectoryCandidate(const FolderMount& mount, const std::string& name) {
  if (!JoinsUnchanged(mount.path, name)) return JoinPathParts(mount.path, name);
  // Most look-ups: the join would only put a slash between the two.
  std::string candidate;
  candidate.reserve(mount.path.size() + 1 + name.size());
  candidate.assign(mount.path).append(1, '/').append(name);
  return candidate;
}

// Errors that mean nothing is there, as opposed to something the system
// will not let us have.
bool MeansAbsent(int error_number) {
  return error_number == ENOENT || error_number == ENOTDIR || error_number == EISDIR;
}

AssetError SystemError(int error_number) { return AssetError{platform::ErrorText(error_number), error_number}; }

// InvalidAssetHandle when the table is full; the reader (a file with it) is
// then destroyed.
AssetHandle AddReader(AssetRegistry& registry, std::unique_ptr<Reader> reader) {
  if (registry.handles.live_count() >= registry.handle_limit) return InvalidAssetHandle;
  return registry.handles.Add(std::make_shared<OpenAsset>(std::move(reader)));
}

void WarnUnreadable(bool quiet, const std::string& name, const std::string& where, const std::string& reason) {
  if (quiet) return;
  Warn(Format("Failed to read asset '%1' from '%2': %3").Arg(name).Arg(where).Arg(reason).text);
}

// What the search found that is still to be read; the reading happens after
// the asset-system lock is released.
struct Pending {
  enum Kind { kNothing, kFile, kEntry } kind = kNothing;
  std::string where;  // the file's path, or the entry's description
  platform::File file;
  std::uint64_t size = 0;
  std::shared_ptr<AssetContainer> container;
  std::string mapped;
  EntryRecord record;  // what the search found: the read starts from it
};

// One source's answer for one candidate.
enum class Probe {
  kAbsent,      // not here: ask the next source
  kUsed,        // found and used as asked
  kUnopenable,  // here, but the system refuses it: passed over, remembered
  kFailed,      // here, and it cannot be used: the search ends
};

// The search of FindAsset for one call; the caller holds the lock.
class Search final {
 public:
  Search(const AssetRegistry& registry, AssetUse use, bool quiet, FoundAsset& found, AssetError& error, Pending& pending)
      : registry_(registry), use_(use), quiet_(quiet), found_(found), error_(error), pending_(pending) {}

  AssetFind Run(const std::vector<std::string>& candidates) {
    for (const std::string& candidate : candidates) {
      switch (TryEverySource(candidate)) {
        case Probe::kUsed:
          found_.name = candidate;
          return AssetFind::kFound;
        case Probe::kFailed:
          found_.name = candidate;
          error_ = std::move(failure_);
          return AssetFind::kFailed;
        case Probe::kAbsent:
        case Probe::kUnopenable:
          break;
      }
    }
    if (!refused_) return AssetFind::kNotFound;
    // Data that exists is never reported missing.
    found_.name = std::move(refused_name_);
    error_ = std::move(refused_error_);
    return AssetFind::kFailed;
  }

 private:
  Probe TryEverySource(const std::string& name) {
    // One mapping serves every mounted source and every archive source.
    std::string normal;
    const bool maps = (!registry_.sources.empty() || !registry_.archives.empty() || use_ == AssetUse::kLocate) &&
                      MapAssetName(kNoPrefix, name, normal);
    if (maps) {
      int archives_may_hold = -1;  // asked of the filter at the first archive source
      for (const SourceMount& mount : registry_.sources) {
        if (mount.container != nullptr) {
          if (archives_may_hold < 0) archives_may_hold = registry_.source_filter.MayHold(HashSourceName(normal));
          if (archives_may_hold == 0) continue;
        }
        const Probe probe = TryMountedSource(mount, name, normal);
        if (probe == Probe::kAbsent || probe == Probe::kUnopenable) continue;
        found_.text_only = mount.text_only;
        return probe;
      }
    }
    std::string mapped;
    EntryRecord record;
    for (const FolderMount& mount : registry_.folders) {
      if (mount.kind == FolderMountKind::kDirectory) {
        // Windows would open the device, not a file the folder holds.
        if (platform::NamesDevice(name)) continue;
        std::string path = DirectoryCandidate(mount, name);
        // Separator variants of one name often join to one path: its file
        // has had its answer already.
        if (std::find(tried_.begin(), tried_.end(), path) != tried_.end()) continue;
        tried_.push_back(path);
        const Probe probe = UseFile(path);
        if (probe == Probe::kUnopenable) {
          Refused(name, path);
          continue;
        }
        if (probe == Probe::kAbsent) continue;
        Located(mount.path, maps ? normal : name);
        if (probe == Probe::kUsed) WarnOfLetterCaseBelow(mount.path, path);
        return probe;
      }
      if (MapAssetName(mount.prefix, name, mapped) && FindFile(*mount.container, mapped, record)) {
        Located(mount.container->path, mapped);
        return UseEntry(mount.shares, mapped, record);
      }
    }
    if (!maps) return Probe::kAbsent;
    for (const ArchiveMount& mount : registry_.archives) {
      if (FindFile(*mount.container, normal, record)) {
        Located(mount.path, normal);
        return UseEntry(mount.shares, normal, record);
      }
    }
    return Probe::kAbsent;
  }

  // The name inside `folder` of the file at `path` (which the candidate join
  // made from it), for the letter-case warning.
  static void WarnOfLetterCaseBelow(const std::string& folder, const std::string& path) {
    if (path.size() > folder.size() + 1 && path.starts_with(folder) && path[folder.size()] == '/') {
      WarnOfLetterCase(folder, path.substr(folder.size() + 1));
    }
  }

  // A mounted source answers the names under its mount point, by the
  // asset-name rule whatever its kind.
  Probe TryMountedSource(const SourceMount& mount, const std::string& name, const std::string& normal) {
    std::string_view inner = normal;
    if (!mount.at.empty()) {
      if (inner.size() <= mount.at.size() || !inner.starts_with(mount.at) || inner[mount.at.size()] != '/') {
        return Probe::kAbsent;
      }
      inner.remove_prefix(mount.at.size() + 1);
    }
    const std::string entry(inner);
    if (mount.container != nullptr) {
      EntryRecord record;
      if (!FindFile(*mount.container, entry, record)) return Probe::kAbsent;
      Located(mount.path, entry);
      return UseEntry(mount.shares, entry, record);
    }
    if (platform::NamesDevice(entry)) return Probe::kAbsent;  // a device on Windows, not the folder's file
    const std::string path = JoinsUnchanged(mount.path, entry) ? mount.path + "/" + entry : JoinPathParts(mount.path, entry);
    if (std::find(tried_.begin(), tried_.end(), path) != tried_.end()) return Probe::kAbsent;
    tried_.push_back(path);
    const Probe probe = mount.root != nullptr ? UseFileBelow(*mount.root, entry, path) : UseFile(path);
    if (probe == Probe::kUnopenable) Refused(name, path);
    if (probe == Probe::kUsed || probe == Probe::kFailed) Located(mount.path, entry);
    if (probe == Probe::kUsed) WarnOfLetterCase(mount.path, entry);
    return probe;
  }

  void Located(const std::string& source, const std::string& inner) {
    if (use_ != AssetUse::kLocate) return;
    found_.source = source;
    found_.inner = inner;
  }

  // Directory entries are no assets: the search goes on past them.
  static bool FindFile(const AssetContainer& container, const std::string& mapped, EntryRecord& record) {
    return container.FindEntry(mapped, record) && !record.directory;
  }

  // Only regular files are assets: a directory or a pipe is passed over as
  // absent (opening one would read nothing, or block under the lock).
  Probe UseFile(const std::string& path) {
    if (use_ == AssetUse::kExists || use_ == AssetUse::kSize || use_ == AssetUse::kLocate) {
      const platform::FileStatus status = platform::QueryFileStatus(path);
      if (status.type == platform::ObjectType::kMissing && !MeansAbsent(status.error_number) &&
          status.error_number != 0) {
        failure_ = SystemError(status.error_number);
        return Probe::kUnopenable;
      }
      if (status.type != platform::ObjectType::kFile) return Probe::kAbsent;
      found_.size = static_cast<std::uint64_t>(status.size);
      return Probe::kUsed;
    }
    platform::File file;
    platform::FileStatus status;
    int error_number = 0;
    if (!file.Open(path, error_number, status)) {
      // Where the system refuses a directory instead of opening it, it is
      // still a directory.
      if (MeansAbsent(error_number) || platform::QueryFileStatus(path).type == platform::ObjectType::kDirectory) {
        return Probe::kAbsent;
      }
      failure_ = SystemError(error_number);
      return Probe::kUnopenable;
    }
    return UseOpenFile(std::move(file), status, path);
  }

  // The file `entry` (a normal name) below `root`, walked one component at a
  // time without following a link: a link met is refused, not passed through.
  Probe UseFileBelow(const platform::Folder& root, const std::string& entry, const std::string& path) {
    const std::size_t slash = entry.rfind('/');
    const std::string_view folders =
        slash == std::string::npos ? std::string_view() : std::string_view(entry).substr(0, slash);
    platform::Folder folder;
    int error_number = 0;
    const platform::Folder* at = platform::WalkBelow(root, folders, false, folder, error_number);
    if (at == nullptr) return Unreachable(error_number);
    const std::string_view leaf = std::string_view(entry).substr(slash == std::string::npos ? 0 : slash + 1);
    if (use_ == AssetUse::kExists || use_ == AssetUse::kSize || use_ == AssetUse::kLocate) {
      const platform::EntryStatus status = at->Status(leaf);
      if (status.link) return Unreachable(ELOOP);
      if (status.type == platform::ObjectType::kMissing) return Unreachable(status.error_number);
      if (status.type != platform::ObjectType::kFile) return Probe::kAbsent;
      found_.size = static_cast<std::uint64_t>(status.size);
      return Probe::kUsed;
    }
    platform::File file;
    platform::FileStatus status;
    if (!at->OpenRead(leaf, file, status, error_number)) return Unreachable(error_number);
    return UseOpenFile(std::move(file), status, path);
  }

  // A walk that stopped: absent, or there and refused (a link among them).
  Probe Unreachable(int error_number) {
    if (error_number == 0 || MeansAbsent(error_number)) return Probe::kAbsent;
    failure_ = SystemError(error_number);
    return Probe::kUnopenable;
  }

  Probe UseOpenFile(platform::File file, const platform::FileStatus& status, const std::string& path) {
    if (status.type != platform::ObjectType::kFile) return Probe::kAbsent;
    if (use_ == AssetUse::kStream) {
      found_.size = static_cast<std::uint64_t>(status.size);
      found_.reader = MakeFileReader(std::move(file));
      found_.where = path;
      return Probe::kUsed;
    }
    pending_.kind = Pending::kFile;
    pending_.where = path;
    pending_.file = std::move(file);
    pending_.size = static_cast<std::uint64_t>(status.size);
    return Probe::kUsed;
  }

  // The search ends at the first archive that holds the entry, whether or not
  // it can be read: a damaged copy must not be silently replaced by another.
  Probe UseEntry(const ContainerShares& container, const std::string& mapped,
                 const EntryRecord& record) {
    if (use_ == AssetUse::kExists || use_ == AssetUse::kLocate) return Probe::kUsed;
    if (use_ == AssetUse::kSize) {
      found_.size = record.size;
      return Probe::kUsed;
    }
    pending_.kind = Pending::kEntry;
    pending_.container = container.Take();
    pending_.mapped = mapped;
    pending_.record = record;
    return Probe::kUsed;
  }

  // A file that exists but cannot be opened: passed over like a missing one,
  // its reason logged; the first such file is the answer if nothing is found.
  void Refused(const std::string& name, const std::string& path) {
    if (!quiet_) {
      Warn(Format("Failed to read asset '%1' from '%2': %3").Arg(name).Arg(path).Arg(failure_.text).text);
    }
    if (refused_) return;
    refused_ = true;
    refused_name_ = name;
    refused_error_ = std::move(failure_);
  }

  const AssetRegistry& registry_;
  const AssetUse use_;
  const bool quiet_;
  FoundAsset& found_;
  AssetError& error_;
  Pending& pending_;
  AssetError failure_;  // the last probe's reason
  std::vector<std::string> tried_;  // folder files asked already
  bool refused_ = false;
  std::string refused_name_;
  AssetError refused_error_;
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

namespace {

// Whole reads up to this size, for callers that copy the bytes at once, go
// into one buffer per thread kept from one read to the next, so that its
// pages are faulted in once; a larger one gets a buffer of its own.
constexpr std::size_t kKeptReadSize = kKeptScratchSize;

// The bytes of a whole read go here: into `bytes` (its own storage), or for
// kTransientBytes up to kKeptReadSize into the thread's kept buffer, which
// `bytes` then only points at.
class BytesRoom final : public WholeRoom {
 public:
  BytesRoom(ByteBuffer& bytes, bool transient) : bytes_(bytes), transient_(transient) {}

  unsigned char* Room(std::size_t size) override {
    if (transient_ && size <= kKeptReadSize) {
      // A buffer of its own: a read's scratch may be in use at the same time.
      static PerThread<KeptBuffer> buffers;
      KeptBuffer* buffer = buffers.Get();
      unsigned char* kept = buffer != nullptr ? buffer->Room(size) : nullptr;
      if (kept == nullptr) return nullptr;
      bytes_.release();
      bytes_.data = kept;
      bytes_.size = bytes_.capacity = size;
      return kept;
    }
    if (!bytes_.resize(size)) return nullptr;
    return bytes_.data;
  }

 private:
  ByteBuffer& bytes_;
  const bool transient_;
};

// Reads what the search found, with the asset-system lock released.
AssetFind Finish(Pending& pending, AssetUse use, bool quiet, FoundAsset& found, AssetError& error) {
  const auto fail = [&](AssetError why) {
    if (pending.kind == Pending::kEntry && pending.where.empty()) {
      pending.where = pending.container->DescribeEntry(pending.mapped);
    }
    WarnUnreadable(quiet, found.name, pending.where, why.text);
    found.where = pending.where;
    error = std::move(why);
    return AssetFind::kFailed;
  };
  BytesRoom room(found.bytes, use == AssetUse::kTransientBytes);
  if (pending.kind == Pending::kFile) {
    unsigned char* into = room.Room(static_cast<std::size_t>(pending.size));
    if (into == nullptr) return fail(AssetError{"allocation failed", ENOMEM});
    int error_number = 0;
    const std::size_t got = pending.file.ReadAt(0, into, static_cast<std::size_t>(pending.size), error_number);
    if (error_number != 0) {
      found.bytes.release();
      return fail(SystemError(error_number));
    }
    found.bytes.size = got;  // a file that shrank is cut, never padded
    found.size = got;
    return AssetFind::kFound;
  }
  const AssetContainer& container = *pending.container;
  found.entry = true;
  AssetError reason;
  if (use == AssetUse::kStream) {
    pending.where = container.DescribeEntry(pending.mapped);
    found.where = pending.where;
    std::unique_ptr<Reader> reader = container.Open(pending.record, reason);
    if (reader == nullptr) return fail(std::move(reason));
    found.size = reader->Size();
    found.reader = std::move(reader);
    return AssetFind::kFound;
  }
  if (!container.Read(pending.record, room, reason)) {
    found.bytes.release();
    return fail(std::move(reason));
  }
  found.size = found.bytes.size;
  return AssetFind::kFound;
}

}  // namespace

AssetFind FindAsset(const std::vector<std::string>& candidates, AssetUse use, bool quiet, FoundAsset& found,
                    AssetError& error) {
  Pending pending;
  AssetFind result;
  {
    const SharedRegistry registry;
    result = Search(*registry, use, quiet, found, error, pending).Run(candidates);
  }
  if (result != AssetFind::kFound || pending.kind == Pending::kNothing) return result;
  return Finish(pending, use, quiet, found, error);
}

namespace {

// One name as the single-name operations take it: with the "file not found"
// warning that FindAsset leaves to its callers.
AssetFind FindOne(const char* name, AssetUse use, bool quiet, FoundAsset& found, AssetError& error) {
  if (name == nullptr) return AssetFind::kNotFound;
  const AssetFind result = FindAsset({std::string(name)}, use, quiet, found, error);
  if (result == AssetFind::kNotFound) {
    error = AssetError{"file not found", ENOENT};
    if (!quiet) Warn(Format("Failed to open asset '%1' (file not found)").Arg(name).text);
  }
  return result;
}

// The record of `h`, shared for the length of one call; null when `h`
// designates none.
AssetRecord RecordOf(AssetHandle h) {
  const SharedRegistry registry;
  const AssetRecord* record = registry->handles.Find(h);
  return record != nullptr ? *record : nullptr;
}

// Runs `operation` on the reader of `h` under that reader's own mutex, with
// the asset-system lock released; false with EBADF when `h` is not open.
template <typename Operation>
bool WithReader(AssetHandle h, AssetError& error, Operation operation) {
  const AssetRecord record = RecordOf(h);
  if (record == nullptr) {
    error = SystemError(EBADF);
    return false;
  }
  const std::lock_guard<std::mutex> guard(record->mutex);
  return operation(*record->reader);
}

}  // namespace

bool AssetExists(const char* name) {
  FoundAsset found;
  AssetError error;
  return FindOne(name, AssetUse::kExists, true, found, error) == AssetFind::kFound;
}

namespace {

// Reads `reader` through to its end, where an archive entry's checks are
// made, and back to its start.
bool CheckedThrough(Reader& reader, AssetError& error) {
  char scratch[16 * 1024];
  std::size_t got = 0;
  do {
    if (!reader.Read(scratch, sizeof scratch, got, error)) return false;
  } while (got == sizeof scratch);
  return reader.Seek(0, error);
}

}  // namespace

AssetHandle OpenAssetHandle(const char* name, bool quiet, AssetError& error) {
  FoundAsset found;
  if (FindOne(name, AssetUse::kStream, quiet, found, error) != AssetFind::kFound) return InvalidAssetHandle;
  if (found.entry && !CheckedThrough(*found.reader, error)) {
    WarnUnreadable(quiet, name, found.where, error.text);
    return InvalidAssetHandle;
  }
  const AssetHandle handle = AddReader(*LockedRegistry(), std::move(found.reader));
  // A full table: as if the file could not be opened.
  if (handle == InvalidAssetHandle) error = SystemError(EMFILE);
  return handle;
}

AssetHandle OpenAssetHandle(const char* name, bool quiet) {
  AssetError ignored;
  return OpenAssetHandle(name, quiet, ignored);
}

std::uint64_t AssetHandleSize(AssetHandle h) {
  std::uint64_t size = 0;
  AssetError ignored;
  WithReader(h, ignored, [&](Reader& reader) {
    size = reader.Size();
    return true;
  });
  return size;
}

bool ReadAssetHandle(AssetHandle h, void* destination, std::size_t count, std::size_t& got, AssetError& error) {
  got = 0;
  return WithReader(h, error, [&](Reader& reader) { return reader.Read(destination, count, got, error); });
}

std::size_t ReadAssetHandle(AssetHandle h, void* destination, std::size_t count) {
  std::size_t got = 0;
  AssetError ignored;
  if (count == 0 || !ReadAssetHandle(h, destination, count, got, ignored)) return 0;
  return got;
}

bool SeekAssetHandle(AssetHandle h, std::uint64_t position, AssetError& error) {
  return WithReader(h, error, [&](Reader& reader) { return reader.Seek(position, error); });
}

void CloseAssetHandle(AssetHandle h) {
  AssetRecord record;
  {
    LockedRegistry registry;
    AssetRecord* found = registry->handles.Find(h);
    if (found == nullptr) return;
    record = std::move(*found);
    registry->handles.Remove(h);
  }
  // The file closes here, outside the lock, or when a read still running
  // through it ends.
}

bool LoadAssetBytesChecked(const char* name, ByteBuffer& out) {
  FoundAsset found;
  AssetError error;
  if (FindOne(name, AssetUse::kBytes, false, found, error) != AssetFind::kFound) return false;
  out = std::move(found.bytes);
  return true;
}

ByteBuffer LoadAssetBytes(const char* name) {
  ByteBuffer result;
  LoadAssetBytesChecked(name, result);
  return result;
}

std::string LoadAssetText(const char* name) {
  ByteBuffer bytes;
  if (!LoadAssetBytesChecked(name, bytes)) return std::string();
  return std::string(bytes.text());
}

}  // namespace zr
