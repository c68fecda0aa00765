// Every operating-system call the program makes. platform_posix.cpp and
// platform_win32.cpp implement it, one per build, and are the only files that
// include the system's headers. Porting means writing another such file.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zr::platform {

// The current directory; "" when the system cannot report it.
std::string WorkingDirectory();
// Full path of the running executable; "" on failure.
std::string ExecutablePath();

// The program's command line as UTF-8, its name first: on Linux `argv` as it
// is; on Windows the UTF-16 command line (GetCommandLineW) converted once, as
// `argv` there holds the ANSI code page's rendering, which loses names.
std::vector<std::string> CommandLineArguments(int argc, char** argv);

// The std::filesystem path of a path held as text (UTF-8 on Windows, where
// the narrow constructor would read the ANSI code page; bytes on Linux), and
// the text of such a path.
std::filesystem::path FileSystemPath(const std::string& path);
std::string PathText(const std::filesystem::path& path);

enum class ObjectType { kMissing, kFile, kDirectory, kOther };
struct FileStatus {
  ObjectType type = ObjectType::kMissing;
  std::int64_t size = 0;
  int error_number = 0;  // kMissing: why the query failed (ENOENT when nothing is there)
};
// On Linux a path is bytes, passed to the system as they are; on Windows it
// is UTF-8, and one that is not reports kMissing (EILSEQ from the opens).
FileStatus QueryFileStatus(const std::string& path);

// What makes a file or folder itself whatever path names it, links followed:
// the device and inode on Linux, the volume serial number and file ID on
// Windows. Two paths name the same object exactly when their identities are
// equal.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t object = 0;
  bool operator==(const FileIdentity&) const = default;
};
// False with `error_number` set when `path` leads to nothing (ENOENT) or
// cannot be asked; `identity` is set only on true.
bool QueryFileIdentity(const std::string& path, FileIdentity& identity, int& error_number);

// Whether what `path` leads to, every link followed, is the folder `folder`
// (links followed) or lies inside it; `inside` is set only on true. False
// with `error_number` set when either cannot be reached (ENOENT for a link
// that leads nowhere). Paths of any length; on Windows the system's final
// path of each is compared, so links that wine shows as plain files count.
bool LeadsInside(const std::string& folder, const std::string& path, bool& inside, int& error_number);

// fopen with 64-bit offsets; on failure returns null and sets `error_number`.
// A path with a NUL byte fails with ENOENT, a directory with EISDIR.
std::FILE* OpenStream(const std::string& path, const char* mode, int& error_number);

