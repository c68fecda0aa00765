// The save folder: where an application keeps its players' progress, and the
// whole-file writes that no crash can tear. Names below the folder are walked
// without following links (platform::Folder), so a link planted in it never
// redirects a read or a write; the folder itself and its parents may be links.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/platform.h"

namespace zr {

// The longest component of a save name, in bytes.
constexpr std::size_t kMaxSaveNameComponentBytes = 200;

// What every call that needs the folder answers when the launch names none.
inline constexpr const char* kNoSaveFolderMessage = "no save folder: the launch configuration sets no 'save.identity'";

// The save folder of a launch: "" without an identity. Portable: `save`
// inside `app_folder` (the folder where the data was found); otherwise
// `identity` inside platform::UserDataFolder(). In normal form (slashes).
std::string SaveFolderPath(const std::optional<std::string>& identity, bool portable, const std::string& app_folder);

// A name a save may have: '/'-separated components, each a portable name of
// at most kMaxSaveNameComponentBytes bytes (IsPortableName: no "." start, so
// no "..", no hidden names and none of the temporaries; no ':' or drive, no
// device name), so that saves move between systems.
bool IsValidSaveName(std::string_view name);

class PendingSave;

// The save folder at one path, created (mode 0700, with its missing parents)
// by the first call that writes. Every call returns false with `error` set to
// the whole message for a person:
//   kNoSaveFolderMessage                          the launch named no folder
//   "invalid save name: <name>"
//   "save not found: <name>"
//   "save folder unavailable: <path>: <reason>"   the folder cannot be opened or made
//   "failed to read save '<name>': <reason>"
//   "failed to write save '<name>': <reason>"
// where <reason> is the system's text ("No space left on device", "Too many
// levels of symbolic links" for a link met below the folder). Holds no open
// folder between calls and may be used from several threads at once.
class SaveFolder {
 public:
  explicit SaveFolder(std::string path) : path_(std::move(path)) {}
  const std::string& path() const { return path_; }

  bool Read(std::string_view name, std::string& bytes, std::string& error) const;
  // Opens the save `name` for reading as it goes; `size` is its size now.
  bool OpenForRead(std::string_view name, platform::File& file, std::int64_t& size, std::string& error) const;
  // True for a file only (not a folder, not a link).
  bool Exists(std::string_view name) const;
  bool Size(std::string_view name, std::int64_t& size, std::string& error) const;
  // The names in `folder` ("" is the save folder itself), sorted by bytes,
  // folders with a trailing '/'; temporaries never shown. A save folder not
  // yet made is empty.
  bool List(std::string_view folder, std::vector<std::string>& names, std::string& error) const;

  // Replaces `name` whole: a temporary in the same folder, written, flushed
  // to the device, renamed over the old file, the folder flushed. Missing
  // parent folders are made. After a crash or power loss at any moment the
  // name holds the old whole file or the new one. A failure before the
  // rename leaves the old file as it was; only the last step (the folder's
  // flush) can fail with the new file already in place.
  bool Write(std::string_view name, std::string_view data, std::string& error) const;
  // Appends (O_APPEND), creating the file: for logs, no atomicity promised.
  bool Append(std::string_view name, std::string_view data, std::string& error) const;
  // Appends `data` and keeps the last `keep` bytes of the result, by one
  // whole-file replace as Write does (errors.log).
  bool AppendKeepingLast(std::string_view name, std::string_view data, std::size_t keep, std::string& error) const;
  // Removes a file or an empty folder, then flushes its folder.
  bool Remove(std::string_view name, std::string& error) const;
  // Renames `from` to `to`, replacing a file at `to` in one step; `to`'s
  // missing parents are made; both folders flushed.
  bool Rename(std::string_view from, std::string_view to, std::string& error) const;
  // Makes the folder `name` and its missing parents; true when it is there.
  bool MakeFolder(std::string_view name, std::string& error) const;

  // Starts a whole-file write of `name` that `pending` carries on; nothing
  // is published until its Commit.
  bool BeginWrite(std::string_view name, PendingSave& pending, std::string& error) const;

 private:
  // Opens the folder; `create` makes it when missing. False with `error`;
  // `missing` set when it is not there (and was not to be made).
  bool OpenRoot(bool create, platform::Folder& root, bool& missing, std::string& error) const;
  // The folder holding `name`'s last component, and that component.
  bool WalkForRead(std::string_view name, platform::Folder& parent, std::string& leaf, std::string& error) const;
  bool WalkForWrite(std::string_view name, platform::Folder& parent, std::string& leaf, std::string& error) const;
  bool Replace(std::string_view name, std::string_view first, std::string_view second, std::string& error) const;

  std::string path_;
};

// A whole-file write in progress: the bytes go to a temporary beside the
// target, buffered here, and reach the name only when Commit succeeds. Its
// destructor discards, so a write never finished is never half-published.
class PendingSave {
 public:
  PendingSave() = default;
  ~PendingSave() { Abort(); }
  PendingSave(const PendingSave&) = delete;
  PendingSave& operator=(const PendingSave&) = delete;

  bool active() const { return temporary_.file.is_open() || !temporary_.name.empty(); }
  const std::string& name() const { return name_; }

  bool Write(std::string_view data, std::string& error);
  // Writes out what is buffered (to the temporary, not to the device).
  bool Flush(std::string& error);
  // Moves the position as a file's seek does; `position` is where it lands.
  bool Seek(std::int64_t offset, int whence, std::int64_t& position, std::string& error);
  // Flushes to the device, renames over the name, flushes the folder. The
  // write is over either way: on false the temporary is gone and the old
  // file kept (unless only the folder's flush failed).
  bool Commit(std::string& error);
  // Discards the temporary; the name keeps what it had.
  void Abort() noexcept;

 private:
  friend class SaveFolder;
  bool Failed(int error_number, std::string& error);

  platform::Folder folder_;
  platform::TemporaryFile temporary_;
  std::string leaf_;
  std::string name_;
  std::string buffer_;
};

}  // namespace zr
