// The file layer: path queries, and read-only streams behind generational
// handles in one process-wide table with its own mutex.
#include "foundation/file.h"

#include <cstdio>
#include <mutex>

#include "foundation/platform.h"

namespace zr {

namespace {

struct FileTable {
  std::mutex mutex;
  HandleTable<std::FILE*> streams;
};

// Built on first use, so a file opened while other globals are being
// constructed still finds its table.
FileTable& Files() {
  static FileTable table;
  return table;
}

platform::FileStatus StatusOf(const char* path) {
  if (path == nullptr) return platform::FileStatus{};
  return platform::QueryFileStatus(path);
}

// Runs `operation` on the open stream of `h` under the table's mutex, or
// returns `invalid` when `h` designates no open file.
template <typename Result, typename Operation>
Result WithStream(Handle h, Result invalid, Operation operation) {
  FileTable& files = Files();
  const std::lock_guard<std::mutex> lock(files.mutex);
  std::FILE** stream = files.streams.Find(h);
  if (stream == nullptr) return invalid;
  return operation(*stream);
}

}  // namespace

bool FileExists(const char* path) { return StatusOf(path).type != platform::ObjectType::kMissing; }
bool IsDirectory(const char* path) { return StatusOf(path).type == platform::ObjectType::kDirectory; }
bool IsFile(const char* path) { return StatusOf(path).type == platform::ObjectType::kFile; }

FileInfo GetFileInfo(const char* path) {
  const platform::FileStatus status = StatusOf(path);
  FileInfo info;
  if (status.type == platform::ObjectType::kMissing) return info;
  info.is_file = status.type == platform::ObjectType::kFile;
  info.size = status.size;
  return info;
}

Handle OpenFile(const char* path) {
  if (path == nullptr) return InvalidHandle;
  // The open itself runs without the mutex: a slow disk holds up no other file.
  int error_number = 0;
  std::FILE* stream = platform::OpenStream(path, "rb", error_number);
  if (stream == nullptr) return InvalidHandle;
  Handle h = InvalidHandle;
  {
    FileTable& files = Files();
    const std::lock_guard<std::mutex> lock(files.mutex);
    h = files.streams.Add(stream);
  }
  // A full table fails the open as if the file could not be opened.
  if (h == InvalidHandle) std::fclose(stream);
  return h;
}

bool IsFileValid(Handle h) {
  return WithStream(h, false, [](std::FILE*) { return true; });
}

bool CloseFile(Handle h) {
  FileTable& files = Files();
  const std::lock_guard<std::mutex> lock(files.mutex);
  std::FILE** stream = files.streams.Find(h);
  if (stream == nullptr) return false;
  std::fclose(*stream);  // nothing to do about a failed close of a read-only stream
  files.streams.Remove(h);
  return true;
}

std::size_t ReadFromFile(Handle h, void* buffer, std::size_t count) {
  if (buffer == nullptr || count == 0) return 0;
  return WithStream(h, std::size_t{0},
                    [&](std::FILE* stream) { return std::fread(buffer, 1, count, stream); });
}

bool SeekFile(Handle h, std::int64_t offset, int whence) {
  const int origin = whence == 0 ? SEEK_SET : whence == 1 ? SEEK_CUR : SEEK_END;
  return WithStream(h, false,
                    [&](std::FILE* stream) { return platform::SeekStream(stream, offset, origin); });
}

std::int64_t TellFile(Handle h) {
  return WithStream(h, std::int64_t{0}, [](std::FILE* stream) {
    const std::int64_t position = platform::TellStream(stream);
    return position < 0 ? std::int64_t{0} : position;
  });
}

std::int64_t GetFileSize(Handle h) {
  return WithStream(h, std::int64_t{0}, [](std::FILE* stream) {
    const std::int64_t position = platform::TellStream(stream);
    if (position < 0 || !platform::SeekStream(stream, 0, SEEK_END)) return std::int64_t{0};
    const std::int64_t size = platform::TellStream(stream);
    platform::SeekStream(stream, position, SEEK_SET);
    return size < 0 ? std::int64_t{0} : size;
  });
}

bool IsFileEOF(Handle h) {
  return WithStream(h, true, [](std::FILE* stream) { return std::feof(stream) != 0; });
}

}  // namespace zr
