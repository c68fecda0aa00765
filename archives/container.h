// Archive containers: the interface through which the asset system reads the
// entries of one archive, recognition by signature, and the shared cache.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "archives/byte_source.h"
#include "archives/folder_tree.h"
#include "archives/zip_directory.h"

namespace zr {

// Kinds of archive; distinct from the launcher's AssetsSource numbering.
enum class ArchiveKind : int {
  kUnrecognised = 0,
  kZip = 1,
  kLegacy = 2,
};

// "ZIP", "Legacy", or "archive" for every other value. Static text; any thread.
const char* ArchiveKindName(ArchiveKind kind);

// The kind that a file's first four bytes (read little-endian) announce:
// "PK\3\4", "PK\5\6", "PK\7\8" give Zip, "CRAN" and "DRAN" give Legacy. Any thread.
ArchiveKind ArchiveKindFromSignature(std::uint32_t first_four_bytes);

// The kind that the file at `path` announces by its first four bytes. On
// failure kUnrecognised and `error` set: "failed to open '<path>': <cause>",
// "truncated archive header" or "unsupported archive format". Needs no lock.
ArchiveKind RecogniseArchive(const std::string& path, std::string& error);

// What an archive's directory holds about one file entry. Finding it reads
// and decodes nothing.
struct EntryRecord {
  std::uint64_t size = 0;         // uncompressed bytes, as declared
  std::uint64_t stored_size = 0;  // bytes the payload takes in the archive
  int method = 0;                 // the format's own number: ZIP 0, 8, 14, ...; Legacy 0, 1, 2
};

// One entry read as a stream: its bytes are decoded as they are asked for,
// in memory bounded by the read sizes and the decoder's state (for LZMA its
// dictionary), never by the entry's size. The reader holds its container,
// and so the open archive, alive. One reader is used by one thread at a
// time; readers of one container may run at once on different threads,
// beside every other container call.
//
// The entry's checksum (ZIP's CRC-32, Legacy zlib's Adler-32) and its
// declared size are known only at its end: the Read or Seek that reaches the
// end of a damaged entry fails with the reason a whole read gives ("CRC-32
// check failed", "unexpected decompressed size", ...), and so does every
// call after it. Bytes handed out before cannot be taken back. A stored
// Legacy entry carries no checksum and is not checked.
class EntryReader {
 public:
  virtual ~EntryReader() = default;
  EntryReader(const EntryReader&) = delete;
  EntryReader& operator=(const EntryReader&) = delete;

  // The entry's declared uncompressed size.
  std::uint64_t Size() const { return size_; }
  // Where the next Read starts; may lie beyond Size() after a Seek.
  std::uint64_t Position() const { return position_; }

  // Up to `count` bytes from the position into `buffer`, `got` set to how
  // many; fewer than `count` only at the end of the entry (0 at or past it).
  // False with the reason in `error` when reading or decoding fails or the
  // end proves the entry damaged; `got` is then 0.
  virtual bool Read(void* buffer, std::size_t count, std::size_t& got, std::string& error) = 0;
  // Moves the position to `position` (from the entry's start). Forward by
  // decoding what lies between, backward by decoding again from the start;
  // a stored entry moves without reading. False with the reason in `error`
  // when the decoding on the way fails (the position is then unspecified).
  virtual bool Seek(std::uint64_t position, std::string& error) = 0;

 protected:
  explicit EntryReader(std::uint64_t size) : size_(size) {}
  std::uint64_t position_ = 0;

 private:
  const std::uint64_t size_;
};

// The entries of one open archive. One container serves every mount of its
// archive, so callers on several threads share it. Every read (ReadEntry,
// OpenEntry and the readers it gives) and every look-up (HasEntry,
// FindEntry) may run on several threads at once on one container: the
// archive is read by position and each read has its own decoder. Only
// ForEachEntry needs the caller's lock. Containers are always shared-owned
// (OpenArchive, OpenArchiveSource).
class AssetContainer : public std::enable_shared_from_this<AssetContainer> {
 public:
  AssetContainer(ArchiveKind kind, std::string path) : kind(kind), path(std::move(path)) {}
  virtual ~AssetContainer() = default;
  AssetContainer(const AssetContainer&) = delete;
  AssetContainer& operator=(const AssetContainer&) = delete;