// An open file read by position. It owns its descriptor (closed by the
// destructor) and reports the system's error number with each failure, so
// callers can name the cause. Reads never move a shared position: one File
// may be read from several threads at once.
class File {
 public:
  File() = default;
  ~File() { Close(); }
  File(File&& other) noexcept : descriptor_(std::exchange(other.descriptor_, -1)) {}
  File& operator=(File&& other) noexcept {
    if (this != &other) {
      Close();
      descriptor_ = std::exchange(other.descriptor_, -1);
    }
    return *this;
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // Opens `path` for reading, replacing any file held. False with
  // `error_number` set; a path with a NUL byte fails with ENOENT, a
  // directory with EISDIR (and on Windows one that is not UTF-8 with EILSEQ).
  bool Open(const std::string& path, int& error_number);
  // As Open, and `status` (set only on true) says what the open found: the
  // file's type and size, from the status query the open makes anyway. A
  // FIFO or device opens without waiting and reports kOther.
  bool Open(const std::string& path, int& error_number, FileStatus& status);
  bool is_open() const { return descriptor_ >= 0; }
  // The file's current size; -1 with `error_number` set on failure.
  std::int64_t Size(int& error_number) const;
  // Reads up to `count` bytes at `offset`, retrying interrupted and short
  // reads until the end of the file. Returns the bytes read: fewer than
  // `count` at the end of the file (`error_number` 0) or on an error
  // (`error_number` the system's).
  std::size_t ReadAt(std::int64_t offset, void* buffer, std::size_t count, int& error_number) const;

 private:
  friend class Folder;  // opens files below a folder without following links
  void Close() noexcept;  // the one part that differs by platform; leaves descriptor_ -1

  std::intptr_t descriptor_ = -1;  // a HANDLE where the platform has those
};

// An error number is an errno value. On Windows a system failure that callers
// do not tell apart by number (all but absent, exists and not a folder)
// carries the system's own code instead, as kSystemErrorBase + code.
constexpr int kSystemErrorBase = 1 << 16;

// The reason for an error number: strerror_r's text (at most 255 bytes); on
// Windows, for a system code, the system's message for it in English where
// installed, without its final period, followed by " (error <code>)".
std::string ErrorText(int error_number);

// Whether a file named `relative` inside a folder would be opened as a device
// instead: on Windows when any of its components is a device name
// (IsWindowsDeviceName: CON, AUX, COM1, CONIN$, ... with any extension);
// never elsewhere. Asked of names inside a folder, never of the folder's own
// path: a game may lie in C:\Games\Con.Quest\.
bool NamesDevice(std::string_view relative) noexcept;

// True, with `stored` set to `entry` (a '/'-separated name inside `folder`)
// as the file system stores its components, when that differs from `entry`:
// on Windows each component as FindFirstFileW reports it, which may differ
// in letter case, since Windows ignores it; never elsewhere, whose names are
// exact (nothing is asked of the system there). A component that cannot be
// looked up is kept as given.
bool StoredInOtherLetterCase(const std::string& folder, std::string_view entry, std::string& stored);
// Whether StoredInOtherLetterCase can ever answer true, so that callers on
// every folder read need not ask it elsewhere.
#if defined(_WIN32)
inline constexpr bool kFoldersIgnoreLetterCase = true;
#else
inline constexpr bool kFoldersIgnoreLetterCase = false;
#endif

// Directory listing, for the asset system's folder listing.
struct DirectoryEntry {
  std::string name;  // exactly as the system gives it; never "." or ".."
  ObjectType type = ObjectType::kMissing;  // what the entry leads to (links followed)
  // Known to be no link of any kind (POSIX only), so it lies in the listed
  // folder itself; false says nothing.
  bool plain = false;
  // Windows: the name is not valid UTF-16 (a lone surrogate), so no path can
  // name the entry; `name` then shows it with U+FFFD for each bad unit.
  bool name_unusable = false;
};
// The entries of directory `path`, in no particular order. False with
// `error_number` set when it cannot be read; `entries` is set only on true.
bool ListDirectory(const std::string& path, std::vector<DirectoryEntry>& entries, int& error_number);

// One write(2) of the whole buffer on standard output (retrying short writes).
// Does nothing when the process has no standard output.
void WriteStandardOutput(const char* data, std::size_t size);

// Makes the C streams stdout and stderr write bytes as they are, so output is
// the same on both platforms: Windows text streams turn "\n" into "\r\n".
// Nothing on Linux.
void UseBinaryStandardStreams();

// What a program is called in its dialogs and windows: the file name of
// `executable_path` without a final ".exe" (in any letter case).
inline std::string ProgramTitle(const std::string& executable_path) {
  std::string name = executable_path.substr(executable_path.find_last_of("/\\") + 1);
  if (name.size() > 4) {
    std::string suffix = name.substr(name.size() - 4);
    for (char& c : suffix) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    if (suffix == ".exe") name.resize(name.size() - 4);
  }
  return name;
}

// True when a failure line written to standard error would reach no one, so it
// must also be shown in a dialog. Windows: a program built for the windowed
// subsystem and started without a console has no standard error (a console
// program always has its console), whatever `shipped` says. Linux: the
// application came with the program (`shipped`) and standard error is not a
// terminal, as when a desktop started it.
bool FailureNeedsDialog(bool shipped);
// Shows `text` in a modal error box titled with the executable's file name
// without ".exe", each byte that is not UTF-8 shown as U+FFFD; returns once
// it is closed. Windows: MessageBoxW. Linux: SDL2's message box, with
// libSDL2-2.0.so.0 loaded only now; without SDL2 or a display, nothing.
void ShowFailureDialog(const std::string& text) noexcept;
// Windows console programs: the console's output code page is UTF-8 from now
// until the process exits (put back then, os.exit included), so text written
// as UTF-8 bytes shows as text. Nothing without a console, or on Linux.
void UseUtf8ConsoleOutputUntilExit();

// ---- Output files: a file written out of sight and put in place whole ----

// A file being written that takes its final name only once it is complete.
// Where the file system allows it the file has no name until then, so even a
// killed process leaves nothing behind; elsewhere it is a hidden temporary
// beside the target, named by `temporary_path`.
struct PendingFile {
  std::FILE* stream = nullptr;
  std::string temporary_path;  // "" while the file has no name
};

// Opens a new pending file for writing in the folder of `target`, so that
// putting it in place stays within one file system. On failure `file` stays
// empty and `error_number` says why.
bool CreatePendingFile(const std::string& target, PendingFile& file, int& error_number);
// Flushes the stream and has the system write the data through to the disk.
bool SyncPendingFile(PendingFile& file, int& error_number);
// Has the system start writing the `length` bytes from `offset` already
// handed to it to the disk, without waiting, so that SyncPendingFile later
// waits for little. Only a hint: nothing on Windows, and any failure is left
// for SyncPendingFile to report.
void StartPendingFileWriteback(PendingFile& file, std::uint64_t offset, std::uint64_t length);
// Lets whoever may read the file run it too: the mode a new file got (the
// umask applied), with an x beside each r. Nothing on Windows, where the name
// makes a program.
bool MakePendingFileExecutable(PendingFile& file, int& error_number);
// Closes the stream and gives the file the name `target` (with the
// permissions a new file gets), replacing any file of that name in one step.
// On failure `error_number` says why and DiscardPendingFile still applies.
bool CommitPendingFile(PendingFile& file, const std::string& target, int& error_number);
// Closes the stream and removes the temporary, if there is one; `file` is
// empty afterwards. Does nothing to an empty or committed file.
void DiscardPendingFile(PendingFile& file);

// ---- Folders whose contents are reached without following links ----
//
// A writer that checks a path and then opens it opens whatever a link put
// there in between. A Folder is held open instead, and every name below it
// is walked one component at a time under the folder's descriptor with
// O_NOFOLLOW (Windows: each folder held open so it cannot be swapped, and any
// reparse point refused). Only the folder given to Folder::Open, and the
// folders above it, may be links. A link met below it fails with ELOOP
// ("Too many levels of symbolic links" on both platforms).
//
// A `name` given to a Folder's operations is one component: not empty, no
// '/' (nor '\\' on Windows), no NUL, not "." or ".."; any other fails with
// EINVAL. Every failure sets `error_number` and changes nothing else.

// What a name in a folder is, the name itself never followed.
struct EntryStatus {
  ObjectType type = ObjectType::kMissing;  // kOther for a link
  bool link = false;                       // a symbolic link (Windows: a reparse point)
  std::int64_t size = 0;                   // kFile only
  bool read_only = false;                  // kFile only: no one may write it (Windows: the read-only attribute)
  int error_number = 0;                    // kMissing: why (ENOENT when nothing is there)
};

// A file open for writing. It owns its descriptor (closed by the destructor)
// and writes straight to the system: callers buffer.
class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile() { Close(); }
  OutputFile(OutputFile&& other) noexcept
      : descriptor_(std::exchange(other.descriptor_, -1)), name_(std::move(other.name_)) {}
  OutputFile& operator=(OutputFile&& other) noexcept {
    if (this != &other) {
      Close();
      descriptor_ = std::exchange(other.descriptor_, -1);
      name_ = std::move(other.name_);
    }
    return *this;
  }
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  bool is_open() const { return descriptor_ >= 0; }
  // Writes all of `data`, retrying interrupted and short writes.
  bool Write(const void* data, std::size_t size, int& error_number);
  // Has the system write the file's data through to the device (fsync;
  // FlushFileBuffers).
  bool Sync(int& error_number);
  // Moves the write position as lseek does; `position` is where it lands.
  bool Seek(std::int64_t offset, int whence, std::int64_t& position, int& error_number);
  void Close() noexcept;  // leaves the file closed; nothing to report

