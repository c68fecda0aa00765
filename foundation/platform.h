// Every operating-system call the program makes. platform_posix.cpp and
// platform_win32.cpp implement it, one per build, and are the only files that
// include the system's headers. Porting means writing another such file.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace zr::platform {

// The current directory; "" when the system cannot report it.
std::string WorkingDirectory();
// Full path of the running executable; "" on failure.
std::string ExecutablePath();

enum class ObjectType { kMissing, kFile, kDirectory, kOther };
struct FileStatus {
  ObjectType type = ObjectType::kMissing;
  std::int64_t size = 0;
};
// Paths are UTF-8; an invalid one reports kMissing (and EILSEQ from OpenStream).
FileStatus QueryFileStatus(const std::string& path);

// fopen with 64-bit offsets; on failure returns null and sets `error_number`.
// A path with a NUL byte fails with ENOENT, a directory with EISDIR.
std::FILE* OpenStream(const std::string& path, const char* mode, int& error_number);
bool SeekStream(std::FILE* file, std::int64_t offset, int whence);  // SEEK_* values
std::int64_t TellStream(std::FILE* file);                            // -1 on failure

// Reads up to `count` bytes at `offset` without moving the stream's position
// (pread on the stream's descriptor, retried on EINTR and short reads until
// the end of the file; on Windows ReadFile at an offset, the file pointer put
// back). Returns the bytes read; fewer only at end of file or on error. Do not
// mix with buffered reads of the same stream.
std::size_t ReadAt(std::FILE* file, std::int64_t offset, void* buffer, std::size_t count);

// Loads a shared library by file name (dlopen with RTLD_NOW | RTLD_LOCAL,
// LoadLibraryW); null and `error` set on failure. Libraries stay loaded until
// the process ends. (Not LoadLibrary: <windows.h> makes that name a macro.)
void* LoadSharedLibrary(const char* name, std::string& error);
// The address of `symbol` in a loaded library; null when it is missing.
void* FindSymbol(void* library, const char* symbol);

// The system's description of an errno value (strerror_r, at most 255 bytes).
std::string ErrorText(int error_number);

// One write(2) of the whole buffer on standard output (retrying short writes).
// Does nothing when the process has no standard output.
void WriteStandardOutput(const char* data, std::size_t size);

// True when a failure line written to standard error would reach no one, so it
// must also be shown in a dialog: a windowed Windows program started without
// a console has no standard error. Always false on Linux.
bool FailureNeedsDialog();
// Shows `text` in a modal message box titled `title`; nothing on Linux.
void ShowFailureDialog(const std::string& title, const std::string& text);

}  // namespace zr::platform