  // True exactly when a file entry is stored under `name`, byte for byte.
  // Directory entries never count. Reads only the index built at open, so it
  // needs no lock: it may run beside any other call.
  virtual bool HasEntry(const std::string& name) const = 0;
  // True with the entry's complete uncompressed bytes in `data`, checked
  // against its declared size and checksum before returning. False with
  // `error` untouched when there is no such file entry; false with a message
  // in `*error` (when not null) when opening, reading or decoding failed.
  // After false, `data` holds nothing meaningful. Any thread, no lock.
  virtual bool ReadEntry(const std::string& name, std::string& data, std::string* error) = 0;
  // True with `record` filled when a file entry is stored under `name` (as
  // HasEntry finds it); reads only the index. Any thread, no lock.
  virtual bool FindEntry(const std::string& name, EntryRecord& record) const = 0;
  // A stream over the entry HasEntry finds under `name`. Null with `error`
  // untouched when there is no such entry (a directory entry gives "entry is
  // a directory", as ReadEntry does); null with `*error` (when not null) set
  // when the entry cannot be read at all, with ReadEntry's message for the
  // same fault (unsupported method or encryption, a damaged local header,
  // an unreadable archive, "allocation failed"). Any thread, no lock.
  virtual std::unique_ptr<EntryReader> OpenEntry(const std::string& name, std::string* error) const = 0;
  // "<path>:<name>". Needs no lock.
  virtual std::string DescribeEntry(const std::string& name) const;

  // Receives an entry's name exactly as stored (raw bytes, a directory's
  // trailing '/' kept) and whether it is a directory entry.
  using EntryVisitor = std::function<void(std::string_view name, bool directory)>;
  // Calls `visit` once for each file entry and each directory entry, in no
  // particular order; of two equal names only the one that HasEntry and
  // ReadEntry use. Names the lookup can never reach (backslashes, "./") are
  // passed too, so callers can tell people about them. The names are valid
  // only during the call. Any thread, no lock; `visit` must not call into
  // the asset system.
  virtual void ForEachEntry(const EntryVisitor& visit) const = 0;

  // The archive's folders and what lies directly in each, built on the
  // first call and kept for the container's life. Any thread, no lock.
  const FolderTree& Folders() const;

  const ArchiveKind kind;  // fixed at open: read without a lock
  const std::string path;  // exactly as passed to OpenArchive

 private:
  mutable std::once_flag folders_once_;
  mutable std::unique_ptr<FolderTree> folders_;
};

// Opens `path` as an archive, sharing one container per path while any owner
// holds it. The file is opened once: its first four bytes tell the kind and
// the container keeps reading the same open file. `out` is set only on
// success, `error` only on failure (for a file that does not open, "failed
// to open '<path>': <cause>"). `*kind` (when given) receives the recognised
// kind, also when opening then fails.
// REQUIRES the caller's lock (the asset-system lock): the cache has no lock of
// its own.
bool OpenArchive(const std::string& path, std::shared_ptr<AssetContainer>& out, std::string& error,
                 ArchiveKind* kind);

// Opens the archive held in `source` as OpenArchive opens a file, by its
// first four bytes, but without the cache: for archives already in memory.
// `name` stands for the path in DescribeEntry. Null with `error` set on
// failure; `*kind` (when given) as for OpenArchive. Touches no shared
// state, so it needs no lock.
std::shared_ptr<AssetContainer> OpenArchiveSource(std::unique_ptr<ByteSource> source, const std::string& name,
                                                  std::string& error, ArchiveKind* kind = nullptr);

enum class AppendedArchive {
  kAbsent,  // the file does not end with a ZIP archive
  kFound,   // `out` holds it, a ZIP container
  kFailed,  // it ends with one that cannot be read; `error` says why
};

// The ZIP archive appended to the file at `path` (the running program). One
// is there only when the file ends with a ZIP end record whose comment ends
// exactly at the end of the file, or, in a signed Windows program, where its
// certificate table begins (zero padding before the table allowed). The
// archive's offsets may count from the file's start (what zr-pack fuse
// writes) or from the archive's own start (what `cat program data.zip`
// gives): the directory's place against the end record's figures tells
// which. Entries are read as from any ZIP container, kind Zip, labelled
// with `path`. Not cached, so it needs no lock. A file that cannot be
// opened is kFailed with "failed to open '<path>': <cause>"; a damaged
// archive kFailed with the ZIP reader's text; a sound one followed by other
// bytes (in the last 65,557) kFailed with "<N> bytes follow the appended
// archive".
AppendedArchive OpenAppendedArchive(const std::string& path, std::shared_ptr<AssetContainer>& out, std::string& error);
// The same over `source`, labelled `name`.
AppendedArchive OpenAppendedArchiveSource(std::unique_ptr<ByteSource> source, const std::string& name,
                                          std::shared_ptr<AssetContainer>& out, std::string& error);
// The central directory of the archive appended to `whole`, found by the
// same rule, for tools that copy or list its entries. On kNone `archive` is
// the part of `whole` the archive ends (its offsets, as the directory holds
// them, count from that part's start, which is the file's start); on any
// other result `directory` is empty and kNotAnArchive means there is none.
ZipError ReadAppendedDirectory(const std::shared_ptr<ByteSource>& whole, ZipDirectory& directory,
                               std::shared_ptr<ByteSource>& archive);

}  // namespace zr
