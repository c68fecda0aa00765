// The process-wide cache that lets every mount of one archive file share one
// open container.
#pragma once

#include <memory>
#include <string>

#include "archives/container.h"

namespace zr {

// Opens `path` as an archive, sharing one container per path while any owner
// holds it. The file is opened once: its first four bytes tell the kind and
// the container keeps reading the same open file. `out` is set only on
// success, `error` only on failure (for a file that does not open,
// OpenFailureText). `*kind` (when given) receives the recognised kind, also
// when opening then fails. Any thread: the cache has its own lock, held
// while an archive is opened, so two threads never open one path twice.
bool OpenArchive(const std::string& path, std::shared_ptr<AssetContainer>& out, std::string& error,
                 ArchiveKind* kind);

// For tests: whether the cache keeps an entry, live or expired, for `path`.
bool ArchiveCacheHasEntry(const std::string& path);

}  // namespace zr
