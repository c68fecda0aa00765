// Archive containers: the interface through which the asset system reads the
// entries of one archive, recognition by signature, and the shared cache.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "archives/byte_source.h"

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
// failure kUnrecognised and `error` set: the open's message (see archive_file.h),
// "truncated archive header" or "unsupported archive format". Needs no lock.
ArchiveKind RecogniseArchive(const std::string& path, std::string& error);

// The entries of one open archive. One container serves every mount of its
// archive, so callers on several threads share it; each operation says what it
// needs. The asset system calls every one under the asset-system lock.
class AssetContainer {
 public:
  AssetContainer(ArchiveKind kind, std::string path) : kind(kind), path(std::move(path)) {}
  virtual ~AssetContainer() = default;
  AssetContainer(const AssetContainer&) = delete;
  AssetContainer& operator=(const AssetContainer&) = delete;

  // True exactly when a file entry is stored under `name`, byte for byte.
  // Directory entries never count. Reads only the index built at open, so it
  // needs no lock: it may run beside any other call.
  virtual bool HasEntry(const std::string& name) const = 0;
  // True with the entry's complete uncompressed bytes in `data`. False with
  // `error` untouched when there is no such file entry; false with a message
  // in `*error` (when not null) when opening, reading or decoding failed.
  // After false, `data` holds nothing meaningful.
  // REQUIRES the caller's lock: a read moves state of the container (the ZIP
  // container's read window and inflate stream), so two reads of one
  // container must never overlap, nor a read and ForEachEntry.
  virtual bool ReadEntry(const std::string& name, std::string& data, std::string* error) = 0;
  // "<path>:<name>". Needs no lock.
  virtual std::string DescribeEntry(const std::string& name) const;

  // Receives an entry's name exactly as stored (raw bytes, a directory's
  // trailing '/' kept) and whether it is a directory entry.
  using EntryVisitor = std::function<void(std::string_view name, bool directory)>;
  // Calls `visit` once for each file entry and each directory entry, in no
  // particular order; of two equal names only the one that HasEntry and
  // ReadEntry use. Names the lookup can never reach (backslashes, "./") are
  // passed too, so callers can tell people about them. The names are valid
  // only during the call. REQUIRES the caller's lock (the first call may fill
  // a cache of the container), and `visit` must not call into the asset system.
  virtual void ForEachEntry(const EntryVisitor& visit) const = 0;

  const ArchiveKind kind;  // fixed at open: read without a lock
  const std::string path;  // exactly as passed to OpenArchive
};

// Opens `path` as an archive, sharing one container per path while any owner
// holds it. `out` is set only on success, `error` only on failure. `*kind`
// (when given) receives the recognised kind, also when opening then fails.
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

}  // namespace zr
