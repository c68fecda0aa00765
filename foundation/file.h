// File access: path queries, each one status query of the path through the
// platform seam. On Linux a path is bytes, passed to the system as they are,
// whatever their encoding; on Windows it is UTF-8, and one that is not fails
// like a missing file. Paths too long for the system are still reached.
// Files are read through platform::File. Nothing here logs or throws.
#pragma once

#include <cstdint>

#include "foundation/platform.h"

namespace zr {

struct FileInfo {
  bool is_file = false;    // an existing regular file
  std::int64_t size = 0;   // 0 when the status query fails
};

namespace file_detail {
inline platform::FileStatus StatusOf(const char* path) {
  return path != nullptr ? platform::QueryFileStatus(path) : platform::FileStatus{};
}
}  // namespace file_detail

// Any object at the path.
inline bool FileExists(const char* path) {
  return file_detail::StatusOf(path).type != platform::ObjectType::kMissing;
}
inline bool IsDirectory(const char* path) {
  return file_detail::StatusOf(path).type == platform::ObjectType::kDirectory;
}
// Regular files only.
inline bool IsFile(const char* path) { return file_detail::StatusOf(path).type == platform::ObjectType::kFile; }
inline FileInfo GetFileInfo(const char* path) {
  const platform::FileStatus status = file_detail::StatusOf(path);
  if (status.type == platform::ObjectType::kMissing) return FileInfo{};
  return FileInfo{status.type == platform::ObjectType::kFile, status.size};
}

}  // namespace zr
