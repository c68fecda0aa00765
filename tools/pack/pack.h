// The parts of zr-pack: collecting a folder's files, writing them as a
// Legacy or ZIP archive that appears whole or not at all, and listing
// archives.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "archives/byte_source.h"
#include "archives/container.h"
#include "archives/entry_limits.h"
#include "archives/zip_directory.h"
#include "foundation/platform.h"

namespace zr::pack {

// Largest file the launcher reads from an archive (512 MiB).
inline constexpr std::uint64_t kMaxFileSize = kMaxPackFileSize;
// Longest entry name a Legacy archive can hold.
inline constexpr std::size_t kMaxNameLength = kMaxEntryNameLength;

// The std::filesystem path of a path held as text, and back: UTF-8 on
// Windows, where the narrow constructor and path::string() use the ANSI code
// page and lose names; the bytes as they are on Linux.
inline std::filesystem::path FsPath(const std::string& text) { return platform::FileSystemPath(text); }
inline std::string PathText(const std::filesystem::path& path) { return platform::PathText(path); }

struct SourceFile {
  std::string name;  // entry name: normalised, relative to the folder, '/'-separated
  std::string path;  // where to read it
  std::uint64_t size = 0;
};

// Which of a folder's files are packed.
struct Selection {
  // Shell patterns (see glob.h) matched against each file's entry name; one
  // ending in '/' is matched against folders and leaves out the subtree.
  std::vector<std::string> excludes;
  // Without it, folders named .git, .hg and .svn are left out.
  bool include_vcs = false;
};

// The regular files under `folder` that `selection` keeps, sorted by entry
// name. Symbolic links are followed while they stay inside the folder. False
// when anything cannot be packed as the launcher would read it; `problems`
// then names each offender. `output` is the archive to be written; it may not
// lie inside the folder. `left_out_vcs` receives each version-control folder
// left out, as its path in the archive with a trailing '/'.
bool CollectSourceFiles(const std::string& folder, const std::string& output, const Selection& selection,
                        std::vector<SourceFile>& files, std::vector<std::string>& problems,
                        std::vector<std::string>& left_out_vcs);

// The whole content of `file`; false with a message naming the file when it
// cannot be read or no longer has the size it had when the folder was walked.
bool ReadSourceFile(const SourceFile& file, std::string& data, std::string& error);

// Where the writers get each file's content: ReadSourceFile for a folder's
// files; tests hand over bytes held in memory. Called from several threads
// at once, so it must not touch shared state unguarded.
using SourceReader = std::function<bool(const SourceFile& file, std::string& data, std::string& error)>;

enum class Format { kPlain, kEnhanced, kZip };
// kDefault: zlib (ZIP: deflate) where it makes a file smaller, else stored.
// kAuto: for Legacy, the smallest of zlib, LZMA and stored; for ZIP, as kDefault.
enum class Method { kDefault, kStored, kZlib, kLzma, kAuto };

struct CreateOptions {
  Format format = Format::kPlain;
  std::uint32_t alignment = 8;  // enhanced only
  Method method = Method::kDefault;
  int level = -1;  // 0 to 9; -1 for each encoder's default
  unsigned threads = 0;  // files compressed at once; 0 for every core
};

// A progress line on standard error, shown only when it is a terminal.
class Progress final {
 public:
  explicit Progress(std::size_t total);
  void Step(std::size_t done, const std::string& name);
  void Finish();
  bool enabled() const { return enabled_; }

 private:
  bool enabled_;
  std::size_t total_;
};

// An archive being written out of sight and put in place whole by Commit.
// Until then `output` is untouched; without Commit nothing is left behind.
class OutputFile final {
 public:
  OutputFile() = default;
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  bool Create(const std::string& output, std::string& error);
  // Writes into memory instead, for archives that go inside other files;
  // memory() then holds the bytes, and Commit is not called.
  void CreateInMemory() { in_memory_ = true; }
  const std::string& memory() const { return memory_; }
  // Appends to the archive; false with "cannot write '<output>': <cause>".
  bool Write(const void* data, std::size_t size, std::string& error);
  bool Write(const std::string& bytes, std::string& error) { return Write(bytes.data(), bytes.size(), error); }
  // Bytes written so far.
  std::uint64_t position() const { return position_; }
  // Lets whoever may read the file run it too (Linux; nothing on Windows,
  // where the name makes a program). Before Commit.
  bool MakeExecutable(std::string& error);
  // Forces the data to the disk, then replaces `output` with it.
  bool Commit(std::string& error);

 private:
  std::string WriteError(int error_number) const;

