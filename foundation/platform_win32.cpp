// The operating-system calls of the Windows build. Paths arrive as UTF-8 and
// reach the system as UTF-16 through the wide-character calls, so names
// outside the ANSI code page work.
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <exception>
#include <random>
#include <string>
#include <vector>

#include "foundation/platform.h"
#include "foundation/text_encoding.h"

namespace zr::platform {

namespace {

WindowsStandIns& StandIns() {
  static WindowsStandIns stand_ins;
  return stand_ins;
}

// Beyond this no path is believable; stop growing (UTF-16 units).
constexpr DWORD kMaxPathBuffer = DWORD{1} << 20;

// The UTF-8 form of a system name; false for one that is not valid UTF-16
// (a lone surrogate), which no UTF-8 path could name again.
bool FromWide(const wchar_t* text, std::size_t length, std::string& out) {
  try {
    out = Utf16ToUtf8(std::u16string(reinterpret_cast<const char16_t*>(text), length));
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

std::string FromWideOrEmpty(const wchar_t* text, std::size_t length) {
  std::string out;
  return FromWide(text, length, out) ? out : std::string();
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

// The error number of a failed system call: the errno value for what callers
// tell apart by number (absent, exists, not a folder), else the system's own
// code, so that its reason reaches the user in the system's words.
int ErrorNumberFromSystem(DWORD code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_PATHNAME:
      return ENOENT;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_DIRECTORY:
      return ENOTDIR;
    default:
      return code > static_cast<DWORD>(INT_MAX - kSystemErrorBase) ? EIO : kSystemErrorBase + static_cast<int>(code);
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

// CreateFileW sharing reading and deleting but not writing: while the file is
// open (a mounted archive, say) another program may read it, or rename and
// delete it to put a new one in its place, but not rewrite the bytes the
// running application still reads. Not inherited by children.
HANDLE OpenShared(const std::wstring& path, DWORD access, DWORD disposition, int& error_number) {
  HANDLE handle = CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, disposition,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    const DWORD attributes = GetFileAttributesW(path.c_str());
    const bool directory = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    error_number = directory ? EISDIR : ErrorNumberFromSystem(code);
  }
  return handle;
}

// Reads at `offset` until `count` bytes or the end of the file; `error_number`
// is left alone at the end and set on a failure.
std::size_t ReadHandleAt(HANDLE handle, std::int64_t offset, void* buffer, std::size_t count, int& error_number) {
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
    if (!ReadFile(handle, out + done, chunk, &read, &where)) {
      const DWORD code = GetLastError();
      if (code != ERROR_HANDLE_EOF) error_number = ErrorNumberFromSystem(code);
      break;
    }
    if (read == 0) break;
    done += read;
  }
  return done;
}

}  // namespace

std::string WorkingDirectory() {
  std::vector<wchar_t> buffer(MAX_PATH);
  while (buffer.size() <= kMaxPathBuffer) {
    const DWORD length = GetCurrentDirectoryW(static_cast<DWORD>(buffer.size()), buffer.data());
    if (length == 0) return std::string();
    // On success the length excludes the terminator; too small a buffer gets the size it needs.
    if (length < buffer.size()) return FromWideOrEmpty(buffer.data(), length);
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
    if (length < buffer.size()) return FromWideOrEmpty(buffer.data(), length);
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
  if (_wstat64(wide.c_str(), &info) != 0) {
    status.error_number = errno;
    return status;
  }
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
  if (const int injected = InjectedOpenError(path)) {
    error_number = injected;
    return nullptr;
  }
  OpenMode parsed;
  if (!ParseMode(mode, parsed)) {
    error_number = EINVAL;
    return nullptr;
  }
  HANDLE handle = OpenShared(wide, parsed.access, parsed.disposition, error_number);
  if (handle == INVALID_HANDLE_VALUE) return nullptr;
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

void File::Close() noexcept {
  if (descriptor_ >= 0) CloseHandle(reinterpret_cast<HANDLE>(descriptor_));
  descriptor_ = -1;
}

bool File::Open(const std::string& path, int& error_number) {
  std::wstring wide;
  if (!WidePath(path, wide, error_number)) return false;
  if (const int injected = InjectedOpenError(path)) {
    error_number = injected;
    return false;
  }
  HANDLE handle = OpenShared(wide, GENERIC_READ, OPEN_EXISTING, error_number);
  if (handle == INVALID_HANDLE_VALUE) return false;
  *this = File();
  descriptor_ = reinterpret_cast<std::intptr_t>(handle);
  return true;
}

bool File::Open(const std::string& path, int& error_number, FileStatus& status) {
  if (!Open(path, error_number)) return false;
  const std::int64_t size = Size(error_number);
  if (size < 0) {
    *this = File();
    return false;
  }
  const bool disk = GetFileType(reinterpret_cast<HANDLE>(descriptor_)) == FILE_TYPE_DISK;
  status.type = disk ? ObjectType::kFile : ObjectType::kOther;
  status.size = size;
  status.error_number = 0;
  return true;
}

std::int64_t File::Size(int& error_number) const {
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(reinterpret_cast<HANDLE>(descriptor_), &size)) {
    error_number = ErrorNumberFromSystem(GetLastError());
    return -1;
  }
  return static_cast<std::int64_t>(size.QuadPart);
}

// The handle's own file pointer moves with each read, but a File never uses
// it: every read names its offset, so reads from several threads do not race.
std::size_t File::ReadAt(std::int64_t offset, void* buffer, std::size_t count, int& error_number) const {
  error_number = InjectedReadError(offset, count);
  if (error_number != 0) return 0;
  if (offset < 0) {
    error_number = EINVAL;
    return 0;
  }
  return ReadHandleAt(reinterpret_cast<HANDLE>(descriptor_), offset, buffer, count, error_number);
}

std::string ErrorText(int error_number) {
  if (error_number >= kSystemErrorBase) return SystemErrorText(static_cast<std::uint32_t>(error_number - kSystemErrorBase));
  char buffer[256] = {};
  if (strerror_s(buffer, sizeof buffer, error_number) != 0) return "unknown error " + std::to_string(error_number);
  return std::string(buffer);
}

namespace {

// FormatMessageW's text for `code` in `language`; "" when it has none.
std::u16string SystemMessage(DWORD code, DWORD language) {
  wchar_t* text = nullptr;
  const DWORD length =
      FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, code, language, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::u16string message;
  if (length > 0 && text != nullptr) message.assign(reinterpret_cast<const char16_t*>(text), length);
  if (text != nullptr) LocalFree(text);
  return message;
}

}  // namespace

void SetWindowsStandIns(WindowsStandIns stand_ins) { StandIns() = std::move(stand_ins); }

std::string SystemErrorText(std::uint32_t code) {
  std::u16string message;
  if (StandIns().format_message) {
    message = StandIns().format_message(code);
  } else {
    // English where the system has it, so that reports read the same everywhere.
    message = SystemMessage(code, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US));
    if (message.empty()) message = SystemMessage(code, 0);
  }
  std::string text;
  if (!FromWide(reinterpret_cast<const wchar_t*>(message.data()), message.size(), text)) text.clear();
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.')) {
    text.pop_back();
  }
  if (text.empty()) text = "unknown system error";
  return text + " (error " + std::to_string(code) + ")";
}

bool ListDirectory(const std::string& path, std::vector<DirectoryEntry>& entries, int& error_number) {
  std::wstring wide;
  if (!WidePath(path, wide, error_number)) return false;
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    error_number = ErrorNumberFromSystem(GetLastError());
    return false;
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    error_number = ENOTDIR;
    return false;
  }
  std::wstring folder = wide;
  if (!folder.empty() && folder.back() != L'/' && folder.back() != L'\\') folder += L'\\';
  WIN32_FIND_DATAW data{};
  HANDLE search = FindFirstFileExW((folder + L"*").c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr, 0);
  std::vector<DirectoryEntry> found;
  if (search == INVALID_HANDLE_VALUE) {
    // A drive's root has no "." entry, so an empty one has nothing to find.
    const DWORD code = GetLastError();
    if (code != ERROR_FILE_NOT_FOUND) {
      error_number = ErrorNumberFromSystem(code);
      return false;
    }
    entries.clear();
    return true;
  }
  DWORD code = ERROR_NO_MORE_FILES;
  do {
    const std::wstring name(data.cFileName);
    if (name == L"." || name == L"..") continue;
    DirectoryEntry item{std::string(), ObjectType::kFile};
    if (!FromWide(name.data(), name.size(), item.name)) continue;
    if ((data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      // Links lead where a status query says, as for every other query here.
      struct _stat64 info {};
      const std::wstring full = folder + name;
      if (_wstat64(full.c_str(), &info) != 0) {
        item.type = ObjectType::kMissing;
      } else if ((info.st_mode & _S_IFMT) == _S_IFDIR) {
        item.type = ObjectType::kDirectory;
      } else if ((info.st_mode & _S_IFMT) != _S_IFREG) {
        item.type = ObjectType::kOther;
      }
    } else if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      item.type = ObjectType::kDirectory;
    } else if ((data.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) != 0) {
      item.type = ObjectType::kOther;
    }
    found.push_back(std::move(item));
  } while (FindNextFileW(search, &data) || (code = GetLastError()) != ERROR_NO_MORE_FILES);
  FindClose(search);
  if (code != ERROR_NO_MORE_FILES) {
    error_number = ErrorNumberFromSystem(code);
    return false;
  }
  entries = std::move(found);
  return true;
}

void WriteStandardOutput(const char* data, std::size_t size) {
  WriteHandle(UsableStandardHandle(STD_OUTPUT_HANDLE), data, size);
}

void UseBinaryStandardStreams() {
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
}

bool FailureNeedsDialog() { return UsableStandardHandle(STD_ERROR_HANDLE) == nullptr; }

void ShowFailureDialog(const std::string& title, const std::string& text) {
  const std::u16string wide_title = Utf8ToUtf16(IsValidUtf8(title) ? title : std::string("error"));
  const std::u16string wide_text = Utf8ToUtf16(IsValidUtf8(text) ? text : std::string("(text not UTF-8)"));
  MessageBoxW(nullptr, reinterpret_cast<const wchar_t*>(wide_text.c_str()),
              reinterpret_cast<const wchar_t*>(wide_title.c_str()), MB_OK | MB_ICONERROR);
}

// ---- Output files ----

namespace {

// A hidden name beside `target` that no other writer is likely to pick.
// Windows has no unnamed files, so a pending file always has one.
std::string TemporaryPathFor(const std::string& target) {
  const std::size_t slash = target.find_last_of("/\\");
  const std::size_t base = slash == std::string::npos ? 0 : slash + 1;
  std::random_device random;
  char suffix[32];
  std::snprintf(suffix, sizeof suffix, ".tmp-%08x%08x", random(), random());
  return target.substr(0, base) + "." + target.substr(base) + suffix;
}

// Moves `from` to `to`, replacing it. A file that is open (a mounted archive,
// say) cannot be replaced, even with delete sharing, but it can be renamed:
// then it is moved aside first and deleted, which completes when its last
// handle closes.
bool MoveReplacing(const std::string& from, const std::string& to, int& error_number) {
  std::wstring wide_from;
  std::wstring wide_to;
  if (!WidePath(from, wide_from, error_number) || !WidePath(to, wide_to, error_number)) return false;
  if (MoveFileExW(wide_from.c_str(), wide_to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return true;
  DWORD code = GetLastError();
  if (code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION) {
    std::wstring aside;
    if (WidePath(TemporaryPathFor(to), aside, error_number) && MoveFileExW(wide_to.c_str(), aside.c_str(), 0)) {
      if (MoveFileExW(wide_from.c_str(), wide_to.c_str(), MOVEFILE_WRITE_THROUGH)) {
        DeleteFileW(aside.c_str());
        return true;
      }
      code = GetLastError();
      MoveFileExW(aside.c_str(), wide_to.c_str(), 0);  // put the old file back
    }
  }
  error_number = ErrorNumberFromSystem(code);
  return false;
}

bool DeleteUtf8(const std::string& path) {
  std::wstring wide;
  int ignored = 0;
  return WidePath(path, wide, ignored) && DeleteFileW(wide.c_str());
}

}  // namespace

bool CreatePendingFile(const std::string& target, PendingFile& file, int& error_number) {
  std::wstring ignored_wide;
  if (!WidePath(target, ignored_wide, error_number)) return false;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string path = TemporaryPathFor(target);
    std::wstring wide;
    if (!WidePath(path, wide, error_number)) return false;
    HANDLE handle = OpenShared(wide, GENERIC_WRITE, CREATE_NEW, error_number);
    if (handle == INVALID_HANDLE_VALUE) {
      if (error_number == EEXIST) continue;
      return false;
    }
    const int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
    std::FILE* stream = descriptor < 0 ? nullptr : _fdopen(descriptor, "wb");
    if (stream == nullptr) {
      error_number = descriptor < 0 ? EMFILE : errno;
      if (descriptor < 0) CloseHandle(handle);
      else _close(descriptor);
      DeleteFileW(wide.c_str());
      return false;
    }
    file.stream = stream;
    file.temporary_path = path;
    return true;
  }
  error_number = EEXIST;
  return false;
}

bool SyncPendingFile(PendingFile& file, int& error_number) {
  if (file.stream == nullptr) {
    error_number = EBADF;
    return false;
  }
  if (std::fflush(file.stream) != 0) {
    error_number = errno;
    return false;
  }
  if (!FlushFileBuffers(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file.stream))))) {
    error_number = ErrorNumberFromSystem(GetLastError());
    return false;
  }
  return true;
}

bool CommitPendingFile(PendingFile& file, const std::string& target, int& error_number) {
  if (file.stream == nullptr) {
    error_number = EBADF;
    return false;
  }
  std::wstring ignored;
  if (!WidePath(target, ignored, error_number)) return false;
  const int closed = std::fclose(file.stream);
  file.stream = nullptr;
  if (closed != 0) {
    error_number = errno;
    return false;
  }
  // rename() here refuses to replace an existing file.
  if (!MoveReplacing(file.temporary_path, target, error_number)) return false;
  file.temporary_path.clear();
  return true;
}

void DiscardPendingFile(PendingFile& file) {
  if (file.stream != nullptr) std::fclose(file.stream);
  if (!file.temporary_path.empty()) DeleteUtf8(file.temporary_path);
  file = PendingFile{};
}

// _isatty also says yes for the NUL device; only a console is a terminal.
bool IsTerminal(std::FILE* stream) {
  const intptr_t handle = _get_osfhandle(_fileno(stream));
  DWORD mode = 0;
  return handle != -1 && GetConsoleMode(reinterpret_cast<HANDLE>(handle), &mode);
}

}  // namespace zr::platform
