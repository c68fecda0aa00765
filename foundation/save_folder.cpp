// The save folder's location, its name rule and its durable writes, on the
// platform seam's folders that follow no link.
#include "foundation/save_folder.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "foundation/path.h"
#include "foundation/portable_name.h"

namespace zr {
namespace {

// Folders made below the save folder are as private as it is.
constexpr unsigned kFolderMode = 0700;
// What a pending write gathers before it writes to its temporary.
constexpr std::size_t kPendingBuffer = 64 * 1024;

// Turns save names into files below one root folder and reports failures as text. Operations check
// the name, open the root and walk to the parent folder, then act on the last component, the leaf,
// through that open folder. Reading walks create nothing, while writing walks make the folders
// they lack. Whole-file writes go through a PendingSave, which gathers data in a temporary and
// puts it under the real name in Commit; BeginWrite must fill it first.
std::string Quoted(std::string_view name) { return "'" + std::string(name) + "'"; }

std::string ReadFailure(std::string_view name, int error_number) {
  return "failed to read save " + Quoted(name) + ": " + platform::ErrorText(error_number);
}

std::string WriteFailure(std::string_view name, int error_number) {
  return "failed to write save " + Quoted(name) + ": " + platform::ErrorText(error_number);
}

std::string NotFound(std::string_view name) { return "save not found: " + std::string(name); }

bool CheckName(std::string_view name, std::string& error) {
  if (IsValidSaveName(name)) return true;
  error = "invalid save name: " + std::string(name);
  return false;
}

// Reads all of `file`, `size` bytes as the open found it, and whatever
// grew since.
bool ReadAll(const platform::File& file, std::int64_t size, std::string& bytes, int& error_number) {
  // Works on a local string, so `bytes` is untouched unless the whole read succeeds.
  std::string out;
  out.resize(static_cast<std::size_t>(size));
  std::size_t got = file.ReadAt(0, out.data(), out.size(), error_number);
  if (error_number != 0) return false;
  // The file may have shrunk since it was opened, so the string is cut to what was read.
  out.resize(got);
  char more[4096];
  for (;;) {
    // Reads on from the current end until a read gives nothing. If the open saw 10 bytes and the
    // file now has 14, this adds 4, and the next round gets 0 and stops.
    const std::size_t extra = file.ReadAt(static_cast<std::int64_t>(out.size()), more, sizeof more, error_number);
    if (error_number != 0) return false;
    if (extra == 0) break;
    out.append(more, extra);
  }
  bytes = std::move(out);
  return true;
}

}  // namespace

// An empty result means there is no save folder; OpenRoot turns it into kNoSaveFolderMessage. A
// portable setup uses "save" under the application folder and needs `identity` only to be present.
std::string SaveFolderPath(const std::optional<std::string>& identity, bool portable, const std::string& app_folder) {
  if (!identity) return std::string();
  if (portable) return JoinPathParts(app_folder, "save");
  const std::string base = platform::UserDataFolder();
  if (base.empty()) return std::string();
  return JoinPathParts(base, *identity);
}

// Applies the portable name rule to each part between slashes. An empty part fails it, so "",
// "/a", "a//b" and "a/" are all refused, and so is any "..".
bool IsValidSaveName(std::string_view name) {
  std::size_t start = 0;
  for (;;) {
    // For the last part `end` is npos, and substr clips the oversized count to the end of the
    // name.
    const std::size_t end = name.find('/', start);
    if (!IsPortableName(name.substr(start, end - start), kMaxSaveNameComponentBytes)) return false;
    if (end == std::string_view::npos) return true;
    start = end + 1;
  }
}

// Sets `missing` only when the folder does not exist and `create` is false. In that case `error`
// is left alone, because the caller decides whether absence is a failure: List may accept it,
// WalkForRead does not.
bool SaveFolder::OpenRoot(bool create, platform::Folder& root, bool& missing, std::string& error) const {
  missing = false;
  if (path_.empty()) {
    error = kNoSaveFolderMessage;
    return false;
  }
  int error_number = 0;
  if (root.Open(path_, error_number)) return true;
  if (error_number == ENOENT && !create) {
    missing = true;
    return false;
  }
  if (error_number == ENOENT && platform::CreateFolderPath(path_, kFolderMode, error_number) &&
      root.Open(path_, error_number)) {
    return true;
  }
  // `error_number` comes from the last step that ran: the first open, the creation or the second
  // open.
  error = "save folder unavailable: " + path_ + ": " + platform::ErrorText(error_number);
  return false;
}

bool SaveFolder::WalkForRead(std::string_view name, platform::Folder& parent, std::string& leaf,
                             std::string& error) const {
  if (!CheckName(name, error)) return false;
  platform::Folder root;
  bool missing = false;
  if (!OpenRoot(false, root, missing, error)) {
    // To a reader, a save folder not made yet is the same as a save that is not there.
    if (missing) error = NotFound(name);
    return false;
  }
  int error_number = 0;
  if (platform::WalkToParent(root, name, false, parent, leaf, error_number)) return true;
  error = error_number == ENOENT ? NotFound(name) : ReadFailure(name, error_number);
  return false;
}

bool SaveFolder::WalkForWrite(std::string_view name, platform::Folder& parent, std::string& leaf,
                              std::string& error) const {
  if (!CheckName(name, error)) return false;
  platform::Folder root;
  bool missing = false;
  // `missing` needs no check here, since OpenRoot never sets it when asked to create.
  if (!OpenRoot(true, root, missing, error)) return false;
  int error_number = 0;
  if (platform::WalkToParent(root, name, true, parent, leaf, error_number)) return true;
  error = WriteFailure(name, error_number);
  return false;
}

// `size` is the length at the moment of opening; ReadAll copes with a file that changes
// afterwards.
bool SaveFolder::OpenForRead(std::string_view name, platform::File& file, std::int64_t& size,
                             std::string& error) const {
  platform::Folder parent;
  std::string leaf;
  if (!WalkForRead(name, parent, leaf, error)) return false;
  platform::FileStatus status;
  int error_number = 0;
  if (!parent.OpenRead(leaf, file, status, error_number)) {
    error = error_number == ENOENT ? NotFound(name) : ReadFailure(name, error_number);
    return false;
  }
  size = status.size;
  return true;
}

bool SaveFolder::Read(std::string_view name, std::string& bytes, std::string& error) const {
  platform::File file;
  std::int64_t size = 0;
  if (!OpenForRead(name, file, size, error)) return false;
  int error_number = 0;
  if (!ReadAll(file, size, bytes, error_number)) {
    error = ReadFailure(name, error_number);
    return false;
  }
  return true;
}

// Every failure reads as false, including an invalid name or an unavailable save folder. A
// directory is false too.
bool SaveFolder::Exists(std::string_view name) const {
  platform::Folder parent;
  std::string leaf;
  std::string ignored;
  if (!WalkForRead(name, parent, leaf, ignored)) return false;
  const platform::EntryStatus status = parent.Status(leaf);
  return status.type == platform::ObjectType::kFile;
}

bool SaveFolder::Size(std::string_view name, std::int64_t& size, std::string& error) const {
  platform::Folder parent;
  std::string leaf;
  if (!WalkForRead(name, parent, leaf, error)) return false;
  const platform::EntryStatus status = parent.Status(leaf);
  if (status.type == platform::ObjectType::kFile) {
    size = status.size;
    return true;
  }
  if (status.type == platform::ObjectType::kMissing) {
    // A status that failed for a reason other than absence keeps its own error, so a save that
    // cannot be examined is not reported as not found.
    error = status.error_number == ENOENT ? NotFound(name) : ReadFailure(name, status.error_number);
  } else {
    // The link test comes first, so a link gives ELOOP whatever its type says. A directory gives
    // EISDIR and anything else EINVAL.
    error = ReadFailure(name, status.link ? ELOOP : status.type == platform::ObjectType::kDirectory ? EISDIR : EINVAL);
  }
  return false;
}

bool SaveFolder::List(std::string_view folder, std::vector<std::string>& names, std::string& error) const {
  // List gives folders back with a trailing slash; dropping one here lets that form be passed in,
  // where the name check would refuse the empty last part.
  if (!folder.empty() && folder.back() == '/') folder.remove_suffix(1);
  platform::Folder root;
  bool missing = false;
  if (!folder.empty() && !CheckName(folder, error)) return false;
  if (!OpenRoot(false, root, missing, error)) {
    // Before the first save there may be no root. Listing the root then succeeds with no names,
    // but a folder named below it is not found.
    if (!missing) return false;
    if (!folder.empty()) {
      error = NotFound(folder);
      return false;
    }
    names.clear();
    return true;
  }
  platform::Folder walked;
  int error_number = 0;
  const platform::Folder* listed = platform::WalkBelow(root, folder, false, walked, error_number);
  if (listed == nullptr) {
    error = error_number == ENOENT ? NotFound(folder) : ReadFailure(folder, error_number);
    return false;
  }
  std::vector<platform::DirectoryEntry> entries;
  if (!listed->List(entries, error_number)) {
    error = ReadFailure(folder.empty() ? std::string_view(".") : folder, error_number);
    return false;
  }
  std::vector<std::string> found;
  for (platform::DirectoryEntry& entry : entries) {
    // Temporaries of writes still under way are not saves, so they stay out of the listing.
    if (platform::IsTemporaryName(entry.name)) continue;
    // The slash is added before the sort and so takes part in it: "a.txt" comes before "a/",
    // because '.' is the byte just below '/'.
    if (entry.type == platform::ObjectType::kDirectory) entry.name += '/';
    found.push_back(std::move(entry.name));
  }
  std::sort(found.begin(), found.end());
  // The caller's list is replaced only once everything has succeeded.
  names = std::move(found);
  return true;
}

bool SaveFolder::BeginWrite(std::string_view name, PendingSave& pending, std::string& error) const {
  // A write still under way in `pending` is dropped, even if this call then fails.
  pending.Abort();
  platform::Folder parent;
  std::string leaf;
  if (!WalkForWrite(name, parent, leaf, error)) return false;
  // The temporaries of writers that died here go first.
  parent.RemoveStaleTemporaries();
  int error_number = 0;
  // The temporary is made in the folder that will hold the save, so Commit only has to give it the
  // name `leaf_` there.
  if (!parent.CreateTemporary(pending.temporary_, error_number)) {
    error = WriteFailure(name, error_number);
    return false;
  }
  // The open parent moves into the pending write, so Commit works in this same folder without
  // walking the path again.
  pending.folder_ = std::move(parent);
  pending.leaf_ = std::move(leaf);
  pending.name_ = std::string(name);
  pending.buffer_.clear();
  return true;
}

// Takes the contents in two pieces so that AppendKeepingLast can put old and new data together
// without joining them in memory. The save keeps its old contents until Commit, so a write that
// fails midway leaves them in place.
bool SaveFolder::Replace(std::string_view name, std::string_view first, std::string_view second,
                         std::string& error) const {
  PendingSave pending;
  if (!BeginWrite(name, pending, error)) return false;
  // Written straight through: no copy into the buffer.
  int error_number = 0;
  if (!pending.temporary_.file.Write(first.data(), first.size(), error_number) ||
      !pending.temporary_.file.Write(second.data(), second.size(), error_number)) {
    return pending.Failed(error_number, error);
  }
  return pending.Commit(error);
}

bool SaveFolder::Write(std::string_view name, std::string_view data, std::string& error) const {
  return Replace(name, data, std::string_view(), error);
}

// Writes to the file itself and not through a temporary, so the cost follows `data` and not the
// size of the file.
bool SaveFolder::Append(std::string_view name, std::string_view data, std::string& error) const {
  platform::Folder parent;
  std::string leaf;
  if (!WalkForWrite(name, parent, leaf, error)) return false;
  platform::OutputFile file;
  int error_number = 0;
  if (!parent.OpenAppend(leaf, file, error_number) || !file.Write(data.data(), data.size(), error_number)) {
    error = WriteFailure(name, error_number);
    return false;
  }
  return true;
}

// Rewrites the save as the last `keep` bytes of its old contents followed by `data`.
bool SaveFolder::AppendKeepingLast(std::string_view name, std::string_view data, std::size_t keep,
                                   std::string& error) const {
  // The new data alone fills the limit, so the old file is not read. This also guarantees `keep`
  // is larger than data.size() below, where the unsigned subtraction would otherwise wrap. With
  // `keep` 0 the save becomes empty.
  if (data.size() >= keep) return Replace(name, data.substr(data.size() - keep), std::string_view(), error);
  // Only the old file's tail is kept, so only the tail is read: a file grown
  // large costs what `keep` bytes cost. One that is not there (or cannot be
  // read) starts afresh.
  std::string old;
  {
    platform::Folder parent;
    std::string leaf;
    std::string ignored;
    platform::File file;
    platform::FileStatus status;
    int error_number = 0;
    if (WalkForRead(name, parent, leaf, ignored) && parent.OpenRead(leaf, file, status, error_number)) {
      // With `keep` 100 and 30 new bytes, 70 old ones fit: a 200 byte file is read from 130, and a
      // 50 byte file gives -20, raised to 0, so all of it is kept.
      const std::int64_t from = std::max<std::int64_t>(0, status.size - static_cast<std::int64_t>(keep - data.size()));
      old.resize(static_cast<std::size_t>(status.size - from));
      // Cut to the bytes really read, in case the file shrank after its size was taken.
      old.resize(file.ReadAt(from, old.data(), old.size(), error_number));
      if (error_number != 0) old.clear();
    }
  }  // closed before the replace: Windows replaces no file that is open
  return Replace(name, old, data, error);
}

bool SaveFolder::Remove(std::string_view name, std::string& error) const {
  platform::Folder parent;
  std::string leaf;
  if (!WalkForRead(name, parent, leaf, error)) return false;
  int error_number = 0;
  // The folder is synced so that the removal itself lasts. If only the sync fails, an error is
  // returned although the name is already gone.
  if (!parent.Remove(leaf, error_number) || !parent.Sync(error_number)) {
    error = error_number == ENOENT ? NotFound(name) : WriteFailure(name, error_number);
    return false;
  }
  return true;
}

bool SaveFolder::Rename(std::string_view from, std::string_view to, std::string& error) const {
  platform::Folder from_parent;
  std::string from_leaf;
  if (!WalkForRead(from, from_parent, from_leaf, error)) return false;
  // Checked before the walk to the target, because that walk creates folders; a missing source
  // must not leave new empty ones behind.
  if (from_parent.Status(from_leaf).type == platform::ObjectType::kMissing) {
    error = NotFound(from);
    return false;
  }
  platform::Folder to_parent;
  std::string to_leaf;
  if (!WalkForWrite(to, to_parent, to_leaf, error)) return false;
  int error_number = 0;
  // Both folders changed, so both are synced. The target goes first, so the new name is flushed
  // before the loss of the old one is.
  if (!from_parent.Rename(from_leaf, to_parent, to_leaf, error_number) || !to_parent.Sync(error_number) ||
      !from_parent.Sync(error_number)) {
    // ENOENT is blamed on the source; any other error names the target.
    error = error_number == ENOENT ? NotFound(from) : WriteFailure(to, error_number);
    return false;
  }
  return true;
}

// WalkForWrite makes the folders above, so only the last one is left to make here. A folder that
// already exists counts as success.
bool SaveFolder::MakeFolder(std::string_view name, std::string& error) const {
  platform::Folder parent;
  std::string leaf;
  if (!WalkForWrite(name, parent, leaf, error)) return false;
  int error_number = 0;
  platform::Folder made;
  if (parent.OpenChild(leaf, made, error_number)) return true;  // there already
  // EEXIST is let through: another process may have made the folder since the open above, or a
  // file may have the name. The open that follows tells the two apart.
  if (!parent.MakeChild(leaf, kFolderMode, error_number) && error_number != EEXIST) {
    error = WriteFailure(name, error_number);
    return false;
  }
  if (!parent.OpenChild(leaf, made, error_number) || !parent.Sync(error_number)) {
    // Something that is no folder has the name.
    if (error_number == ENOTDIR) error_number = EEXIST;
    error = WriteFailure(name, error_number);
    return false;
  }
  return true;
}

// Ends the whole pending write, not just the step that failed. It always returns false, so callers
// can return its result directly.
bool PendingSave::Failed(int error_number, std::string& error) {
  error = WriteFailure(name_, error_number);
  Abort();
  return false;
}

// Small pieces gather in the buffer and large ones go straight to the file. With 60000 bytes
// buffered, 10000 more would pass 65536, so the buffer is flushed and then holds 10000. A piece of
// 100000 skips the buffer.
bool PendingSave::Write(std::string_view data, std::string& error) {
  if (!active()) return Failed(EBADF, error);
  if (buffer_.size() + data.size() <= kPendingBuffer) {
    buffer_.append(data);
    return true;
  }
  // Buffered bytes must reach the file before `data` does, or the contents would be out of order.
  if (!Flush(error)) return false;
  if (data.size() <= kPendingBuffer) {
    buffer_.append(data);
    return true;
  }
  int error_number = 0;
  if (!temporary_.file.Write(data.data(), data.size(), error_number)) return Failed(error_number, error);
  return true;
}

bool PendingSave::Flush(std::string& error) {
  if (!active()) return Failed(EBADF, error);
  int error_number = 0;
  if (!buffer_.empty() && !temporary_.file.Write(buffer_.data(), buffer_.size(), error_number)) {
    return Failed(error_number, error);
  }
  buffer_.clear();
  return true;
}

bool PendingSave::Seek(std::int64_t offset, int whence, std::int64_t& position, std::string& error) {
  // Buffered bytes belong at the old position, so they are written before it moves. A failure
  // here, unlike a refused seek, ends the pending write.
  if (!Flush(error)) return false;
  int error_number = 0;
  if (!temporary_.file.Seek(offset, whence, position, error_number)) {
    // A refused seek (before the start) changes nothing; the write goes on.
    error = WriteFailure(name_, error_number);
    return false;
  }
  return true;
}

// The order matters: the buffer is written, the temporary synced, the name switched and the folder
// synced. Switching before the sync could leave the save's name on incomplete contents after a
// crash.
bool PendingSave::Commit(std::string& error) {
  if (!Flush(error)) return false;
  int error_number = 0;
  if (!temporary_.file.Sync(error_number) || !folder_.Commit(temporary_, leaf_, error_number)) {
    return Failed(error_number, error);
  }
  // Kept in a variable because Abort lets go of `folder_` before the result is reported. By now
  // the new contents have the name, so a failure here does not bring the old ones back.
  const bool flushed = folder_.Sync(error_number);
  Abort();
  if (!flushed) {
    error = WriteFailure(name_, error_number);
    return false;
  }
  return true;
}

void PendingSave::Abort() noexcept {
  // Must come before `folder_` is reset, since the discard goes through that folder.
  if (active()) folder_.Discard(temporary_);
  folder_ = platform::Folder();
  // Swapping with an empty string gives up the buffer's memory, which clear() would normally keep.
  std::string().swap(buffer_);
}

}  // namespace zr
