// Archive containers: the interface through which the asset system reads the
// entries of one archive, and recognition by signature. The shared cache is
// archive_cache.h; the archive appended to a program is appended_archive.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "archives/byte_source.h"
#include "archives/folder_tree.h"
#include "archives/reader.h"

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

// "failed to open '<path>': <cause>", the words of every open that fails.
std::string OpenFailureText(const std::string& path, const std::string& cause);

// The kind that the file at `path` announces by its first four bytes. On
// failure kUnrecognised and `error` set: OpenFailureText, "truncated archive
// header" or "unsupported archive format".
ArchiveKind RecogniseArchive(const std::string& path, std::string& error);
// The same for bytes already open: "file read failed: <cause>" when the
// source cannot be read.
ArchiveKind RecogniseArchive(ByteSource& source, std::string& error);

// What an archive's directory holds about one entry, found by FindEntry and
// handed back to Read and Open, so that a name is looked up once. Valid only
// for the container that filled it. Finding it reads and decodes nothing.
struct EntryRecord {
  std::uint64_t size = 0;         // uncompressed bytes, as declared
  std::uint64_t stored_size = 0;  // bytes the payload takes in the archive
  int method = 0;                 // the format's own number: ZIP 0, 8, 14, ...; Legacy 0, 1, 2
  bool directory = false;         // a directory entry, which holds no bytes
  std::uint32_t slot = 0;         // the container's own number for the entry
};

// Where a whole read puts an entry's bytes: the caller's own memory (a
// buffer it keeps, a string, a buffer of its thread's). The container asks
// once, after the checks the entry must pass and before it reads the
// payload, for room for `size` bytes, never more than the entry's declared
// size; null fails the read with "allocation failed". On success the entry's
// bytes are the room's first `size` bytes, `size` then being the declared
// size.
class WholeRoom {
 public:
  virtual unsigned char* Room(std::size_t size) = 0;

 protected:
  ~WholeRoom() = default;
};

// The entries of one open archive. One container serves every mount of its
// archive, so callers on several threads share it: every call may run on
// several threads at once, as the archive is read by position and each read
// has its own decoder. Containers are always shared-owned (OpenArchive,
// OpenArchiveSource).
class AssetContainer : public std::enable_shared_from_this<AssetContainer> {
 public:
  AssetContainer(ArchiveKind kind, std::string path) : kind(kind), path(std::move(path)) {}
  virtual ~AssetContainer() = default;
  AssetContainer(const AssetContainer&) = delete;
  AssetContainer& operator=(const AssetContainer&) = delete;

  // True with `record` filled when an entry, a file's or a directory's, is
  // stored under `name`, byte for byte (of two equal names the first).
  // Reads only the index built at open.
  virtual bool FindEntry(std::string_view name, EntryRecord& record) const = 0;
  // True with the entry's complete uncompressed bytes in `room` (decoded
  // straight into it, no copy on the way), checked against its declared size
  // and checksum before returning. False with the reason in `error` when
  // reading or decoding fails ("entry is a directory" for one); the room then
  // holds nothing meaningful. A ZIP entry's local header and payload come in
  // one positional read.
  virtual bool Read(const EntryRecord& record, WholeRoom& room, ReadError& error) const = 0;
  // The same into `data`, resized to the entry's size; empty on failure.
  bool Read(const EntryRecord& record, std::string& data, ReadError& error) const;
  // A stream over the entry, decoded as it is read, in memory bounded by the
  // read sizes and the decoder's state (for LZMA its dictionary), never by
  // the entry's size. It holds the container, and so the open archive, alive.
  // Null with the reason when the entry cannot be read at all, in Read's
  // words for the same fault (a directory, an unsupported method or
  // encryption, a damaged local header, an unreadable archive, "allocation
  // failed").
  //
  // The entry's checksum (ZIP's CRC-32, Legacy zlib's Adler-32) and its
  // declared size are known only at its end: the Read or Seek that reaches
  // the end of a damaged entry fails with the reason a whole read gives, and
  // so does every call after it. Bytes handed out before cannot be taken
  // back. A stored Legacy entry carries no checksum and is not checked.
  virtual std::unique_ptr<Reader> Open(const EntryRecord& record, ReadError& error) const = 0;

  // By name, for callers that look up and read at once: a file entry exists.
  bool HasEntry(const std::string& name) const;
  // Read of the entry under `name`: false with `error` untouched when there
  // is none, with the reason in `*error` (when not null) when it fails.
  bool ReadEntry(const std::string& name, std::string& data, std::string* error) const;
  // Open of the entry under `name`: null with `error` untouched when there is
  // none, with the reason in `*error` (when not null) when it fails.
  std::unique_ptr<Reader> OpenEntry(const std::string& name, std::string* error) const;
  // "<path>:<name>".
  virtual std::string DescribeEntry(const std::string& name) const;

  // Receives an entry's name exactly as stored (raw bytes, a directory's
  // trailing '/' kept) and whether it is a directory entry.
  using EntryVisitor = std::function<void(std::string_view name, bool directory)>;
  // Calls `visit` once for each file entry and each directory entry, in no
  // particular order; of two equal names only the one that FindEntry finds.
  // Names the lookup can never reach (backslashes, "./") are passed too, so
  // callers can tell people about them. The names stay valid as long as the
  // container (its folder tree keeps views of them); `visit` must not call
  // into the asset system.
  virtual void ForEachEntry(const EntryVisitor& visit) const = 0;

  // The archive's folders and what lies directly in each, built on the
  // first call and kept for the container's life.
  const FolderTree& Folders() const;

  const ArchiveKind kind;  // fixed at open
  const std::string path;  // exactly as passed to OpenArchive

 private:
  mutable std::once_flag folders_once_;
  mutable std::unique_ptr<FolderTree> folders_;
};

// Opens the archive held in `source` by its first four bytes, without the
// cache: for archives already in memory or opened by the caller. `name`
// stands for the path in DescribeEntry. Null with `error` set on failure;
// `*kind` (when given) receives the recognised kind, also when opening then
// fails.
std::shared_ptr<AssetContainer> OpenArchiveSource(std::unique_ptr<ByteSource> source, const std::string& name,
                                                  std::string& error, ArchiveKind* kind = nullptr);

}  // namespace zr
