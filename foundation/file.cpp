// The file layer's path queries, each one status query of the path.
#include "foundation/file.h"

#include "foundation/platform.h"

namespace zr {

namespace {

// Answers the path queries from a platform status lookup. The null check stands here once for all
// callers: a null path gets a default status, which FileExists reports as absent, and never
// reaches the platform call.
platform::FileStatus StatusOf(const char* path) {
  if (path == nullptr) return platform::FileStatus{};
  return platform::QueryFileStatus(path);
}

}  // namespace

bool FileExists(const char* path) { return StatusOf(path).type != platform::ObjectType::kMissing; }
bool IsDirectory(const char* path) { return StatusOf(path).type == platform::ObjectType::kDirectory; }
bool IsFile(const char* path) { return StatusOf(path).type == platform::ObjectType::kFile; }

FileInfo GetFileInfo(const char* path) {
  const platform::FileStatus status = StatusOf(path);
  FileInfo info;
  // A missing path keeps the defaults, false and 0; a directory still gets the system's size.
  if (status.type == platform::ObjectType::kMissing) return info;
  info.is_file = status.type == platform::ObjectType::kFile;
  info.size = status.size;
  return info;
}

}  // namespace zr