 private:
  friend class Folder;
  std::intptr_t descriptor_ = -1;  // a HANDLE where the platform has those
  std::string name_;               // its name in its folder, for the write fault
};

// A new file being written in a folder that takes a name there only when
// Folder::Commit puts it in place whole. Where the file system allows it the
// file has no name until then (O_TMPFILE), so a killed writer leaves
// nothing; elsewhere it is `.<random>.zr-tmp`, created exclusively (hidden
// and temporary on Windows) and held so that no other process removes it as
// stale while it is written (an exclusive flock; on Windows its open handle,
// which the sweep's unshared open runs into).
struct TemporaryFile {
  OutputFile file;
  std::string name;  // "" while the file has no name
};

// True for a name Folder::CreateTemporary may have made (`.<anything>.zr-tmp`).
bool IsTemporaryName(std::string_view name);

class Folder {
 public:
  Folder() = default;
  ~Folder() { Close(); }
  Folder(Folder&& other) noexcept
      : descriptor_(std::exchange(other.descriptor_, -1)), path_(std::move(other.path_)) {}
  Folder& operator=(Folder&& other) noexcept {
    if (this != &other) {
      Close();
      descriptor_ = std::exchange(other.descriptor_, -1);
      path_ = std::move(other.path_);
    }
    return *this;
  }
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;

