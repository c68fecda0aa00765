// The operating-system calls of the Windows build. Paths arrive as UTF-8 and
// reach the system as UTF-16 through the wide-character calls, so names
// outside the ANSI code page work.
#define _CRT_RAND_S  // rand_s, declared by stdlib.h
#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>

#include <fcntl.h>
#include <io.h>
#include <pthread.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/platform.h"
#include "foundation/platform_test_hooks.h"
#include "foundation/portable_name.h"
#include "foundation/text_encoding.h"

namespace zr::platform {

namespace {

WindowsStandIns& StandIns() {
  static WindowsStandIns stand_ins;
  return stand_ins;
}

// Beyond this no path is believable; stop growing (UTF-16 units).
constexpr DWORD kMaxPathBuffer = DWORD{1} << 20;

// A word from the system's generator for names no other program picks.
// Not std::random_device: it would bring the C++ library's locale machinery
// into every program, a third of the launcher's size.
unsigned RandomWord() {
  unsigned word = 0;
  if (rand_s(&word) != 0) word = GetTickCount() ^ (GetCurrentProcessId() << 16);
  return word;
}

// The UTF-8 form of a system name; false for one that is not valid UTF-16
// (a lone surrogate), which no UTF-8 path could name again.
bool FromWide(const wchar_t* text, std::size_t length, std::string& out) {
  // Most names are ASCII, which is its own UTF-8: no conversion, no copies.
  std::size_t ascii = 0;
  while (ascii < length && text[ascii] < 0x80) ++ascii;
  if (ascii == length) {
    out.assign(text, text + length);
    return true;
  }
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

bool IsSeparator(char16_t c) { return c == u'/' || c == u'\\'; }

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
  // A relative path goes to the system as an absolute one too, so that it
  // has no length limit either and its names are taken literally (aux.lua in
  // a folder is that file, not the device).
  const bool relative = !path.empty() && path[0] != '/' && path[0] != '\\' && (path.size() < 2 || path[1] != ':');
  const std::u16string text = SystemPathForm(relative ? WorkingDirectory() + "\\" + path : path);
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
HANDLE OpenShared(const std::wstring& path, DWORD access, DWORD disposition, int& error_number,
                  DWORD attributes = FILE_ATTRIBUTE_NORMAL) {
  HANDLE handle = CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, disposition,
                              attributes, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    const DWORD attributes = GetFileAttributesW(path.c_str());
    const bool directory = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    error_number = directory ? EISDIR : ErrorNumberFromSystem(code);
  }
  return handle;
}

// What a handle of what `wide` leads to (links followed) tells of it, and
// with `name` its path from its volume's root. Backup semantics let a folder
// be opened; no access right is needed for either.
bool QueryByHandle(const std::wstring& wide, BY_HANDLE_FILE_INFORMATION& info, int& error_number,
                   FILE_NAME_INFO* name = nullptr, DWORD name_size = 0) {
  HANDLE handle = CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    error_number = ErrorNumberFromSystem(GetLastError());
    return false;
  }
  const bool known = GetFileInformationByHandle(handle, &info) &&
                     (name == nullptr || GetFileInformationByHandleEx(handle, FileNameInfo, name, name_size));
  if (!known) error_number = ErrorNumberFromSystem(GetLastError());
  CloseHandle(handle);
  return known;
}

// What `wide` leads to, links followed.
FileStatus StatusOf(const std::wstring& wide) {
  FileStatus status;
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(wide.c_str(), GetFileExInfoStandard, &data)) {
    status.error_number = ErrorNumberFromSystem(GetLastError());
    return status;
  }
  if ((data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    // A link: ask what it leads to.
    BY_HANDLE_FILE_INFORMATION info{};
    if (!QueryByHandle(wide, info, status.error_number)) return status;
    data.dwFileAttributes = info.dwFileAttributes;
    data.nFileSizeHigh = info.nFileSizeHigh;
    data.nFileSizeLow = info.nFileSizeLow;
  }
  if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    status.type = ObjectType::kDirectory;
  } else if ((data.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) != 0) {
    status.type = ObjectType::kOther;
  } else {
    status.type = ObjectType::kFile;
    status.size = static_cast<std::int64_t>((std::uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow);
  }
  return status;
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

namespace {

// The components of `text` from `start` on, split at either separator.
std::vector<std::u16string> SplitComponents(const std::u16string& text, std::size_t start) {
  std::vector<std::u16string> parts;
  while (start <= text.size()) {
    std::size_t end = start;
    while (end < text.size() && !IsSeparator(text[end])) ++end;
    parts.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

bool IsDriveLetter(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }

bool EqualsIgnoringCase(const std::u16string& text, const char16_t* upper) {
  std::size_t i = 0;
  for (; upper[i] != u'\0'; ++i) {
    if (i >= text.size()) return false;
    const char16_t c = text[i] >= u'a' && text[i] <= u'z' ? static_cast<char16_t>(text[i] - u'a' + u'A') : text[i];
    if (c != upper[i]) return false;
  }
  return i == text.size();
}

// `prefix` followed by the first `root` of `parts` as they are (a drive, a
// server and share, a device) and then the others with "." and ".." resolved
// so that nothing climbs above the root; with `win32_names`, each name also
// loses its trailing dots and spaces, as the system's own path parsing drops
// them and the literal form would not.
std::u16string Joined(const std::u16string& prefix, const std::vector<std::u16string>& parts, std::size_t root,
                      bool win32_names) {
  std::vector<std::u16string> kept(parts.begin(), parts.begin() + static_cast<std::ptrdiff_t>(root));
  for (std::size_t i = root; i < parts.size(); ++i) {
    std::u16string part = parts[i];
    if (part == u"..") {
      if (kept.size() > root) kept.pop_back();
      continue;
    }
    if (win32_names && part != u".") {
      while (!part.empty() && (part.back() == u'.' || part.back() == u' ')) part.pop_back();
    }
    if (!part.empty() && part != u".") kept.push_back(std::move(part));
  }
  std::u16string out = prefix;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) out += u'\\';
    out += kept[i];
  }
  // A drive's root is "C:\", never "C:" (which means the drive's current folder).
  if (kept.size() == 1 && kept[0].size() == 2 && kept[0][1] == u':') out += u'\\';
  return out;
}

}  // namespace

std::u16string SystemPathForm(const std::string& path) {
  const std::u16string text = Utf8ToUtf16(path);
  const bool two_separators = text.size() >= 2 && IsSeparator(text[0]) && IsSeparator(text[1]);
  if (two_separators && text.size() >= 4 && (text[2] == u'?' || text[2] == u'.') && IsSeparator(text[3])) {
    // Already a literal path ("\\?\") or a device's ("\\.\pipe\x"): kept as what it
    // is, with backslashes, its root (a drive, UNC\server\share, a volume or
    // the device) never climbed over.
    std::vector<std::u16string> parts = SplitComponents(text, 4);
    std::erase(parts, std::u16string());
    std::size_t root = 1;
    if (text[2] == u'?' && !parts.empty() && EqualsIgnoringCase(parts[0], u"UNC")) root = 3;
    root = std::min(root, parts.size());
    return Joined(text[2] == u'?' ? u"\\\\?\\" : u"\\\\.\\", parts, root, false);
  }
  if (text.size() >= 3 && text[1] == u':' && IsSeparator(text[2]) && IsDriveLetter(text[0])) {
    std::vector<std::u16string> parts = SplitComponents(text, 3);
    parts.insert(parts.begin(), text.substr(0, 2));
    return Joined(u"\\\\?\\", parts, 1, true);
  }
  if (two_separators && text.size() > 2 && !IsSeparator(text[2])) {
    // A share, \\server\share: ".." stops at the share.
    std::vector<std::u16string> parts = SplitComponents(text, 2);
    std::erase(parts, std::u16string());
    parts.insert(parts.begin(), u"UNC");
    return Joined(u"\\\\?\\", parts, std::min<std::size_t>(3, parts.size()), true);
  }
  return text;  // relative, or relative to the current drive: the system resolves it
}

bool IsReservedDeviceName(std::string_view component) noexcept { return IsWindowsDeviceName(component); }

bool NamesDevice(std::string_view relative) noexcept {
  std::size_t start = 0;
  while (start <= relative.size()) {
    std::size_t end = relative.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = relative.size();
    if (IsWindowsDeviceName(relative.substr(start, end - start))) return true;
    start = end + 1;
  }
  return false;
}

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

namespace {

std::string ReadExecutablePath() {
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

}  // namespace

std::string ExecutablePath() {
  // Asked of the system once: a launch wants it in several places.
  static const std::string path = ReadExecutablePath();
  return path;
}

FileStatus QueryFileStatus(const std::string& path) {
  std::wstring wide;
  FileStatus status;
  if (!WidePath(path, wide, status.error_number)) return status;
  return StatusOf(wide);
}

namespace {

// Where what `wide` leads to lies, every link followed: its volume and its
// path from the volume's root. (Not GetFinalPathNameByHandleW, which wine
// fails past MAX_PATH.)
struct FinalPlace {
  DWORD volume = 0;
  std::wstring path;  // "\\games\\demo", "" for the volume's root
};

bool FindFinalPlace(const std::wstring& wide, FinalPlace& place, int& error_number) {
  BY_HANDLE_FILE_INFORMATION info{};
  // Room for the longest path a handle can have (32,767 units).
  std::vector<unsigned char> buffer(sizeof(FILE_NAME_INFO) + 65536);
  auto* name = reinterpret_cast<FILE_NAME_INFO*>(buffer.data());
  if (!QueryByHandle(wide, info, error_number, name, static_cast<DWORD>(buffer.size()))) return false;
  place.volume = info.dwVolumeSerialNumber;
  place.path.assign(name->FileName, name->FileNameLength / sizeof(wchar_t));
  while (!place.path.empty() && place.path.back() == L'\\') place.path.pop_back();
  return true;
}

}  // namespace

bool LeadsInside(const std::string& folder, const std::string& path, bool& inside, int& error_number) {
  std::wstring wide_folder;
  std::wstring wide_path;
  FinalPlace root;
  FinalPlace target;
  if (!WidePath(folder, wide_folder, error_number) || !WidePath(path, wide_path, error_number) ||
      !FindFinalPlace(wide_folder, root, error_number) || !FindFinalPlace(wide_path, target, error_number)) {
    return false;
  }
  inside = target.volume == root.volume &&
           (target.path == root.path || (target.path.size() > root.path.size() &&
                                         target.path.compare(0, root.path.size(), root.path) == 0 &&
                                         target.path[root.path.size()] == L'\\'));
  return true;
}

bool QueryFileIdentity(const std::string& path, FileIdentity& identity, int& error_number) {
  std::wstring wide;
  if (!WidePath(path, wide, error_number)) return false;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!QueryByHandle(wide, info, error_number)) return false;
  identity = FileIdentity{info.dwVolumeSerialNumber, (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
  return true;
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
  // The runtime has no text of its own for a link met where none may be.
  if (error_number == ELOOP) return "Too many levels of symbolic links";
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

namespace {

// Closes a search on every way out of a listing, a throwing push_back included.
struct SearchCloser {
  void operator()(HANDLE search) const {
    if (search != INVALID_HANDLE_VALUE) FindClose(search);
  }
};
using SearchHandle = std::unique_ptr<void, SearchCloser>;

// `name` as UTF-8 with U+FFFD for each unit that is half a surrogate pair.
std::string ReplacingLoneSurrogates(const std::wstring& name) {
  std::u16string text(name.begin(), name.end());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t unit = text[i];
    const bool high = unit >= 0xD800 && unit <= 0xDBFF;
    const bool low = unit >= 0xDC00 && unit <= 0xDFFF;
    if (high && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      ++i;  // a whole pair
    } else if (high || low) {
      text[i] = u'\uFFFD';
    }
  }
  return Utf16ToUtf8(text);
}

}  // namespace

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
  const SearchHandle search(FindFirstFileExW((folder + L"*").c_str(), FindExInfoBasic, &data, FindExSearchNameMatch,
                                             nullptr, FIND_FIRST_EX_LARGE_FETCH));
  std::vector<DirectoryEntry> found;
  if (search.get() == INVALID_HANDLE_VALUE) {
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
  std::wstring stand_in;
  for (int call = 1;; ++call) {
    std::wstring_view name(data.cFileName);
    if (StandIns().found_name) {
      if (const std::optional<std::u16string> instead = StandIns().found_name(call)) {
        stand_in.assign(instead->begin(), instead->end());
        name = stand_in;
      }
    }
    if (name != L"." && name != L"..") {
      DirectoryEntry& item = found.emplace_back();
      item.type = ObjectType::kFile;
      // A name that is no UTF-16 text (a lone surrogate) is named by no
      // UTF-8 path: shown with U+FFFD in its place, and marked.
      item.name_unusable = !FromWide(name.data(), name.size(), item.name);
      if (item.name_unusable) item.name = ReplacingLoneSurrogates(std::wstring(name));
      if ((data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        // Links lead where a status query says, as for every other query here.
        item.type = StatusOf(std::wstring(folder).append(name)).type;
      } else if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        item.type = ObjectType::kDirectory;
      } else if ((data.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) != 0) {
        item.type = ObjectType::kOther;
      }
    }
    // The first failure ends the listing; only running out of names is no error.
    if (StandIns().find_next_file) {
      if (const std::optional<std::uint32_t> failure = StandIns().find_next_file(call)) {
        code = *failure;
        break;
      }
    }
    if (!FindNextFileW(search.get(), &data)) {
      code = GetLastError();
      break;
    }
  }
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

namespace {

// Whether this program was built for the windowed subsystem (which starts
// without a console) rather than the console one.
bool IsWindowedProgram() {
  if (StandIns().windowed) return *StandIns().windowed;
  const auto* base = reinterpret_cast<const unsigned char*>(GetModuleHandleW(nullptr));
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* headers = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  return headers->OptionalHeader.Subsystem == IMAGE_SUBSYSTEM_WINDOWS_GUI;
}

}  // namespace

bool StoredInOtherLetterCase(const std::string& folder, std::string_view entry, std::string& stored) {
  stored.clear();
  std::size_t start = 0;
  while (start <= entry.size()) {
    std::size_t end = entry.find('/', start);
    if (end == std::string_view::npos) end = entry.size();
    const std::string component(entry.substr(start, end - start));
    std::string name = component;
    // A '*' or '?' would be a pattern to FindFirstFileW, matching other names.
    std::wstring wide;
    int error_number = 0;
    if (component.find_first_of("*?") == std::string::npos &&
        WidePath(folder + "/" + stored + component, wide, error_number)) {
      WIN32_FIND_DATAW data;
      const HANDLE found = FindFirstFileW(wide.c_str(), &data);
      if (found != INVALID_HANDLE_VALUE) {
        FindClose(found);
        std::string reported;
        if (FromWide(data.cFileName, std::wcslen(data.cFileName), reported)) name = std::move(reported);
      }
    }
    stored += name;
    if (end == entry.size()) break;
    stored += '/';
    start = end + 1;
  }
  return stored != entry;
}

// A console program always has its console's streams (or its parent's).
bool FailureNeedsDialog(bool /*shipped*/) {
  const bool standard_error = StandIns().standard_error ? *StandIns().standard_error
                                                         : UsableStandardHandle(STD_ERROR_HANDLE) != nullptr;
  return IsWindowedProgram() && !standard_error;
}

void ShowFailureDialog(const std::string& text) noexcept {
  try {
    std::string title = ProgramTitle(ExecutablePath());
    if (title.empty()) title = "zr-launcher";
    const std::u16string wide_title = Utf8ToUtf16(ReplaceInvalidUtf8(title));
    const std::u16string wide_text = Utf8ToUtf16(ReplaceInvalidUtf8(text));
    if (StandIns().message_box) return StandIns().message_box(Utf16ToUtf8(wide_title), Utf16ToUtf8(wide_text));
    MessageBoxW(nullptr, reinterpret_cast<const wchar_t*>(wide_text.c_str()),
                reinterpret_cast<const wchar_t*>(wide_title.c_str()), MB_OK | MB_ICONERROR);
  } catch (const std::exception&) {
    // Out of memory: the line went to standard error, which is all there is.
  }
}

namespace {

UINT g_console_code_page = 0;  // what the console had before; 0 for nothing to put back

void RestoreConsoleOutput() { SetConsoleOutputCP(g_console_code_page); }

}  // namespace

void UseUtf8ConsoleOutputUntilExit() {
  // print and the failure line write UTF-8 bytes, which a console at an
  // OEM code page (437) shows as "caf├⌐" for "café".
  const UINT previous = GetConsoleOutputCP();  // 0 without a console
  if (previous == 0 || previous == CP_UTF8 || !SetConsoleOutputCP(CP_UTF8)) return;
  g_console_code_page = previous;
  std::atexit(RestoreConsoleOutput);
  // On a console the runtime's default is a one-character buffer: each byte
  // reaches the console alone, and a byte of a UTF-8 sequence alone is no
  // text. Unbuffered for real, each write reaches it whole.
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  std::setvbuf(stderr, nullptr, _IONBF, 0);
}

std::vector<std::string> CommandLineArguments(int argc, char** argv) {
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> arguments;
  bool whole = wide != nullptr;
  for (int i = 0; whole && i < count; ++i) {
    std::string argument;
    whole = FromWide(wide[i], std::wcslen(wide[i]), argument);
    arguments.push_back(std::move(argument));
  }
  if (wide != nullptr) LocalFree(wide);
  // Only a name that is no UTF-16 text at all falls back to the code page's.
  if (!whole) return std::vector<std::string>(argv, argv + argc);
  return arguments;
}

std::string TemporaryFileName(int& error_number) {
  std::vector<wchar_t> buffer(MAX_PATH + 1);
  DWORD length = 0;
  while (buffer.size() <= kMaxPathBuffer) {
    length = GetTempPathW(static_cast<DWORD>(buffer.size()), buffer.data());
    if (length < buffer.size()) break;
    buffer.resize(length + 1);
  }
  std::string folder;
  if (length == 0 || length >= buffer.size() || !FromWide(buffer.data(), length, folder)) {
    error_number = length == 0 ? ErrorNumberFromSystem(GetLastError()) : ENAMETOOLONG;
    return std::string();
  }
  if (!folder.empty() && folder.back() != '\\' && folder.back() != '/') folder += '\\';
  for (int attempt = 0; attempt < 100; ++attempt) {
    char name[32];
    std::snprintf(name, sizeof name, "lua_%08x.tmp", RandomWord());
    const std::string path = folder + name;
    std::wstring wide;
    if (!WidePath(path, wide, error_number)) return std::string();
    // Made, as mkstemp makes it, so that no other program takes the name.
    HANDLE handle = CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
      CloseHandle(handle);
      return path;
    }
    error_number = ErrorNumberFromSystem(GetLastError());
    if (error_number != EEXIST) return std::string();
  }
  return std::string();
}

// ---- Output files ----

namespace {

// Windows has no unnamed files, so a pending file always has a name; it is
// hidden (a leading dot hides nothing here) until it takes the target's.
constexpr DWORD kPendingAttributes = FILE_ATTRIBUTE_HIDDEN;

// A hidden name beside `target` that no other writer is likely to pick.
std::string TemporaryPathFor(const std::string& target) {
  const std::size_t slash = target.find_last_of("/\\");
  const std::size_t base = slash == std::string::npos ? 0 : slash + 1;
  char suffix[32];
  std::snprintf(suffix, sizeof suffix, ".tmp-%08x%08x", RandomWord(), RandomWord());
  return target.substr(0, base) + "." + target.substr(base) + suffix;
}

// MoveFileExW, or its stand-in; the system's code on failure, else 0.
DWORD MoveOrStandIn(const std::wstring& from, const std::wstring& to, DWORD flags) {
  if (StandIns().move_file) {
    if (const std::optional<std::uint32_t> result = StandIns().move_file(from, to, flags)) return *result;
  }
  return MoveFileExW(from.c_str(), to.empty() ? nullptr : to.c_str(), flags) ? 0 : GetLastError();
}

// DeleteFileW, or its stand-in; the system's code on failure, else 0.
DWORD DeleteOrStandIn(const std::wstring& path) {
  if (StandIns().delete_file) {
    if (const std::optional<std::uint32_t> result = StandIns().delete_file(path)) return *result;
  }
  return DeleteFileW(path.c_str()) ? 0 : GetLastError();
}

// Hides a file of ours that others should not see: a pending file, or an old
// file moved aside that could not be deleted. A failure changes nothing else.
void Hide(const std::wstring& path) {
  SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_TEMPORARY);
}

// Moves `from` to `to`, replacing a file there. A folder or a read-only file
// is never replaced. A file that is open (a mounted archive, say) cannot be
// replaced, even with delete sharing, but it can be renamed: then it is moved
// aside first and deleted, which completes when its last handle closes.
bool MoveReplacing(const std::string& from, const std::string& to, int& error_number) {
  std::wstring wide_from;
  std::wstring wide_to;
  if (!WidePath(from, wide_from, error_number) || !WidePath(to, wide_to, error_number)) return false;
  const DWORD attributes = GetFileAttributesW(wide_to.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    error_number = EISDIR;
    return false;
  }
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
    // What Windows answers for replacing it (wine replaces it regardless).
    error_number = ErrorNumberFromSystem(ERROR_ACCESS_DENIED);
    return false;
  }
  DWORD code = MoveOrStandIn(wide_from, wide_to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
  if (code == 0) return true;
  if (attributes != INVALID_FILE_ATTRIBUTES && (code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION)) {
    std::wstring aside;
    if (WidePath(TemporaryPathFor(to), aside, error_number) && (code = MoveOrStandIn(wide_to, aside, 0)) == 0) {
      code = MoveOrStandIn(wide_from, wide_to, MOVEFILE_WRITE_THROUGH);
      if (code == 0) {
        // Gone at once, or when the program that holds it closes it. If the
        // holder shares no deleting, the replace has still happened: the old
        // file stays, hidden, under its temporary name.
        if (DeleteOrStandIn(aside) != 0) Hide(aside);
        return true;
      }
      MoveOrStandIn(aside, wide_to, 0);  // put the old file back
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
    HANDLE handle = OpenShared(wide, GENERIC_WRITE, CREATE_NEW, error_number, kPendingAttributes);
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

// The system has no call that starts the writing without waiting for it.
void StartPendingFileWriteback(PendingFile&, std::uint64_t, std::uint64_t) {}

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

bool MakePendingFileExecutable(PendingFile&, int&) { return true; }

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
  // Shown again just before it takes the name, which keeps the attributes.
  std::wstring wide_temporary;
  if (WidePath(file.temporary_path, wide_temporary, error_number)) {
    SetFileAttributesW(wide_temporary.c_str(), FILE_ATTRIBUTE_NORMAL);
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

// ---- Folders whose contents are reached without following links ----
//
// CreateFileW cannot open a name relative to a folder handle (NtCreateFile's
// RootDirectory can, but wine does not take it for every call used here), so
// each operation names its file by full path. What keeps a link out is that
// every folder walked is held open without delete sharing, so none of them
// can be renamed or replaced while held, and every file or folder is opened
// with FILE_FLAG_OPEN_REPARSE_POINT and refused when it is one.

namespace {

constexpr DWORD kFolderShare = FILE_SHARE_READ | FILE_SHARE_WRITE;

bool Injected(WriteStep step, std::string_view name, int& error_number) {
  error_number = InjectedWriteError(step, name);
  return error_number != 0;
}

std::string Joined(const std::string& folder, std::string_view name) {
  std::string path = folder;
  if (path.empty() || (path.back() != '/' && path.back() != '\\')) path += '/';
  path += name;
  return path;
}

// The full system path of `name` in the folder at `folder`, for a name that
// is one component; EINVAL otherwise, ENOENT for a device's name.
bool ChildPath(const std::string& folder, std::string_view name, std::wstring& wide, int& error_number) {
  if (name.empty() || name == "." || name == ".." || name.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos) {
    error_number = EINVAL;
    return false;
  }
  if (!WidePath(Joined(folder, name), wide, error_number)) return false;
  if (IsReservedDeviceName(name)) {
    error_number = ENOENT;
    return false;
  }
  return true;
}

// MoveFileExW replacing `to`, tried again for a while when the system refuses
// because another process is at that moment replacing the same name (its
// rename holds the file it moves without delete sharing). A file held open
// for longer is still refused, in the system's words.
DWORD MoveReplacingName(const std::wstring& from, const std::wstring& to) {
  constexpr int kAttempts = 10;
  for (int attempt = 1;; ++attempt) {
    const DWORD code = MoveOrStandIn(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
    if ((code != ERROR_ACCESS_DENIED && code != ERROR_SHARING_VIOLATION) || attempt == kAttempts) return code;
    Sleep(static_cast<DWORD>(attempt));
  }
}

DWORD AttributesOf(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION info{};
  return GetFileInformationByHandle(handle, &info) ? info.dwFileAttributes : INVALID_FILE_ATTRIBUTES;
}

// Opens `wide` itself, never what a reparse point there leads to, and
// refuses one (ELOOP). `folder` asks for a folder (ENOTDIR otherwise),
// else a folder is refused with EISDIR.
HANDLE OpenNoLink(const std::wstring& wide, DWORD access, DWORD share, DWORD disposition, DWORD attributes,
                  bool folder, int& error_number) {
  const DWORD flags = FILE_FLAG_OPEN_REPARSE_POINT | (folder ? FILE_FLAG_BACKUP_SEMANTICS : 0);
  if (!folder) {
    const DWORD found = GetFileAttributesW(wide.c_str());
    if (found != INVALID_FILE_ATTRIBUTES && (found & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      error_number = ELOOP;
      return INVALID_HANDLE_VALUE;
    }
    if (found != INVALID_FILE_ATTRIBUTES && (found & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      error_number = EISDIR;
      return INVALID_HANDLE_VALUE;
    }
  }
  HANDLE handle = CreateFileW(wide.c_str(), access, share, nullptr, disposition, attributes | flags, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    error_number = ErrorNumberFromSystem(GetLastError());
    return handle;
  }
  const DWORD found = AttributesOf(handle);
  int refused = 0;
  if (found == INVALID_FILE_ATTRIBUTES) {
    refused = ErrorNumberFromSystem(GetLastError());
  } else if ((found & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    refused = ELOOP;
  } else if (folder != ((found & FILE_ATTRIBUTE_DIRECTORY) != 0)) {
    refused = folder ? ENOTDIR : EISDIR;
  }
  if (refused != 0) {
    CloseHandle(handle);
    error_number = refused;
    return INVALID_HANDLE_VALUE;
  }
  return handle;
}

}  // namespace

void OutputFile::Close() noexcept {
  if (descriptor_ >= 0) CloseHandle(reinterpret_cast<HANDLE>(descriptor_));
  descriptor_ = -1;
}

bool OutputFile::Write(const void* data, std::size_t size, int& error_number) {
  if (Injected(WriteStep::kWrite, name_, error_number)) return false;
  const auto* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const DWORD chunk = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
    DWORD written = 0;
    if (!WriteFile(reinterpret_cast<HANDLE>(descriptor_), bytes, chunk, &written, nullptr)) {
      error_number = ErrorNumberFromSystem(GetLastError());
      return false;
    }
    bytes += written;
    size -= written;
  }
  return true;
}

bool OutputFile::Sync(int& error_number) {
  if (Injected(WriteStep::kSync, name_, error_number)) return false;
  if (!FlushFileBuffers(reinterpret_cast<HANDLE>(descriptor_))) {
    error_number = ErrorNumberFromSystem(GetLastError());
    return false;
  }
  return true;
}

bool OutputFile::Seek(std::int64_t offset, int whence, std::int64_t& position, int& error_number) {
  const DWORD method = whence == SEEK_CUR ? FILE_CURRENT : whence == SEEK_END ? FILE_END : FILE_BEGIN;
  LARGE_INTEGER distance{};
  distance.QuadPart = offset;
  LARGE_INTEGER at{};
  if (!SetFilePointerEx(reinterpret_cast<HANDLE>(descriptor_), distance, &at, method)) {
    error_number = ErrorNumberFromSystem(GetLastError());
    return false;
  }
  position = static_cast<std::int64_t>(at.QuadPart);
  return true;
}

void Folder::Close() noexcept {
  if (descriptor_ >= 0) CloseHandle(reinterpret_cast<HANDLE>(descriptor_));
  descriptor_ = -1;
}

bool Folder::Open(const std::string& path, int& error_number) {
  std::wstring wide;
  if (!WidePath(path, wide, error_number)) return false;
  // Links in the root are followed: no FILE_FLAG_OPEN_REPARSE_POINT.
  HANDLE handle = CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES, kFolderShare, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    error_number = ErrorNumberFromSystem(GetLastError());
    return false;
  }
  const DWORD attributes = AttributesOf(handle);
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    error_number = attributes == INVALID_FILE_ATTRIBUTES ? ErrorNumberFromSystem(GetLastError()) : ENOTDIR;
    CloseHandle(handle);
    return false;
  }
  *this = Folder();
  descriptor_ = reinterpret_cast<std::intptr_t>(handle);
  path_ = path;
  return true;
}

bool Folder::Duplicate(Folder& copy, int& error_number) const {
  HANDLE handle = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), reinterpret_cast<HANDLE>(descriptor_), GetCurrentProcess(), &handle, 0,
                       FALSE, DUPLICATE_SAME_ACCESS)) {
    error_number = ErrorNumberFromSystem(GetLastError());
    return false;
  }
  copy = Folder();
  copy.descriptor_ = reinterpret_cast<std::intptr_t>(handle);
  copy.path_ = path_;
  return true;
}

bool Folder::OpenChild(std::string_view name, Folder& child, int& error_number) const {
  std::wstring wide;
  if (!ChildPath(path_, name, wide, error_number)) return false;
  HANDLE handle = OpenNoLink(wide, FILE_READ_ATTRIBUTES, kFolderShare, OPEN_EXISTING, 0, true, error_number);
  if (handle == INVALID_HANDLE_VALUE) return false;
  child = Folder();
  child.descriptor_ = reinterpret_cast<std::intptr_t>(handle);
  child.path_ = Joined(path_, name);
  return true;
}

bool Folder::MakeChild(std::string_view name, unsigned /*mode*/, int& error_number) const {
  std::wstring wide;
  if (!ChildPath(path_, name, wide, error_number)) return false;
  if (Injected(WriteStep::kCreate, name, error_number)) return false;
  if (!CreateDirectoryW(wide.c_str(), nullptr)) {
    error_number = ErrorNumberFromSystem(GetLastError());
    return false;
  }
  return true;
}

EntryStatus Folder::Status(std::string_view name) const {
  EntryStatus status;
  std::wstring wide;
  if (!ChildPath(path_, name, wide, status.error_number)) return status;
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(wide.c_str(), GetFileExInfoStandard, &data)) {
    status.error_number = ErrorNumberFromSystem(GetLastError());
    return status;
  }
  if ((data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    status.link = true;
    status.type = ObjectType::kOther;
  } else if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    status.type = ObjectType::kDirectory;
  } else if ((data.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) != 0) {
    status.type = ObjectType::kOther;
  } else {
    status.type = ObjectType::kFile;
    status.size = static_cast<std::int64_t>((std::uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow);
    status.read_only = (data.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
  }
  return status;
}

bool Folder::List(std::vector<DirectoryEntry>& entries, int& error_number) const {
  std::wstring folder;
  if (!WidePath(path_, folder, error_number)) return false;
  if (!folder.empty() && folder.back() != L'\\' && folder.back() != L'/') folder += L'\\';
  WIN32_FIND_DATAW data{};
  const SearchHandle search(FindFirstFileExW((folder + L"*").c_str(), FindExInfoBasic, &data, FindExSearchNameMatch,
                                             nullptr, FIND_FIRST_EX_LARGE_FETCH));
  std::vector<DirectoryEntry> found;
  if (search.get() == INVALID_HANDLE_VALUE) {
    error_number = ErrorNumberFromSystem(GetLastError());
    return false;
  }
  DWORD code = ERROR_NO_MORE_FILES;
  for (;;) {
    const std::wstring_view name(data.cFileName);
    std::string utf8;
    const bool usable = FromWide(name.data(), name.size(), utf8);
    if (!usable) utf8 = ReplacingLoneSurrogates(std::wstring(name));
    if (name != L"." && name != L".." && !IsReservedDeviceName(utf8)) {
      DirectoryEntry item{std::move(utf8), ObjectType::kFile};
      item.name_unusable = !usable;
      if ((data.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)) != 0) {
        item.type = ObjectType::kOther;
      } else if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        item.type = ObjectType::kDirectory;
      }
      found.push_back(std::move(item));
    }
    if (!FindNextFileW(search.get(), &data)) {
      code = GetLastError();
      break;
    }
  }
  if (code != ERROR_NO_MORE_FILES) {
    error_number = ErrorNumberFromSystem(code);
    return false;
  }
  entries = std::move(found);
  return true;
}

bool Folder::OpenRead(std::string_view name, File& file, FileStatus& status, int& error_number) const {
  std::wstring wide;
  if (!ChildPath(path_, name, wide, error_number)) return false;
  HANDLE handle = OpenNoLink(wide, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, OPEN_EXISTING, 0, false,
                             error_number);
  if (handle == INVALID_HANDLE_VALUE) return false;
  file = File();
  file.descriptor_ = reinterpret_cast<std::intptr_t>(handle);
  const std::int64_t size = file.Size(error_number);
  if (size < 0) {
    file = File();
    return false;
  }
  status.type = GetFileType(handle) == FILE_TYPE_DISK ? ObjectType::kFile : ObjectType::kOther;
  status.size = size;
  status.error_number = 0;
  return true;
}

bool Folder::OpenAppend(std::string_view name, OutputFile& file, int& error_number) const {
  std::wstring wide;
  if (!ChildPath(path_, name, wide, error_number)) return false;
  if (Injected(WriteStep::kCreate, name, error_number)) return false;
  HANDLE handle = OpenNoLink(wide, FILE_APPEND_DATA | SYNCHRONIZE, FILE_SHARE_READ | FILE_SHARE_DELETE, OPEN_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, false, error_number);
  if (handle == INVALID_HANDLE_VALUE) return false;
  file = OutputFile();
  file.descriptor_ = reinterpret_cast<std::intptr_t>(handle);
  file.name_ = name;
  return true;
}

bool Folder::CreateExclusive(std::string_view name, OutputFile& file, int& error_number) const {
  std::wstring wide;
  if (!ChildPath(path_, name, wide, error_number)) return false;
  if (Injected(WriteStep::kCreate, name, error_number)) return false;
  HANDLE handle = CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    error_number = ErrorNumberFromSystem(GetLastError());
    return false;
  }
  file = OutputFile();
  file.descriptor_ = reinterpret_cast<std::intptr_t>(handle);
  file.name_ = name;
  return true;
}

bool Folder::CreateTemporary(TemporaryFile& temporary, int& error_number) const {
  if (Injected(WriteStep::kCreate, ".zr-tmp", error_number)) return false;
  for (int attempt = 0; attempt < 100; ++attempt) {
    char name[32];
    std::snprintf(name, sizeof name, ".%08x%08x.zr-tmp", RandomWord(), RandomWord());
    std::wstring wide;
    if (!ChildPath(path_, name, wide, error_number)) return false;
    // Delete sharing lets the commit move it while still held; a sweep opens
    // with no sharing at all, so it finds it held and leaves it.
    HANDLE handle = CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                CREATE_NEW, FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_TEMPORARY, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      error_number = ErrorNumberFromSystem(GetLastError());
      if (error_number == EEXIST) continue;
      return false;
    }
    temporary.file = OutputFile();
    temporary.file.descriptor_ = reinterpret_cast<std::intptr_t>(handle);
    temporary.file.name_ = name;
    temporary.name = name;
    return true;
  }
  error_number = EEXIST;
  return false;
}

bool Folder::Commit(TemporaryFile& temporary, std::string_view name, int& error_number) const {
  std::wstring from;
  std::wstring to;
  if (!ChildPath(path_, name, to, error_number)) return false;
  if (temporary.name.empty() || !ChildPath(path_, temporary.name, from, error_number)) {
    error_number = EBADF;
    return false;
  }
  if (Injected(WriteStep::kRename, name, error_number)) return false;
  const DWORD existing = GetFileAttributesW(to.c_str());
  if (existing != INVALID_FILE_ATTRIBUTES && (existing & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
      (existing & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    error_number = EISDIR;
    return false;
  }
  // The saved file is an ordinary one; the temporary stays held until it is
  // in place, so no sweep takes it in between.
  FILE_BASIC_INFO basic{};
  basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
  if (!SetFileInformationByHandle(reinterpret_cast<HANDLE>(temporary.file.descriptor_), FileBasicInfo, &basic,
                                  sizeof basic)) {
    SetFileAttributesW(from.c_str(), FILE_ATTRIBUTE_NORMAL);
  }
  const DWORD code = MoveReplacingName(from, to);
  if (code != 0) {
    error_number = ErrorNumberFromSystem(code);
    return false;
  }
  temporary.file.Close();
  temporary.name.clear();
  return true;
}

void Folder::Discard(TemporaryFile& temporary) const noexcept {
  temporary.file.Close();
  if (!temporary.name.empty()) {
    std::wstring wide;
    int ignored = 0;
    try {
      if (ChildPath(path_, temporary.name, wide, ignored)) DeleteFileW(wide.c_str());
    } catch (const std::exception&) {
    }
  }
  temporary.name.clear();
}

void Folder::RemoveStaleTemporaries() const {
  std::vector<DirectoryEntry> entries;
  int ignored = 0;
  if (!List(entries, ignored)) return;
  for (const DirectoryEntry& entry : entries) {
    if (entry.type != ObjectType::kFile || !IsTemporaryName(entry.name)) continue;
    std::wstring wide;
    if (!ChildPath(path_, entry.name, wide, ignored)) continue;
    // Opened with no sharing: a temporary still held by its writer refuses
    // with a sharing violation and is skipped; one nobody holds goes on close.
    HANDLE handle = CreateFileW(wide.c_str(), DELETE, 0, nullptr, OPEN_EXISTING,
                                FILE_FLAG_DELETE_ON_CLOSE | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  }
}

bool Folder::Rename(std::string_view from, const Folder& to_folder, std::string_view to, int& error_number) const {
  std::wstring wide_from;
  std::wstring wide_to;
  if (!ChildPath(path_, from, wide_from, error_number) || !ChildPath(to_folder.path_, to, wide_to, error_number)) {
    return false;
  }
  if (Injected(WriteStep::kRename, to, error_number)) return false;
  const DWORD code = MoveReplacingName(wide_from, wide_to);
  if (code != 0) {
    error_number = ErrorNumberFromSystem(code);
    return false;
  }
  return true;
}

bool Folder::Remove(std::string_view name, int& error_number) const {
  std::wstring wide;
  if (!ChildPath(path_, name, wide, error_number)) return false;
  if (Injected(WriteStep::kRemove, name, error_number)) return false;
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    error_number = ErrorNumberFromSystem(GetLastError());
    return false;
  }
  // A link to a folder is removed as a folder is, and only the link goes.
  const bool folder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  if (!(folder ? RemoveDirectoryW(wide.c_str()) : DeleteFileW(wide.c_str()))) {
    const DWORD code = GetLastError();
    error_number = code == ERROR_DIR_NOT_EMPTY ? ENOTEMPTY : ErrorNumberFromSystem(code);
    return false;
  }
  return true;
}

bool Folder::Sync(int& error_number) const {
  // MOVEFILE_WRITE_THROUGH has flushed the rename; a folder handle cannot be flushed.
  return !Injected(WriteStep::kFolderSync, path_, error_number);
}

bool CreateFolderPath(const std::string& path, unsigned /*mode*/, int& error_number) {
  std::wstring wide;
  if (!WidePath(path, wide, error_number)) return false;
  DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return true;
    error_number = ENOTDIR;
    return false;
  }
  // Each prefix in turn; those that exist (a drive, a share) just refuse.
  DWORD code = 0;
  for (std::size_t end = path.find_first_of("/\\");; end = path.find_first_of("/\\", end + 1)) {
    const std::string prefix = path.substr(0, end);
    std::wstring step;
    if (!prefix.empty() && prefix.back() != ':' && WidePath(prefix, step, error_number)) {
      code = CreateDirectoryW(step.c_str(), nullptr) ? 0 : GetLastError();
    }
    if (end == std::string::npos) break;
  }
  attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    error_number = attributes != INVALID_FILE_ATTRIBUTES ? ENOTDIR : code != 0 ? ErrorNumberFromSystem(code) : ENOENT;
    return false;
  }
  return true;
}

std::string UserDataFolder() {
  // FOLDERID_RoamingAppData, written out so no GUID library is needed.
  static const GUID kRoamingAppData = {0x3eb685db, 0x65f9, 0x4cf6, {0xa0, 0x3a, 0xe3, 0xef, 0x65, 0x72, 0x9f, 0x3d}};
  wchar_t* folder = nullptr;
  std::string path;
  if (SHGetKnownFolderPath(kRoamingAppData, 0, nullptr, &folder) == S_OK && folder != nullptr) {
    if (!FromWide(folder, std::wcslen(folder), path)) path.clear();
  }
  CoTaskMemFree(folder);
  return path;
}

unsigned UsableProcessorCount() {
  DWORD_PTR process = 0, system = 0;
  if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system) || process == 0) return 1;
  // An unrestricted process may run in every processor group, which one mask
  // cannot show past 64 processors.
  if (process == system) {
    const DWORD all = GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
    return all > 0 ? static_cast<unsigned>(all) : 1;
  }
  unsigned count = 0;
  for (; process != 0; process &= process - 1) ++count;
  return count;
}

ThreadSlot::ThreadSlot(void (*release)(void*)) noexcept {
  pthread_key_t key;
  made_ = pthread_key_create(&key, release) == 0;
  if (made_) key_ = static_cast<unsigned>(key);
}

void* ThreadSlot::Get() const noexcept {
  return made_ ? pthread_getspecific(static_cast<pthread_key_t>(key_)) : nullptr;
}

bool ThreadSlot::Set(void* value) noexcept {
  return made_ && pthread_setspecific(static_cast<pthread_key_t>(key_), value) == 0;
}

}  // namespace zr::platform
