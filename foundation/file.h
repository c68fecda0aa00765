// File access: path queries and read-only files behind generational handles.
// Sizes and positions are 64-bit. A path that is not valid UTF-8 fails like a
// missing file. Nothing here logs or throws.
#pragma once

#include <cstddef>
#include <cstdint>

#include "foundation/handle_table.h"

namespace zr {

struct FileInfo {
  bool is_file = false;    // an existing regular file
  std::int64_t size = 0;   // 0 when the status query fails
};

bool FileExists(const char* path);   // any object at the path
bool IsDirectory(const char* path);
bool IsFile(const char* path);       // regular files only
FileInfo GetFileInfo(const char* path);

// Opened for binary reading; InvalidHandle when the open fails. A directory
// never opens.
Handle OpenFile(const char* path);
bool IsFileValid(Handle h);
// True when h was open; a second close returns false.
bool CloseFile(Handle h);
// Bytes read: 0 at end of file, on error and for an invalid handle.
std::size_t ReadFromFile(Handle h, void* buffer, std::size_t count);
// whence 0 from the start, 1 from the current position, anything else from the end.
bool SeekFile(Handle h, std::int64_t offset, int whence);
std::int64_t TellFile(Handle h);     // 0 for an invalid handle or a failed query
std::int64_t GetFileSize(Handle h);  // leaves the position unchanged; 0 if invalid or on failure
bool IsFileEOF(Handle h);            // true for an invalid handle

}  // namespace zr