  // Opens the folder `path`, links in it followed (it is the root the caller
  // trusts), replacing any folder held. ENOTDIR for a file.
  bool Open(const std::string& path, int& error_number);
  bool is_open() const { return descriptor_ >= 0; }
  // The path it was reached by: the root's, then "/" and each name walked.
  const std::string& path() const { return path_; }

  // A second hold on the same folder (not reached by its path again).
  bool Duplicate(Folder& copy, int& error_number) const;
  // Opens the sub-folder `name` into `child`: ELOOP for a link, ENOTDIR for
  // anything else that is no folder.
  bool OpenChild(std::string_view name, Folder& child, int& error_number) const;
  // Makes the sub-folder `name` with `mode` (Linux; the umask applies); EEXIST
  // when something is there.
  bool MakeChild(std::string_view name, unsigned mode, int& error_number) const;
  EntryStatus Status(std::string_view name) const;
  // The entries, in no particular order, types as Status gives them (links
  // not followed: kOther).
  bool List(std::vector<DirectoryEntry>& entries, int& error_number) const;

  // Opens the file `name` for reading (`status` as File::Open gives it):
  // ELOOP for a link, EISDIR for a folder.
  bool OpenRead(std::string_view name, File& file, FileStatus& status, int& error_number) const;
  // Opens the file `name` for appending, created (mode 0666 less the umask)
  // when missing. ELOOP for a link, EISDIR for a folder.
  bool OpenAppend(std::string_view name, OutputFile& file, int& error_number) const;
  // Creates the file `name`, which must not exist (EEXIST, a link included).
  bool CreateExclusive(std::string_view name, OutputFile& file, int& error_number) const;

  // A new temporary in this folder (see TemporaryFile).
  bool CreateTemporary(TemporaryFile& temporary, int& error_number) const;
  // Gives the temporary the name `name` in this folder, replacing in one step
  // a file or link there (never following it); EISDIR for a folder. The
  // temporary must have been created in this folder, its data synced by the
  // caller first. On true `temporary` is empty; on false Discard still applies.
  bool Commit(TemporaryFile& temporary, std::string_view name, int& error_number) const;
  // Closes the temporary and removes its name, if it has one; never fails.
  void Discard(TemporaryFile& temporary) const noexcept;
  // Removes every `.<random>.zr-tmp` left here by a writer that no longer
  // runs: skipped while any process holds it.
  void RemoveStaleTemporaries() const;

