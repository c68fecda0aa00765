// The operating-system calls of the Windows build. Paths arrive as UTF-8 and
// reach the system as UTF-16 through the wide-character calls, so names
// outside the ANSI code page work.
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/platform.h"
#include "foundation/text_encoding.h"

namespace zr::platform {

namespace {

// Beyond this no path is believable; stop growing (UTF-16 units).
constexpr DWORD kMaxPathBuffer = DWORD{1} << 20;

std::string FromWide(const wchar_t* text, std::size_t length) {
  return Utf16ToUtf8(std::u16string(reinterpret_cast<const char16_t*>(text), length));
}

// The UTF-16 form of a path the system may see; false with `error_number`
// set for a NUL byte (it would cut the name short) or invalid UTF-8.
bool WidePath(const std::string& path, std::wstring& wide, int& error_number) {
  if (path.find('\0') != std::string::npos) {
    error_number = ENOENT;
    return false;
  }
  if (!IsValidUtf8(path)) {
    error_number = EILSEQ;
    return false;
  }
  const std::u16string text = Utf8ToUtf16(path);
  wide.assign(text.begin(), text.end());
  return true;
}

int ErrnoFromWindows(DWORD code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_PATHNAME:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT:
      return EACCES;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_TOO_MANY_OPEN_FILES:
      return EMFILE;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    case ERROR_FILENAME_EXCED_RANGE:
      return ENAMETOOLONG;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_DIRECTORY:
      return ENOTDIR;
    default:
      return EIO;
  }
}

struct OpenMode {
  DWORD access = 0;
  DWORD disposition = 0;
  int descriptor_flags = _O_BINARY;
};

// fopen's mode letters as CreateFileW arguments; false for a mode it would refuse.
bool ParseMode(const char* mode, OpenMode& out) {
  const bool update = std::strchr(mode, '+') != nullptr;
  switch (mode[0]) {
    case 'r':
      out.access = GENERIC_READ | (update ? GENERIC_WRITE : 0);
      out.disposition = OPEN_EXISTING;
      out.descriptor_flags |= update ? _O_RDWR : _O_RDONLY;
      return true;
    case 'w':
      out.access = GENERIC_WRITE | (update ? GENERIC_READ : 0);
      out.disposition = CREATE_ALWAYS;
      out.descriptor_flags |= update ? _O_RDWR : _O_WRONLY;
      return true;
    case 'a':
      out.access = GENERIC_WRITE | (update ? GENERIC_READ : 0);
      out.disposition = OPEN_ALWAYS;
      out.descriptor_flags |= _O_APPEND | (update ? _O_RDWR : _O_WRONLY);
      return true;
    default:
      return false;
  }
}

// A standard handle the process really has: a windowed program started
// without a console gets none, and writes to it must do nothing.
HANDLE UsableStandardHandle(DWORD which) {
  HANDLE handle = GetStdHandle(which);
  return handle == INVALID_HANDLE_VALUE ? nullptr : handle;
}

void WriteHandle(HANDLE handle, const char* data, std::size_t size) {
  if (handle == nullptr) return;
  DWORD console_mode = 0;
  if (GetConsoleMode(handle, &console_mode) && IsValidUtf8(std::string(data, size))) {
    // A console takes UTF-16; bytes would go through its own code page.
    const std::u16string text = Utf8ToUtf16(std::string(data, size));
    DWORD written = 0;
    WriteConsoleW(handle, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    return;
  }
  while (size > 0) {
    const DWORD chunk = size > 0x10000000u ? 0x10000000u : static_cast<DWORD>(size);
    DWORD written = 0;
    if (!WriteFile(handle, data, chunk, &written, nullptr) || written == 0) return;
    data += written;
    size -= written;
  }
}

// Positional reads move a synchronous handle's file pointer; the lock keeps
// the save-read-restore of one read from interleaving with another's.
std::mutex g_read_at_mutex;

}  // namespace

std::string WorkingDirectory() {
  std::vector<wchar_t> buffer(MAX_PATH);
  while (buffer.size() <= kMaxPathBuffer) {
    const DWORD length = GetCurrentDirectoryW(static_cast<DWORD>(buffer.size()), buffer.data());
    if (length == 0) return std::string();
    // On success the length excludes the terminator; too small a buffer gets the size it needs.
    if (length < buffer.size()) return FromWide(buffer.data(), length);
    buffer.resize(length);
  }
  return std::string();
}

std::string ExecutablePath() {
  std::vector<wchar_t> buffer(MAX_PATH);
  while (buffer.size() <= kMaxPathBuffer) {
    const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return std::string();
    // A cut name fills the buffer exactly.
    if (length < buffer.size()) return FromWide(buffer.data(), length);
    buffer.resize(buffer.size() * 2);
  }
  return std::string();
}

FileStatus QueryFileStatus(const std::string& path) {
  FileStatus status;
  std::wstring wide;
  int ignored = 0;
  if (!WidePath(path, wide, ignored)) return status;
  struct _stat64 info {};
  if (_wstat64(wide.c_str(), &info) != 0) return status;
  if ((info.st_mode & _S_IFMT) == _S_IFREG) {
    status.type = ObjectType::kFile;
  } else if ((info.st_mode & _S_IFMT) == _S_IFDIR) {
    status.type = ObjectType::kDirectory;
  } else {
    status.type = ObjectType::kOther;
  }
  status.size = static_cast<std::int64_t>(info.st_size);
  return status;
}

std::FILE* OpenStream(const std::string& path, const char* mode, int& error_number) {
  std::wstring wide;
  if (!WidePath(path, wide, error_number)) return nullptr;
  OpenMode parsed;
  if (!ParseMode(mode, parsed)) {
    error_number = EINVAL;
    return nullptr;
  }
  // Sharing lets another program rewrite, delete or replace the file while it
  // is open here, as it can on Linux. Handles are not inherited by children.
  HANDLE handle = CreateFileW(wide.c_str(), parsed.access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              parsed.disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    const bool directory = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    error_number = directory ? EISDIR : ErrnoFromWindows(code);
    return nullptr;
  }
  const int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(handle), parsed.descriptor_flags);
  if (descriptor < 0) {
    CloseHandle(handle);
    error_number = EMFILE;
    return nullptr;
  }
  std::FILE* file = _fdopen(descriptor, mode);
  if (file == nullptr) {
    error_number = errno;
    _close(descriptor);  // closes the handle too
    return nullptr;
  }
  return file;
}

