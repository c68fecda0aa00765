// Finding assets by name through the mounted sources and using what was
// found: its size, a handle to read it through, or its whole content.
#include "assets/asset_read.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <span>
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
// `folder_plain` is the folder's PathJoinsPlainly, `name_normal` true when
// the name is known to be normal.
void BuildDirectoryCandidate(const std::string& folder, bool folder_plain, std::string_view name, bool name_normal,
                             std::string& path) {
  if (!folder_plain || !(name_normal || IsNormalName(name, true))) {
    path = JoinPathParts(folder, std::string(name));
    return;
  }
  // Most look-ups: the join would only put a slash between the two.
  path.assign(folder).append(1, '/').append(name);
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

void WarnUnreadable(bool quiet, std::string_view name, const std::string& where, const std::string& reason) {
  if (quiet) return;
  Warn(Format("Failed to read asset '%1' from '%2': %3").Arg(std::string(name)).Arg(where).Arg(reason).text);
}

// The folder files one search has asked for. A thread keeps its list from
// one search to the next, so that once it has looked up a few names their
// paths are built in storage it already holds. A deque, so that a path
// handed out stays where it is while later ones are added.
class TriedPaths final {
 public:
  void Clear() { used_ = 0; }
  // Where the next path is built.
  std::string& Next() {
    if (used_ == paths_.size()) paths_.emplace_back();
    return paths_[used_];
  }
  // Counts the path built in Next() as tried; false, and nothing counted,
  // when the search has asked for it already.
  bool Add() {
    const std::string& path = paths_[used_];
    for (std::size_t i = 0; i < used_; ++i) {
      if (paths_[i] == path) return false;
    }
    ++used_;
    return true;
  }

 private:
  std::deque<std::string> paths_;
  std::size_t used_ = 0;
};

// What the search found that is still to be read; the reading happens after
// the asset-system lock is released.
struct Pending {
  enum Kind { kNothing, kFile, kEntry } kind = kNothing;
  std::string_view path;  // kFile: the file's path, held by the search's TriedPaths (the thread's, or own_paths)
  platform::File file;
  std::uint64_t size = 0;
  std::shared_ptr<AssetContainer> container;
  std::string_view mapped;  // kEntry: its name there, in a candidate or in one of the two below
  EntryRecord record;       // what the search found: the read starts from it
  std::string normal;       // a candidate's normal form, when it is not normal as given
  std::string under_prefix;  // a candidate placed under an archive-backed folder's prefix
  std::optional<TriedPaths> own_paths;  // the search's, when its thread has none (a deque allocates when made)
  // A folder's file found, whose letter case the folder is asked about once
  // the lock is released (on Windows, a look-up per component): the entry
  // views the path or a candidate; empty when there is nothing to ask.
  std::string case_folder;
  std::string_view case_entry;
};

// The thread's list of tried paths, emptied: nothing of its last search is in
// use any more, since searches on one thread never overlap (a nested one
// fails at the lock). Null when memory ran out.
TriedPaths* ThreadTriedPaths() {
  static PerThread<TriedPaths> kept;
  TriedPaths* paths = kept.Get();
  if (paths != nullptr) paths->Clear();
  return paths;
}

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
  Search(const AssetRegistry& registry, AssetUse use, bool quiet, FoundAsset& found, AssetError& error,
         Pending& pending)
      : registry_(registry), use_(use), quiet_(quiet), found_(found), error_(error), pending_(pending) {}

  AssetFind Run(std::span<const AssetCandidate> candidates, std::size_t& which) {
    for (current_ = 0; current_ < candidates.size(); ++current_) {
      switch (TryEverySource(candidates[current_])) {
        case Probe::kUsed:
          which = current_;
          return AssetFind::kFound;
        case Probe::kFailed:
          which = current_;
          error_ = std::move(failure_);
          return AssetFind::kFailed;
        case Probe::kAbsent:
        case Probe::kUnopenable:
          break;
      }
    }
    if (!refused_) return AssetFind::kNotFound;
    // Data that exists is never reported missing.
    which = refused_which_;
    error_ = std::move(refused_error_);
    return AssetFind::kFailed;
  }

 private:
  // The candidate's normal form, which every mounted source and every
  // archive source looks up; false when the name rule rejects it. Made once
  // per candidate: mapping it again would replace the storage that views of
  // the first answer still point into.
  bool Normal(const AssetCandidate& candidate, std::string_view& normal) {
    if (normal_of_ != &candidate) {
      normal_of_ = &candidate;
      const std::string_view name = candidate.name;
      if (candidate.normal || IsNormalName(name)) {
        normal_ = name;  // what the mapping would give back
        normal_found_ = true;
      } else {
        normal_found_ = MapAssetName(kNoPrefix, std::string(name), pending_.normal);
        normal_ = pending_.normal;
      }
    }
    normal = normal_;
    return normal_found_;
  }

  // `name` under an archive-backed folder's prefix.
  bool UnderPrefix(const std::string& prefix, const AssetCandidate& candidate, std::string_view& mapped) {
    if (prefix.empty()) return Normal(candidate, mapped);
    if (!MapAssetName(prefix, std::string(candidate.name), pending_.under_prefix)) return false;
    mapped = pending_.under_prefix;
    return true;
  }

  Probe TryEverySource(const AssetCandidate& candidate) {
    const std::string_view name = candidate.name;
    // One mapping serves every mounted source and every archive source.
    std::string_view normal;
    const bool maps = (!registry_.sources.empty() || !registry_.archives.empty() || use_ == AssetUse::kLocate) &&
                      Normal(candidate, normal);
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
    EntryRecord record;
    for (const FolderMount& mount : registry_.folders) {
      if (mount.kind == FolderMountKind::kDirectory) {
        // Windows would open the device, not a file the folder holds.
        if (platform::NamesDevice(name)) continue;
        TriedPaths& tried = Tried();
        std::string& path = tried.Next();
        BuildDirectoryCandidate(mount.path, mount.joins_plainly, name, candidate.normal, path);
        // Two candidates, or two folder keys, often join to one path: its
        // file has had its answer already.
        if (!tried.Add()) continue;
        const Probe probe = UseFile(path);
        if (probe == Probe::kUnopenable) {
          Refused(name, path);
          continue;
        }
        if (probe == Probe::kAbsent) continue;
        Located(mount.path, maps ? normal : name);
        if (probe == Probe::kUsed) CheckLetterCaseBelow(mount.path, path);
        return probe;
      }
      std::string_view mapped;
      if (UnderPrefix(mount.prefix, candidate, mapped) && FindFile(*mount.container, mapped, record)) {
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
  void CheckLetterCaseBelow(const std::string& folder, std::string_view path) {
    if (!platform::kFoldersIgnoreLetterCase) return;
    if (path.size() > folder.size() + 1 && path.starts_with(folder) && path[folder.size()] == '/') {
      CheckLetterCaseLater(folder, path.substr(folder.size() + 1));
    }
  }

  void CheckLetterCaseLater(const std::string& folder, std::string_view entry) {
    if (!platform::kFoldersIgnoreLetterCase) return;
    pending_.case_folder = folder;
    pending_.case_entry = entry;
  }

  // A mounted source answers the names under its mount point, by the
  // asset-name rule whatever its kind.
  Probe TryMountedSource(const SourceMount& mount, std::string_view name, std::string_view normal) {
    std::string_view entry = normal;
    if (!mount.at.empty()) {
      if (entry.size() <= mount.at.size() || !entry.starts_with(mount.at) || entry[mount.at.size()] != '/') {
        return Probe::kAbsent;
      }
      entry.remove_prefix(mount.at.size() + 1);
    }
    if (mount.container != nullptr) {
      EntryRecord record;
      if (!FindFile(*mount.container, entry, record)) return Probe::kAbsent;
      Located(mount.path, entry);
      return UseEntry(mount.shares, entry, record);
    }
    if (platform::NamesDevice(entry)) return Probe::kAbsent;  // a device on Windows, not the folder's file
    TriedPaths& tried = Tried();
    std::string& path = tried.Next();
    BuildDirectoryCandidate(mount.path, mount.joins_plainly, entry, true, path);  // a normal name's tail
    if (!tried.Add()) return Probe::kAbsent;
    const Probe probe = mount.root != nullptr ? UseFileBelow(*mount.root, entry, path) : UseFile(path);
    if (probe == Probe::kUnopenable) Refused(name, path);
    if (probe == Probe::kUsed || probe == Probe::kFailed) Located(mount.path, entry);
    if (probe == Probe::kUsed) CheckLetterCaseLater(mount.path, entry);
    return probe;
  }

  // Only a search that meets a folder source needs the list.
  TriedPaths& Tried() {
    if (tried_ == nullptr) {
      tried_ = ThreadTriedPaths();
      if (tried_ == nullptr) tried_ = &pending_.own_paths.emplace();
    }
    return *tried_;
  }

  void Located(const std::string& source, std::string_view inner) {
    if (use_ != AssetUse::kLocate) return;
    found_.source = source;
    found_.inner = inner;
  }

  // Directory entries are no assets: the search goes on past them.
  static bool FindFile(const AssetContainer& container, std::string_view mapped, EntryRecord& record) {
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
  Probe UseFileBelow(const platform::Folder& root, std::string_view entry, const std::string& path) {
    const std::size_t slash = entry.rfind('/');
    const std::string_view folders = slash == std::string_view::npos ? std::string_view() : entry.substr(0, slash);
    platform::Folder folder;
    int error_number = 0;
    const platform::Folder* at = platform::WalkBelow(root, folders, false, folder, error_number);
    if (at == nullptr) return Unreachable(error_number);
    const std::string_view leaf = entry.substr(slash == std::string_view::npos ? 0 : slash + 1);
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
    pending_.path = path;
    pending_.file = std::move(file);
    pending_.size = static_cast<std::uint64_t>(status.size);
    return Probe::kUsed;
  }

  // The search ends at the first archive that holds the entry, whether or not
  // it can be read: a damaged copy must not be silently replaced by another.
  // `mapped` views a candidate or the pending record's own storage, which
  // outlive the search.
  Probe UseEntry(const ContainerShares& container, std::string_view mapped,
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
  void Refused(std::string_view name, const std::string& path) {
    if (!quiet_) {
      Warn(Format("Failed to read asset '%1' from '%2': %3")
               .Arg(std::string(name))
               .Arg(path)
               .Arg(failure_.text)
               .text);
    }
    if (refused_) return;
    refused_ = true;
    refused_which_ = current_;
    refused_error_ = std::move(failure_);
  }

  const AssetRegistry& registry_;
  const AssetUse use_;
  const bool quiet_;
  FoundAsset& found_;
  AssetError& error_;
  Pending& pending_;
  TriedPaths* tried_ = nullptr;     // folder files asked already; fetched at the first
  std::size_t current_ = 0;         // the candidate being tried
  const AssetCandidate* normal_of_ = nullptr;  // the candidate whose normal form Normal() has made
  std::string_view normal_;                    // that form (in the candidate, or in pending_.normal)
  bool normal_found_ = false;                  // the name rule accepted it
  AssetError failure_;              // the last probe's reason
  bool refused_ = false;
  std::size_t refused_which_ = 0;
  AssetError refused_error_;
};

}  // namespace

bool PathJoinsPlainly(const std::string& path) {
  // Normalising lowers an upper-case drive letter.
  if (path.size() >= 2 && path[1] == ':' && path[0] >= 'A' && path[0] <= 'Z') return false;
  std::string_view base(path);
  if (!base.empty() && base.front() == '/') base.remove_prefix(1);  // the join keeps one leading slash
  // Drive-like components further in are kept by the join as they are.
  return !base.empty() && IsNormalName(base, true);
}

bool JoinsUnchanged(const std::string& path, std::string_view name) {
  return IsNormalName(name, true) && PathJoinsPlainly(path);
}

namespace {

// Whole reads up to this size, for callers that copy the bytes at once, go
// into one buffer per thread kept from one read to the next, so that its
// pages are faulted in once; a larger one gets a buffer of its own.
constexpr std::size_t kKeptReadSize = kKeptScratchSize;

struct KeptBytes {
  KeptBuffer buffer;
  unsigned holds = 0;  // HoldTransientBytes calls not yet released
};

PerThread<KeptBytes>& ThreadKeptBytes() {
  static PerThread<KeptBytes> kept;
  return kept;
}

// The bytes of a whole read go here: into `bytes` (its own storage), or for
// kTransientBytes up to kKeptReadSize into the thread's kept buffer, which
// `bytes` then only points at.
class BytesRoom final : public WholeRoom {
 public:
  BytesRoom(ByteBuffer& bytes, bool transient) : bytes_(bytes), transient_(transient) {}

  unsigned char* Room(std::size_t size) override {
    // A buffer of its own: a read's scratch may be in use at the same time.
    KeptBytes* held = transient_ && size <= kKeptReadSize ? ThreadKeptBytes().Get() : nullptr;
    if (held != nullptr && held->holds == 0) {
      unsigned char* kept = held->buffer.Room(size);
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

// Reads what the search found, with the asset-system lock released; `name`
// is the candidate found.
AssetFind Finish(Pending& pending, std::string_view name, AssetUse use, bool quiet, FoundAsset& found,
                 AssetError& error) {
  const auto fail = [&](AssetError why) {
    if (found.where.empty()) {
      found.where = pending.kind == Pending::kEntry ? pending.container->DescribeEntry(std::string(pending.mapped))
                                                    : std::string(pending.path);
    }
    error = std::move(why);
    WarnUnreadable(quiet, name, found.where, error.text);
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
    if (found.file_path_wanted) found.where.assign(pending.path);
    return AssetFind::kFound;
  }
  const AssetContainer& container = *pending.container;
  found.entry = true;
  AssetError reason;
  if (use == AssetUse::kStream) {
    found.where = container.DescribeEntry(std::string(pending.mapped));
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

AssetFind FindAssetAmong(std::span<const AssetCandidate> candidates, AssetUse use, bool quiet, FoundAsset& found,
                         AssetError& error, std::size_t& which) {
  Pending pending;
  AssetFind result;
  {
    const SharedRegistry registry;
    result = Search(*registry, use, quiet, found, error, pending).Run(candidates, which);
  }
  if (result == AssetFind::kFound && !pending.case_entry.empty()) {
    WarnOfLetterCase(pending.case_folder, pending.case_entry);
  }
  if (result != AssetFind::kFound || pending.kind == Pending::kNothing) return result;
  return Finish(pending, candidates[which].name, use, quiet, found, error);
}

AssetFind FindAsset(const std::vector<std::string>& candidates, AssetUse use, bool quiet, FoundAsset& found,
                    AssetError& error) {
  std::vector<AssetCandidate> views;
  views.reserve(candidates.size());
  for (const std::string& candidate : candidates) views.push_back({candidate});
  std::size_t which = 0;
  const AssetFind result = FindAssetAmong(views, use, quiet, found, error, which);
  if (result != AssetFind::kNotFound) found.name = candidates[which];
  return result;
}

namespace {

// One name as the single-name operations take it: with the "file not found"
// warning that FindAsset leaves to its callers.
AssetFind FindOne(const char* name, AssetUse use, bool quiet, FoundAsset& found, AssetError& error) {
  if (name == nullptr) return AssetFind::kNotFound;
  const AssetCandidate candidate{name};
  std::size_t which = 0;
  const AssetFind result = FindAssetAmong({&candidate, 1}, use, quiet, found, error, which);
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

void HoldTransientBytes() noexcept {
  if (KeptBytes* held = ThreadKeptBytes().Get()) ++held->holds;
}

void ReleaseTransientBytes() noexcept {
  if (KeptBytes* held = ThreadKeptBytes().Get(); held != nullptr && held->holds > 0) --held->holds;
}

}  // namespace zr