  // Renames `from` here to `to` in `to_folder`, replacing a file there in one
  // step (rename(2); MoveFileExW with MOVEFILE_REPLACE_EXISTING |
  // MOVEFILE_WRITE_THROUGH).
  bool Rename(std::string_view from, const Folder& to_folder, std::string_view to, int& error_number) const;
  // Removes the file, link or empty folder `name` (ENOTEMPTY for a folder
  // that holds anything).
  bool Remove(std::string_view name, int& error_number) const;
  // Flushes the folder's entries to the device (fsync of the folder), so a
  // rename or removal in it survives power loss. On Windows the rename's
  // MOVEFILE_WRITE_THROUGH has done this, and only the fault seam can fail it.
  bool Sync(int& error_number) const;

 private:
  void Close() noexcept;
  std::intptr_t descriptor_ = -1;  // a HANDLE where the platform has those
  std::string path_;
};

// Makes the folder `path` with its missing parents (links in it followed),
// each new one with `mode` on Linux. True when `path` is a folder afterwards.
bool CreateFolderPath(const std::string& path, unsigned mode, int& error_number);

// The folder `relative` names below `root` ('/'-separated components, each a
// Folder name; "" for `root` itself), every step opened with
// Folder::OpenChild, so a link on the way is refused (ELOOP); `create` makes
// the missing ones (mode 0700). Returns `root` for "", else `walked`, which
// then holds the folder; null with `error_number` at the first step that
// fails. Reaching the root costs no system call.
const Folder* WalkBelow(const Folder& root, std::string_view relative, bool create, Folder& walked,
                        int& error_number);

// Walks `relative` ('/'-separated components, each a Folder name) below
// `root` to the folder holding its last component, which goes to `leaf`.
// Every step opens one component with Folder::OpenChild; `create` makes the
// missing ones (mode 0700). `parent` is set only on true.
bool WalkToParent(const Folder& root, std::string_view relative, bool create, Folder& parent, std::string& leaf,
                  int& error_number);

// The per-user folder where applications keep their data, "" when none can
// be named. Linux: $XDG_DATA_HOME when it holds an absolute path, else
// $HOME/.local/share ($HOME, else the password entry's home directory).
// Windows: the roaming application-data folder (SHGetKnownFolderPath).
// These are the only environment variables the launcher reads.
std::string UserDataFolder();

// Whether `stream` writes to a terminal.
bool IsTerminal(std::FILE* stream);

// How many processors this process may run on: its affinity mask (taskset, a
// container's CPU set, a job object), at least 1.
unsigned UsableProcessorCount();

#if defined(_WIN32)
// The system's message for a Windows error code, as ErrorText gives it.
std::string SystemErrorText(std::uint32_t code);

// The form in which a path reaches the system: an absolute one (a drive's or
// a share's) as "\\?\C:\..." or "\\?\UNC\server\share\...", normalised, with
// backslashes, so that no length limit applies; any other as it is.
std::u16string SystemPathForm(const std::string& path);
// A name that Windows opens as a device, never as a file in a folder
// (IsWindowsDeviceName). The opens here take every path literally (the
// long-path form), so callers that open names inside a folder ask NamesDevice.
bool IsReservedDeviceName(std::string_view component) noexcept;
// A new empty file in the user's temporary folder (GetTempPathW), made so no
// other program takes its name; "" with `error_number` set on failure.
std::string TemporaryFileName(int& error_number);
#endif

// One pointer per thread, and the function that frees what a thread left in
// it when the thread ends (never for the thread that ends the process).
// Per-thread objects with destructors live here rather than in C++
// thread_local variables: with mingw-w64's emulated thread-local storage, a
// thread_local's destructor runs after the thread's storage is freed and
// corrupts the heap. A slot is made once and kept for the process.
class ThreadSlot {
 public:
  explicit ThreadSlot(void (*release)(void*)) noexcept;
  ThreadSlot(const ThreadSlot&) = delete;
  ThreadSlot& operator=(const ThreadSlot&) = delete;

  // Null until this thread sets it.
  void* Get() const noexcept;
  // False when the slot could not be made or the value not kept; the caller
  // then still owns `value`.
  bool Set(void* value) noexcept;

 private:
  unsigned key_ = 0;
  bool made_ = false;
};

// The faults and stand-ins that tests install here are declared in
// platform_test_hooks.h.

}  // namespace zr::platform
