// File access: path queries. On Linux a path is bytes, passed to the system
// as they are, whatever their encoding; on Windows it is UTF-8, and one that
// is not fails like a missing file. Paths too long for the system are still
// reached. Files are read through platform::File. Nothing here logs or throws.
#pragma once

#include <cstdint>

namespace zr {

struct FileInfo {
  bool is_file = false;    // an existing regular file
  std::int64_t size = 0;   // 0 when the status query fails
};

bool FileExists(const char* path);   // any object at the path
bool IsDirectory(const char* path);
bool IsFile(const char* path);       // regular files only
FileInfo GetFileInfo(const char* path);

}  // namespace zr