  std::string output_;
  platform::PendingFile file_;
  bool in_memory_ = false;
  std::string memory_;
  std::uint64_t position_ = 0;
  // Writing to the disk is started behind the archive in steps of this size.
  static constexpr std::uint64_t kWritebackStep = 8u << 20;
  std::uint64_t written_back_ = 0;  // bytes whose writing was started
};

// Whether a file may be put in place at `output`: not when a folder, a device,
// a FIFO or a socket is there. False with the message.
bool CheckReplaceable(const std::string& output, std::string& error);
// Whether `output` may be written: as CheckReplaceable, and over an existing
// file only when it is an archive zr-pack reads, or with `force`. False with
// the message otherwise.
bool CheckOutputTarget(const std::string& output, bool force, std::string& error);

// One step of packing file `item`; false with the message in `error`.
using PackStep = std::function<bool(std::size_t item, std::string& error)>;

// Runs `encode` for every file (reading and compressing it) on as many
// threads as `options` says, and `write` for each in order on this thread as
// soon as it is encoded, with the progress line: the archive gets the bytes a
// run on one thread gives. Stops at the first file, in order, that fails, with
// its message.
bool PackInOrder(const std::vector<SourceFile>& files, const CreateOptions& options, const PackStep& encode,
                 const PackStep& write, std::string& error);

bool WriteLegacyArchive(OutputFile& out, const std::vector<SourceFile>& files, const SourceReader& read,
                        const CreateOptions& options, std::string& error);
bool WriteZipArchive(OutputFile& out, const std::vector<SourceFile>& files, const SourceReader& read,
                     const CreateOptions& options, std::string& error);

// Copies `length` bytes of `source` (the file `name`) from `offset` to the
// end of `out`.
bool CopyBytes(ByteSource& source, const std::string& name, std::uint64_t offset, std::uint64_t length,
               OutputFile& out, std::string& error);

// Writes the entries of the ZIP archive read from `source` (the file `name`)
// into `out` as they are stored (local headers, payloads and data descriptors
// copied byte for byte), then a central directory of its own whose offsets
// count from the start of `out`: whatever `out` held before, it then ends in
// a sound archive. The central directory's extra fields, the entries'
// comments and the archive comment are not carried over.
bool CopyZipArchive(OutputFile& out, ByteSource& source, const std::string& name, const ZipDirectory& directory,
                    std::string& error);

// Encoders, shared by the writers. Each returns false with a message.
bool ZlibEncode(const std::string& data, int level, std::string& out, std::string& error);
// `limit` > 0 stops early (false, empty `error`) when the result would not be
// smaller than `limit` bytes.
bool LzmaEncode(const std::string& data, int level, std::size_t limit, std::string& out, std::string& error);

// `text` as zr-pack writes it in a message: each control byte, DEL and byte
// that is not part of valid UTF-8 as \xNN (two lower-case hex digits), so a
// name can neither break the line nor end it early (a NUL) nor garble it.
std::string Printable(const std::string& text);
// One line of `text` on `stream`, escaped as Printable does and written
// whole, so no name can end it early or break it.
void WriteLine(std::FILE* stream, const std::string& text);
// "zr-pack: <message>" on standard error, as WriteLine writes it.
void Say(const std::string& message);
// Says `message`; 1, the status of a command that failed.
int Fail(const std::string& message);
// Says `message`, then where the help of `command` is (null: zr-pack's
// own); 2, the status of a command used wrongly.
int Usage(const std::string& message, const char* command);
// "142805" as "142,805".
std::string Grouped(std::uint64_t number);
// A name as one tab-separated field of `list`: as Printable, and also the
// backslash, tab and line end as \\, \t and \n, so the field reads back
// unambiguously.
std::string ListedName(const std::string& name);

// Why the launcher can never find an entry stored under `name`, or "" when it
// can: it looks entries up only by normalised names.
std::string WhyNeverFound(const std::string& name);

struct ListedEntry {
  std::string name;
  std::string method;
  std::uint64_t size = 0;
  std::uint64_t compressed_size = 0;
  std::int64_t offset = 0;  // payload for Legacy, local header for ZIP
  bool directory = false;
};

// The entries of a ZIP or Legacy archive in file order, as the launcher reads
// them (Legacy names normalised), or of the ZIP archive appended to a program
// (offsets from the file's start). False with the launcher's message.
bool ListEntries(const std::string& path, std::vector<ListedEntry>& entries, std::string& error);

// Opens `path` as OpenArchive does, or else the ZIP archive appended to it,
// as the launcher opens its own executable. False with the message.
bool OpenAnyArchive(const std::string& path, std::shared_ptr<AssetContainer>& container, std::string& error);

struct ExtractResult {
  std::size_t entries = 0;  // files written
  std::uint64_t bytes = 0;  // their total size
  std::vector<std::string> skipped;  // "'<name>': <why>" for each entry the launcher can never find
};

// Writes every entry of `archive` that the launcher can find into `folder`
// under its name, creating folders as needed. Nothing outside `folder` is
// touched and no symbolic link below it is followed; an existing file is
// replaced only with `force`, a folder never. Everything is checked before
// anything is written: false with `problems` naming each obstacle, or with
// one problem when an entry fails to decode (the files before it stay).
bool ExtractArchive(const std::string& archive, const std::string& folder, bool force, ExtractResult& result,
                    std::vector<std::string>& problems);

}  // namespace zr::pack