bool SeekStream(std::FILE* file, std::int64_t offset, int whence) {
  if (_fseeki64(file, offset, whence) != 0) return false;
  // A seek ends the end-of-file state; wine's runtime leaves it set.
  clearerr(file);
  return true;
}

std::int64_t TellStream(std::FILE* file) { return static_cast<std::int64_t>(_ftelli64(file)); }

std::size_t ReadAt(std::FILE* file, std::int64_t offset, void* buffer, std::size_t count) {
  const int descriptor = _fileno(file);
  if (descriptor < 0 || offset < 0) return 0;
  HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(descriptor));
  if (handle == INVALID_HANDLE_VALUE) return 0;
  std::lock_guard<std::mutex> lock(g_read_at_mutex);
  LARGE_INTEGER kept{};
  const LARGE_INTEGER zero{};
  if (!SetFilePointerEx(handle, zero, &kept, FILE_CURRENT)) return 0;
  auto* out = static_cast<unsigned char*>(buffer);
  std::size_t done = 0;
  while (done < count) {
    const std::size_t rest = count - done;
    const DWORD chunk = rest > 0x40000000u ? 0x40000000u : static_cast<DWORD>(rest);
    const std::uint64_t at = static_cast<std::uint64_t>(offset) + done;
    OVERLAPPED where{};
    where.Offset = static_cast<DWORD>(at & 0xFFFFFFFFu);
    where.OffsetHigh = static_cast<DWORD>(at >> 32);
    DWORD read = 0;
    if (!ReadFile(handle, out + done, chunk, &read, &where) || read == 0) break;
    done += read;
  }
  SetFilePointerEx(handle, kept, nullptr, FILE_BEGIN);
  return done;
}

void* LoadSharedLibrary(const char* name, std::string& error) {
  std::wstring wide;
  int error_number = 0;
  if (!WidePath(name, wide, error_number)) {
    error = std::string(name) + ": " + ErrorText(error_number);
    return nullptr;
  }
  HMODULE library = LoadLibraryW(wide.c_str());
  if (library == nullptr) {
    const DWORD code = GetLastError();
    error = std::string(name) + ": cannot load library (error " + std::to_string(code) + ")";
  }
  return reinterpret_cast<void*>(library);
}

void* FindSymbol(void* library, const char* symbol) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), symbol));
}

std::string ErrorText(int error_number) {
  char buffer[256] = {};
  if (strerror_s(buffer, sizeof buffer, error_number) != 0) return "unknown error " + std::to_string(error_number);
  return std::string(buffer);
}

void WriteStandardOutput(const char* data, std::size_t size) {
  WriteHandle(UsableStandardHandle(STD_OUTPUT_HANDLE), data, size);
}

bool FailureNeedsDialog() { return UsableStandardHandle(STD_ERROR_HANDLE) == nullptr; }

void ShowFailureDialog(const std::string& title, const std::string& text) {
  const std::u16string wide_title = Utf8ToUtf16(IsValidUtf8(title) ? title : std::string("error"));
  const std::u16string wide_text = Utf8ToUtf16(IsValidUtf8(text) ? text : std::string("(text not UTF-8)"));
  MessageBoxW(nullptr, reinterpret_cast<const wchar_t*>(wide_text.c_str()),
              reinterpret_cast<const wchar_t*>(wide_title.c_str()), MB_OK | MB_ICONERROR);
}

}  // namespace zr::platform
