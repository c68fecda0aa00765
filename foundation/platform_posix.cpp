// The operating-system calls of the POSIX build. A path is bytes: it reaches
// the system exactly as given, whether or not it is UTF-8.
#include "foundation/platform.h"
#include "foundation/platform_test_hooks.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <dirent.h>
#include <dlfcn.h>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <climits>
#include <pwd.h>
#include <sys/file.h>
#include <memory>
#include <new>
#include <random>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#include <vector>

#include "foundation/text_encoding.h"

namespace zr::platform {

static_assert(sizeof(off_t) == 8, "64-bit file offsets are required");

namespace {

constexpr std::size_t kFirstPathBuffer = 256;
// Beyond this no path is believable; stop growing.
constexpr std::size_t kMaxPathBuffer = std::size_t{1} << 20;

// A path the system may see: no NUL byte that would cut the text short and
// name another file.
bool IsUsablePath(const std::string& path, int& error_number) {
  if (path.find('\0') != std::string::npos) {
    error_number = ENOENT;
    return false;
  }
  return true;
}

// A file that may be opened for reading: a usable path that no test has
// made unopenable.
bool IsOpenablePath(const std::string& path, int& error_number) {
  if (!IsUsablePath(path, error_number)) return false;
  if (const int injected = InjectedOpenError(path)) {
    error_number = injected;
    return false;
  }
  return true;
}

// strerror_r comes in a GNU form (returns the text) and an XSI form (fills
// the buffer); accept either.
[[maybe_unused]] const char* PickErrorText(const char* result, const char* /*buffer*/) { return result; }
[[maybe_unused]] const char* PickErrorText(int result, const char* buffer) {
  return result == 0 ? buffer : nullptr;
}

ObjectType TypeOfMode(mode_t mode) {
  if (S_ISREG(mode)) return ObjectType::kFile;
  if (S_ISDIR(mode)) return ObjectType::kDirectory;
  return ObjectType::kOther;
}

// Closes a descriptor when it goes.
struct ScopedDescriptor {
  ~ScopedDescriptor() { close(fd); }
  int fd;
};

// The entries but "." and ".." of the folder open as `fd` (-1: its open
// failed, errno says why), which this takes over and closes. With
// `follow_links` a link is what it leads to, as for every other query by
// path; without, it is kOther, as a walk that follows none sees it. The
// records come straight from getdents64 with their types: readdir's
// fdopendir would add a stat and two fcntl calls for every folder.
bool ListOpenFolder(int fd, bool follow_links, std::vector<DirectoryEntry>& entries, int& error_number) {
  if (fd < 0) {
    error_number = errno;
    return false;
  }
  const ScopedDescriptor held{fd};
  constexpr std::size_t kRecordBytes = 32 * 1024;  // a few hundred names a call
  const std::unique_ptr<char[]> records(new (std::nothrow) char[kRecordBytes]);
  if (records == nullptr) {
    error_number = ENOMEM;
    return false;
  }
  std::vector<DirectoryEntry> found;
  for (;;) {
    const ssize_t got = getdents64(fd, records.get(), kRecordBytes);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      error_number = errno;
      return false;
    }
    if (got == 0) break;
    std::size_t count = 0;
    for (ssize_t at = 0; at < got; at += reinterpret_cast<const dirent64*>(records.get() + at)->d_reclen) ++count;
    // Grown by doubling: reserving each batch's exact count would move every
    // name gathered so far once per batch, quadratic in a large folder.
    if (found.capacity() - found.size() < count) found.reserve(std::max(found.size() + count, 2 * found.capacity()));
    for (ssize_t at = 0; at < got;) {
      const auto* entry = reinterpret_cast<const dirent64*>(records.get() + at);
      at += entry->d_reclen;
      const std::string_view name(entry->d_name);
      if (name == "." || name == "..") continue;
      DirectoryEntry& item = found.emplace_back();
      item.name.assign(name);
      item.type = ObjectType::kOther;
      if (entry->d_type == DT_REG) {
        item.type = ObjectType::kFile;
        item.plain = true;
      } else if (entry->d_type == DT_DIR) {
        item.type = ObjectType::kDirectory;
        item.plain = true;
      } else if (entry->d_type == DT_UNKNOWN || (follow_links && entry->d_type == DT_LNK)) {
        struct stat info {};
        const int flags = follow_links ? 0 : AT_SYMLINK_NOFOLLOW;
        item.type = fstatat(fd, entry->d_name, &info, flags) == 0 ? TypeOfMode(info.st_mode) : ObjectType::kMissing;
      }
    }
  }
  entries = std::move(found);
  return true;
}

// The system refuses a path of PATH_MAX bytes or more (ENAMETOOLONG), however
// deep it lets files lie. Such a path is reached by walking: its folders are
// opened in turn with openat, each step a part of the path that fits, and the
// last component is then used relative to the folder reached. Nothing is kept
// between calls, so a walk sees the folders as they are now.
class LongPath final {
 public:
  LongPath() = default;
  ~LongPath() {
    if (folder_ >= 0) close(folder_);
  }
  LongPath(const LongPath&) = delete;
  LongPath& operator=(const LongPath&) = delete;

  // Walks to the folder that holds the last component of `path`. False with
  // errno set when a folder on the way cannot be opened.
  bool Walk(const std::string& path) {
    std::size_t start = 0;
    if (!path.empty() && path.front() == '/') {
      folder_ = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
      if (folder_ < 0) return false;
      start = 1;
    }
    const std::size_t last = path.rfind('/');
    while (last != std::string::npos && start < last) {
      std::size_t end = last;
      if (end - start > kStepLimit) end = path.rfind('/', start + kStepLimit);
      if (end == std::string::npos || end <= start) {  // one component longer than any step
        errno = ENAMETOOLONG;
        return false;
      }
      const std::string step = path.substr(start, end - start);
      const int next = openat(at(), step.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
      if (next < 0) return false;
      if (folder_ >= 0) close(folder_);
      folder_ = next;
      start = end + 1;
    }
    leaf_ = last == std::string::npos ? path : path.substr(last + 1);
    if (leaf_.empty()) leaf_ = ".";
    return true;
  }

  int at() const { return folder_ >= 0 ? folder_ : AT_FDCWD; }
  const char* leaf() const { return leaf_.c_str(); }

 private:
  // Bytes one openat may be given; PATH_MAX counts the terminating NUL.
  static constexpr std::size_t kStepLimit = PATH_MAX - 1;

  int folder_ = -1;
  std::string leaf_;
};

// stat(2), walking when the path is too long for the system.
int StatPath(const std::string& path, struct stat& info) {
  if (stat(path.c_str(), &info) == 0) return 0;
  if (errno != ENAMETOOLONG) return -1;
  LongPath walked;
  if (!walked.Walk(path)) return -1;
  return fstatat(walked.at(), walked.leaf(), &info, 0);
}

// open(2) with `flags`, walking when the path is too long for the system.
int OpenPath(const std::string& path, int flags) {
  int fd;
  do {
    fd = open(path.c_str(), flags);
  } while (fd < 0 && errno == EINTR);
  if (fd >= 0 || errno != ENAMETOOLONG) return fd;
  LongPath walked;
  if (!walked.Walk(path)) return -1;
  do {
    fd = openat(walked.at(), walked.leaf(), flags);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace

std::string WorkingDirectory() {
  std::vector<char> buffer(kFirstPathBuffer);
  while (buffer.size() <= kMaxPathBuffer) {
    if (getcwd(buffer.data(), buffer.size()) != nullptr) return std::string(buffer.data());
    if (errno != ERANGE) return std::string();
    buffer.resize(buffer.size() * 2);  // grow buffer, try again
  }
  return std::string();
}

namespace {

std::string ReadExecutablePath() {
  std::vector<char> buffer(kFirstPathBuffer);
  while (buffer.size() <= kMaxPathBuffer) {
    const ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (length < 0) return std::string();
    // readlink does not say when it cut the text: a full buffer may have.
    if (static_cast<std::size_t>(length) < buffer.size()) {
      return std::string(buffer.data(), static_cast<std::size_t>(length));
    }
    buffer.resize(buffer.size() * 2);
  }
  return std::string();
}

}  // namespace

std::string ExecutablePath() {
  // Asked of the system once: a launch wants it in several places, and the
  // path it started from is the one that counts.
  static const std::string path = ReadExecutablePath();
  return path;
}

FileStatus QueryFileStatus(const std::string& path) {
  FileStatus status;
  int ignored = 0;
  if (!IsUsablePath(path, ignored)) return status;
  struct stat info {};
  if (StatPath(path, info) != 0) {
    status.error_number = errno;
    return status;
  }
  status.type = TypeOfMode(info.st_mode);
  status.size = static_cast<std::int64_t>(info.st_size);
  return status;
}

bool QueryFileIdentity(const std::string& path, FileIdentity& identity, int& error_number) {
  if (!IsUsablePath(path, error_number)) return false;
  struct stat info {};
  if (StatPath(path, info) != 0) {
    error_number = errno;
    return false;
  }
  identity = FileIdentity{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
  return true;
}

namespace {

// lstat(2), walking when the path is too long for the system.
int LinkStatPath(const std::string& path, struct stat& info) {
  if (lstat(path.c_str(), &info) == 0) return 0;
  if (errno != ENAMETOOLONG) return -1;
  LongPath walked;
  if (!walked.Walk(path)) return -1;
  return fstatat(walked.at(), walked.leaf(), &info, AT_SYMLINK_NOFOLLOW);
}

// The text of the link `path`, of any length.
bool ReadLinkPath(const std::string& path, std::string& text) {
  LongPath walked;
  if (!walked.Walk(path)) return false;
  std::vector<char> buffer(kFirstPathBuffer);
  while (buffer.size() <= kMaxPathBuffer) {
    const ssize_t length = readlinkat(walked.at(), walked.leaf(), buffer.data(), buffer.size());
    if (length < 0) return false;
    if (static_cast<std::size_t>(length) < buffer.size()) {
      text.assign(buffer.data(), static_cast<std::size_t>(length));
      return true;
    }
    buffer.resize(buffer.size() * 2);
  }
  errno = ENAMETOOLONG;
  return false;
}

std::string FolderPart(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// The folder that what `path` finally names lies in, or that folder itself
// when it is one: the links of the path resolved one at a time as the kernel
// resolves them, so that the answer does not depend on any path fitting
// PATH_MAX. -1 with errno set.
int OpenFinalFolder(std::string path) {
  for (int links = 0; links < 40; ++links) {
    struct stat info {};
    if (LinkStatPath(path, info) != 0) return -1;
    if (S_ISDIR(info.st_mode)) return OpenPath(path, O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (!S_ISLNK(info.st_mode)) return OpenPath(FolderPart(path), O_PATH | O_DIRECTORY | O_CLOEXEC);
    std::string text;
    if (!ReadLinkPath(path, text)) return -1;
    path = !text.empty() && text.front() == '/' ? text : FolderPart(path) + "/" + text;
  }
  errno = ELOOP;
  return -1;
}

}  // namespace

bool LeadsInside(const std::string& folder, const std::string& path, bool& inside, int& error_number) {
  if (!IsUsablePath(folder, error_number) || !IsUsablePath(path, error_number)) return false;
  struct stat root {};
  if (StatPath(folder, root) != 0) {
    error_number = errno;
    return false;
  }
  int at = OpenFinalFolder(path);
  if (at < 0) {
    error_number = errno;
    return false;
  }
  // Up through "..", which crosses links and mount points as the kernel
  // does, until the folder or the file system's root is met.
  for (;;) {
    struct stat here {};
    if (fstat(at, &here) != 0) break;
    if (here.st_dev == root.st_dev && here.st_ino == root.st_ino) {
      close(at);
      inside = true;
      return true;
    }
    const int parent = openat(at, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
    struct stat above {};
    if (parent < 0 || fstat(parent, &above) != 0) {
      if (parent >= 0) close(parent);
      break;
    }
    close(at);
    at = parent;
    if (above.st_dev == here.st_dev && above.st_ino == here.st_ino) {
      close(at);
      inside = false;
      return true;
    }
  }
  error_number = errno;
  close(at);
  return false;
}

namespace {

// Without O_NONBLOCK, opening a FIFO waits for a writer; with it the open
// returns and the reads fail. Regular files ignore the flag. O_CLOEXEC keeps
// the descriptor out of any child process a script may start.
int OpenReadOnly(const std::string& path) { return OpenPath(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK); }

}  // namespace

std::FILE* OpenStream(const std::string& path, const char* mode, int& error_number) {
  if (!IsOpenablePath(path, error_number)) return nullptr;
  std::FILE* file = nullptr;
  if (std::strcmp(mode, "rb") == 0) {
    const int fd = OpenReadOnly(path);
    if (fd >= 0 && (file = fdopen(fd, mode)) == nullptr) {
      const int cause = errno;
      close(fd);
      errno = cause;
    }
  } else {
    file = std::fopen(path.c_str(), (std::string(mode) + "e").c_str());
  }
  if (file == nullptr) {
    error_number = errno;
    return nullptr;
  }
  // fopen accepts a directory here and only its reads fail; refuse it at the
  // open, as the other platform does.
  struct stat info {};
  if (fstat(fileno(file), &info) == 0 && S_ISDIR(info.st_mode)) {
    std::fclose(file);
    error_number = EISDIR;
    return nullptr;
  }
  return file;
}

void File::Close() noexcept {
  if (descriptor_ >= 0) close(static_cast<int>(descriptor_));
  descriptor_ = -1;
}

bool File::Open(const std::string& path, int& error_number) {
  FileStatus ignored;
  return Open(path, error_number, ignored);
}

bool File::Open(const std::string& path, int& error_number, FileStatus& status) {
  if (!IsOpenablePath(path, error_number)) return false;
  const int fd = OpenReadOnly(path);
  if (fd < 0) {
    error_number = errno;
    return false;
  }
  // open(2) accepts a directory for reading and only its reads fail.
  struct stat info {};
  if (fstat(fd, &info) != 0) {
    error_number = errno;
    close(fd);
    return false;
  }
  if (S_ISDIR(info.st_mode)) {
    close(fd);
    error_number = EISDIR;
    return false;
  }
  *this = File();
  descriptor_ = fd;
  status.type = TypeOfMode(info.st_mode);
  status.size = static_cast<std::int64_t>(info.st_size);
  status.error_number = 0;
  return true;
}

std::int64_t File::Size(int& error_number) const {
  struct stat info {};
  if (fstat(static_cast<int>(descriptor_), &info) != 0) {
    error_number = errno;
    return -1;
  }
  return static_cast<std::int64_t>(info.st_size);
}

std::size_t File::ReadAt(std::int64_t offset, void* buffer, std::size_t count, int& error_number) const {
  error_number = InjectedReadError(offset, count);
  if (error_number != 0) return 0;
  if (offset < 0) {
    error_number = EINVAL;
    return 0;
  }
  auto* out = static_cast<unsigned char*>(buffer);
  std::size_t done = 0;
  while (done < count) {
    const ssize_t n = pread(static_cast<int>(descriptor_), out + done, count - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) error_number = errno;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

std::string ErrorText(int error_number) {
  char buffer[256] = {};
  const char* text = PickErrorText(strerror_r(error_number, buffer, sizeof buffer), buffer);
  if (text == nullptr) return "unknown error " + std::to_string(error_number);
  return std::string(text);
}

bool ListDirectory(const std::string& path, std::vector<DirectoryEntry>& entries, int& error_number) {
  if (!IsUsablePath(path, error_number)) return false;
  return ListOpenFolder(OpenPath(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC), true, entries, error_number);
}

void WriteStandardOutput(const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = write(STDOUT_FILENO, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return;  // nowhere left to report it
    }
    data += written;
    size -= static_cast<std::size_t>(written);
  }
}

// ---- Output files ----

namespace {

// The folder a file named `target` lies in, as open(2) takes it.
std::string FolderOf(const std::string& target) {
  const std::size_t slash = target.rfind('/');
  return slash == std::string::npos ? std::string(".") : target.substr(0, slash + 1);
}

// A hidden name beside `target` that no other writer is likely to pick.
std::string TemporaryPathFor(const std::string& target) {
  const std::size_t slash = target.rfind('/');
  const std::size_t base = slash == std::string::npos ? 0 : slash + 1;
  std::random_device random;
  char suffix[32];
  std::snprintf(suffix, sizeof suffix, ".tmp-%08x%08x", random(), random());
  return target.substr(0, base) + "." + target.substr(base) + suffix;
}

// Runs `make(path)` on fresh temporary names until one is not taken.
template <typename Make>
bool WithFreshName(const std::string& target, std::string& path, Make make) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    path = TemporaryPathFor(target);
    if (make(path)) return true;
    if (errno != EEXIST) return false;
  }
  return false;
}

// Gives the unnamed file behind `fd` the name `path`; fails with EEXIST when
// the name is taken. The /proc form needs no privilege; AT_EMPTY_PATH serves
// where /proc is not mounted.
bool LinkDescriptor(int fd, const std::string& path) {
  const std::string proc = "/proc/self/fd/" + std::to_string(fd);
  if (linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
  if (errno != ENOENT) return false;
  return linkat(fd, "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH) == 0;
}

// Links the unnamed file to `target`, replacing what is there: directly when
// the name is free, else through a temporary name renamed over it.
bool PlaceUnnamed(int fd, const std::string& target) {
  if (LinkDescriptor(fd, target)) return true;
  if (errno != EEXIST) return false;
  std::string named;
  if (!WithFreshName(target, named, [fd](const std::string& path) { return LinkDescriptor(fd, path); })) return false;
  if (std::rename(named.c_str(), target.c_str()) == 0) return true;
  const int saved = errno;
  unlink(named.c_str());
  errno = saved;
  return false;
}

}  // namespace

bool CreatePendingFile(const std::string& target, PendingFile& file, int& error_number) {
  if (!IsUsablePath(target, error_number)) return false;
  std::string named;
  int fd = open(FolderOf(target).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  if (fd < 0) {
    // The file system has no unnamed files.
    const auto create = [&fd](const std::string& path) {
      fd = open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0666);
      return fd >= 0;
    };
    if (!WithFreshName(target, named, create)) {
      error_number = errno;
      return false;
    }
  }
  std::FILE* stream = fdopen(fd, "wb");
  if (stream == nullptr) {
    error_number = errno;
    close(fd);
    if (!named.empty()) unlink(named.c_str());
    return false;
  }
  file.stream = stream;
  file.temporary_path = named;
  return true;
}

bool SyncPendingFile(PendingFile& file, int& error_number) {
  if (file.stream == nullptr) {
    error_number = EBADF;
    return false;
  }
  if (std::fflush(file.stream) != 0 || fsync(fileno(file.stream)) != 0) {
    error_number = errno;
    return false;
  }
  return true;
}

void StartPendingFileWriteback(PendingFile& file, std::uint64_t offset, std::uint64_t length) {
  if (file.stream == nullptr || length == 0) return;
  sync_file_range(fileno(file.stream), static_cast<off_t>(offset), static_cast<off_t>(length), SYNC_FILE_RANGE_WRITE);
}

bool MakePendingFileExecutable(PendingFile& file, int& error_number) {
  struct stat status {};
  const int fd = fileno(file.stream);
  if (fstat(fd, &status) != 0 || fchmod(fd, (status.st_mode & 0777) | (status.st_mode & 0444) >> 2) != 0) {
    error_number = errno;
    return false;
  }
  return true;
}

bool CommitPendingFile(PendingFile& file, const std::string& target, int& error_number) {
  if (file.stream == nullptr) {
    error_number = EBADF;
    return false;
  }
  if (!IsUsablePath(target, error_number)) return false;
  // A file nobody may write is not replaced, as Windows refuses to.
  struct stat info {};
  if (stat(target.c_str(), &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
    error_number = EACCES;
    return false;
  }
  if (std::fflush(file.stream) != 0) {
    error_number = errno;
    return false;
  }
  if (file.temporary_path.empty()) {
    if (!PlaceUnnamed(fileno(file.stream), target)) {
      error_number = errno;
      return false;
    }
    std::fclose(file.stream);  // the data was flushed; the file is in place
    file.stream = nullptr;
    return true;
  }
  const int closed = std::fclose(file.stream);
  file.stream = nullptr;
  if (closed != 0 || std::rename(file.temporary_path.c_str(), target.c_str()) != 0) {
    error_number = errno;
    return false;
  }
  file.temporary_path.clear();
  return true;
}

void DiscardPendingFile(PendingFile& file) {
  if (file.stream != nullptr) std::fclose(file.stream);
  if (!file.temporary_path.empty()) unlink(file.temporary_path.c_str());
  file = PendingFile{};
}

bool IsTerminal(std::FILE* stream) { return isatty(fileno(stream)) == 1; }

void UseBinaryStandardStreams() {}

bool StoredInOtherLetterCase(const std::string& /*folder*/, std::string_view /*entry*/, std::string& /*stored*/) {
  return false;
}

bool FailureNeedsDialog(bool shipped) { return shipped && !IsTerminal(stderr); }

void ShowFailureDialog(const std::string& text) noexcept {
  // SDL_MESSAGEBOX_ERROR; SDL needs no SDL_Init for a simple message box.
  constexpr std::uint32_t kSdlErrorBox = 0x10;
  using ShowSimpleMessageBox = int (*)(std::uint32_t flags, const char* title, const char* message, void* window);
  try {
    // Loaded only at a failure: a launch that works never touches SDL2. It
    // stays loaded; the process ends soon after.
    void* sdl = dlopen("libSDL2-2.0.so.0", RTLD_NOW | RTLD_LOCAL);
    if (sdl == nullptr) return;
    const auto show = reinterpret_cast<ShowSimpleMessageBox>(dlsym(sdl, "SDL_ShowSimpleMessageBox"));
    if (show == nullptr) return;
    std::string title = ProgramTitle(ExecutablePath());
    if (title.empty()) title = "zr-launcher";
    show(kSdlErrorBox, ReplaceInvalidUtf8(title).c_str(), ReplaceInvalidUtf8(text).c_str(), nullptr);
  } catch (const std::exception&) {
    // Out of memory: the line went to standard error, which is all there is.
  }
}

void UseUtf8ConsoleOutputUntilExit() {}

// Every name is a file's here.
bool NamesDevice(std::string_view) noexcept { return false; }

std::vector<std::string> CommandLineArguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

// ---- Folders whose contents are reached without following links ----

namespace {

bool IsFolderName(std::string_view name, int& error_number) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos ||
      name.find('\0') != std::string_view::npos) {
    error_number = EINVAL;
    return false;
  }
  return true;
}

// The step's injected failure, if any, as errno and a false result.
bool Injected(WriteStep step, std::string_view name, int& error_number) {
  error_number = InjectedWriteError(step, name);
  return error_number != 0;
}

int OpenAt(int folder, const std::string& name, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = openat(folder, name.c_str(), flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

std::string Joined(const std::string& folder, std::string_view name) {
  std::string path = folder;
  if (path.empty() || path.back() != '/') path += '/';
  path += name;
  return path;
}

// `.<16 hex digits>.zr-tmp`: random enough that two writers never meet.
std::string FreshTemporaryName() {
  thread_local std::mt19937_64 generator([] {
    std::random_device device;
    return (static_cast<std::uint64_t>(device()) << 32) ^ device() ^ static_cast<std::uint64_t>(getpid());
  }());
  char name[32];
  std::snprintf(name, sizeof name, ".%016llx.zr-tmp", static_cast<unsigned long long>(generator()));
  return name;
}

// Whether `name` in `folder` is still the file open as `fd`.
bool NameIsFile(int folder, const std::string& name, int fd) {
  struct stat by_name {};
  struct stat by_fd {};
  return fstatat(folder, name.c_str(), &by_name, AT_SYMLINK_NOFOLLOW) == 0 && fstat(fd, &by_fd) == 0 &&
         by_name.st_dev == by_fd.st_dev && by_name.st_ino == by_fd.st_ino;
}

// Creates `.<random>.zr-tmp` exclusively and locks it. A stale-temporary
// sweep in another process may lock and remove the name between the create
// and the lock; then the name no longer leads here and another is tried.
int CreateNamedTemporary(int folder, std::string& name) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    name = FreshTemporaryName();
    const int fd = OpenAt(folder, name, O_WRONLY | O_CREAT | O_EXCL, 0666);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return -1;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) == 0 && NameIsFile(folder, name, fd)) return fd;
    close(fd);
  }
  errno = EEXIST;
  return -1;
}

// Gives the unnamed file `fd` the name `name` in `folder`. The /proc form
// needs no privilege; AT_EMPTY_PATH serves where /proc is not mounted.
bool LinkUnnamed(int fd, int folder, const std::string& name) {
  const std::string proc = "/proc/self/fd/" + std::to_string(fd);
  if (linkat(AT_FDCWD, proc.c_str(), folder, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
  if (errno != ENOENT) return false;
  return linkat(fd, "", folder, name.c_str(), AT_EMPTY_PATH) == 0;
}

}  // namespace

void OutputFile::Close() noexcept {
  if (descriptor_ >= 0) close(static_cast<int>(descriptor_));
  descriptor_ = -1;
}

bool OutputFile::Write(const void* data, std::size_t size, int& error_number) {
  if (Injected(WriteStep::kWrite, name_, error_number)) return false;
  const auto* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t written = write(static_cast<int>(descriptor_), bytes, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      error_number = errno;
      return false;
    }
    bytes += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

bool OutputFile::Sync(int& error_number) {
  if (Injected(WriteStep::kSync, name_, error_number)) return false;
  if (fsync(static_cast<int>(descriptor_)) != 0) {
    error_number = errno;
    return false;
  }
  return true;
}

bool OutputFile::Seek(std::int64_t offset, int whence, std::int64_t& position, int& error_number) {
  const off_t at = lseek(static_cast<int>(descriptor_), static_cast<off_t>(offset), whence);
  if (at < 0) {
    error_number = errno;
    return false;
  }
  position = static_cast<std::int64_t>(at);
  return true;
}

void Folder::Close() noexcept {
  if (descriptor_ >= 0) close(static_cast<int>(descriptor_));
  descriptor_ = -1;
}

bool Folder::Open(const std::string& path, int& error_number) {
  if (!IsUsablePath(path, error_number)) return false;
  // O_RDONLY rather than O_PATH: the folder is listed and fsynced through it.
  const int fd = OpenPath(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    error_number = errno;
    return false;
  }
  *this = Folder();
  descriptor_ = fd;
  path_ = path;
  return true;
}

bool Folder::Duplicate(Folder& copy, int& error_number) const {
  const int fd = OpenAt(static_cast<int>(descriptor_), ".", O_RDONLY | O_DIRECTORY);
  if (fd < 0) {
    error_number = errno;
    return false;
  }
  copy = Folder();
  copy.descriptor_ = fd;
  copy.path_ = path_;
  return true;
}

bool Folder::OpenChild(std::string_view name, Folder& child, int& error_number) const {
  if (!IsFolderName(name, error_number)) return false;
  // The name itself first (O_PATH with O_NOFOLLOW opens a link as the link),
  // then the folder it is through that descriptor: what is judged is what is
  // opened, even if the name is swapped in between. O_DIRECTORY alone would
  // answer ENOTDIR for a link.
  const int at = OpenAt(static_cast<int>(descriptor_), std::string(name), O_PATH | O_NOFOLLOW);
  if (at < 0) {
    error_number = errno;
    return false;
  }
  struct stat info {};
  int fd = -1;
  if (fstat(at, &info) != 0) {
    error_number = errno;
  } else if (S_ISLNK(info.st_mode)) {
    error_number = ELOOP;
  } else if (!S_ISDIR(info.st_mode)) {
    error_number = ENOTDIR;
  } else if ((fd = OpenAt(at, ".", O_RDONLY | O_DIRECTORY)) < 0) {
    error_number = errno;
  }
  close(at);
  if (fd < 0) return false;
  child = Folder();
  child.descriptor_ = fd;
  child.path_ = Joined(path_, name);
  return true;
}

bool Folder::MakeChild(std::string_view name, unsigned mode, int& error_number) const {
  if (!IsFolderName(name, error_number)) return false;
  if (Injected(WriteStep::kCreate, name, error_number)) return false;
  if (mkdirat(static_cast<int>(descriptor_), std::string(name).c_str(), static_cast<mode_t>(mode)) != 0) {
    error_number = errno;
    return false;
  }
  return true;
}

EntryStatus Folder::Status(std::string_view name) const {
  EntryStatus status;
  if (!IsFolderName(name, status.error_number)) return status;
  struct stat info {};
  if (fstatat(static_cast<int>(descriptor_), std::string(name).c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    status.error_number = errno;
    return status;
  }
  status.link = S_ISLNK(info.st_mode);
  status.type = TypeOfMode(info.st_mode);
  if (status.type == ObjectType::kFile) {
    status.size = static_cast<std::int64_t>(info.st_size);
    status.read_only = (info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
  }
  return status;
}

bool Folder::List(std::vector<DirectoryEntry>& entries, int& error_number) const {
  // A descriptor of its own: a listing moves the position it reads from.
  return ListOpenFolder(OpenAt(static_cast<int>(descriptor_), ".", O_RDONLY | O_DIRECTORY), false, entries,
                        error_number);
}

bool Folder::OpenRead(std::string_view name, File& file, FileStatus& status, int& error_number) const {
  if (!IsFolderName(name, error_number)) return false;
  const int fd = OpenAt(static_cast<int>(descriptor_), std::string(name), O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) {
    error_number = errno;
    return false;
  }
  struct stat info {};
  if (fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
    error_number = S_ISDIR(info.st_mode) ? EISDIR : errno;
    close(fd);
    return false;
  }
  file = File();
  file.descriptor_ = fd;
  status.type = TypeOfMode(info.st_mode);
  status.size = static_cast<std::int64_t>(info.st_size);
  status.error_number = 0;
  return true;
}

namespace {

// A file opened for writing under `folder` with `flags`, as an OutputFile.
bool OpenOutput(int folder, std::string_view name, int flags, OutputFile& file, int& error_number, int& fd) {
  if (!IsFolderName(name, error_number)) return false;
  if (Injected(WriteStep::kCreate, name, error_number)) return false;
  fd = OpenAt(folder, std::string(name), flags | O_NOFOLLOW, 0666);
  if (fd < 0) {
    error_number = errno;
    return false;
  }
  file = OutputFile();
  return true;
}

}  // namespace

bool Folder::OpenAppend(std::string_view name, OutputFile& file, int& error_number) const {
  int fd = -1;
  // Without O_NONBLOCK a FIFO planted under the name would hold the open
  // until some process reads it; only a regular file is appended to.
  if (!OpenOutput(static_cast<int>(descriptor_), name, O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK, file,
                  error_number, fd)) {
    if (error_number == ENXIO) error_number = EINVAL;  // a FIFO no one reads, or a device not there
    return false;
  }
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || fcntl(fd, F_SETFL, O_APPEND) != 0) {
    error_number = info.st_mode != 0 && !S_ISREG(info.st_mode) ? EINVAL : errno;
    close(fd);
    return false;
  }
  file.descriptor_ = fd;
  file.name_ = name;
  return true;
}

bool Folder::CreateExclusive(std::string_view name, OutputFile& file, int& error_number) const {
  int fd = -1;
  if (!OpenOutput(static_cast<int>(descriptor_), name, O_WRONLY | O_CREAT | O_EXCL, file, error_number, fd)) {
    return false;
  }
  file.descriptor_ = fd;
  file.name_ = name;
  return true;
}

bool Folder::CreateTemporary(TemporaryFile& temporary, int& error_number) const {
  const int folder = static_cast<int>(descriptor_);
  std::string name;
  const bool unnamed = InjectedWriteError(WriteStep::kCreate, "") == 0;
  int fd = unnamed ? OpenAt(folder, ".", O_TMPFILE | O_WRONLY, 0666) : -1;
  if (fd < 0 && Injected(WriteStep::kCreate, ".zr-tmp", error_number)) return false;
  if (fd >= 0) {
    // Locked before it has a name, so no sweep ever sees it unheld.
    if (flock(fd, LOCK_EX) != 0) {
      error_number = errno;
      close(fd);
      return false;
    }
  } else if ((fd = CreateNamedTemporary(folder, name)) < 0) {
    // The file system has no unnamed files, and no named one could be made.
    error_number = errno;
    return false;
  }
  temporary.file = OutputFile();
  temporary.file.descriptor_ = fd;
  temporary.file.name_ = name.empty() ? std::string(".zr-tmp") : name;
  temporary.name = name;
  return true;
}

bool Folder::Commit(TemporaryFile& temporary, std::string_view name, int& error_number) const {
  if (!IsFolderName(name, error_number)) return false;
  if (!temporary.file.is_open()) {
    error_number = EBADF;
    return false;
  }
  if (Injected(WriteStep::kRename, name, error_number)) return false;
  const int folder = static_cast<int>(descriptor_);
  const int fd = static_cast<int>(temporary.file.descriptor_);
  if (temporary.name.empty()) {
    // rename(2) is the one step that replaces a name whole; linkat only makes
    // new ones. So the unnamed file takes a temporary name first.
    std::string named;
    for (int attempt = 0; attempt < 100 && named.empty(); ++attempt) {
      named = FreshTemporaryName();
      if (LinkUnnamed(fd, folder, named)) break;
      named.clear();
      if (errno != EEXIST) {
        error_number = errno;
        return false;
      }
    }
    if (named.empty()) {
      error_number = EEXIST;
      return false;
    }
    temporary.name = std::move(named);
  }
  if (renameat(folder, temporary.name.c_str(), folder, std::string(name).c_str()) != 0) {
    error_number = errno;
    return false;
  }
  temporary.file.Close();
  temporary.name.clear();
  return true;
}

void Folder::Discard(TemporaryFile& temporary) const noexcept {
  // Removed while still locked, so no sweep meets a half-removed file.
  if (!temporary.name.empty() && descriptor_ >= 0) unlinkat(static_cast<int>(descriptor_), temporary.name.c_str(), 0);
  temporary.file.Close();
  temporary.name.clear();
}

void Folder::RemoveStaleTemporaries() const {
  std::vector<DirectoryEntry> entries;
  int ignored = 0;
  if (!List(entries, ignored)) return;
  const int folder = static_cast<int>(descriptor_);
  for (const DirectoryEntry& entry : entries) {
    if (entry.type != ObjectType::kFile || !IsTemporaryName(entry.name)) continue;
    const int fd = OpenAt(folder, entry.name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) continue;
    // Held means a writer is at work on it; the lock also keeps two sweeps apart.
    if (flock(fd, LOCK_EX | LOCK_NB) == 0 && NameIsFile(folder, entry.name, fd)) {
      unlinkat(folder, entry.name.c_str(), 0);
    }
    close(fd);
  }
}

bool Folder::Rename(std::string_view from, const Folder& to_folder, std::string_view to, int& error_number) const {
  if (!IsFolderName(from, error_number) || !IsFolderName(to, error_number)) return false;
  if (Injected(WriteStep::kRename, to, error_number)) return false;
  if (renameat(static_cast<int>(descriptor_), std::string(from).c_str(), static_cast<int>(to_folder.descriptor_),
               std::string(to).c_str()) != 0) {
    error_number = errno;
    return false;
  }
  return true;
}

bool Folder::Remove(std::string_view name, int& error_number) const {
  if (!IsFolderName(name, error_number)) return false;
  if (Injected(WriteStep::kRemove, name, error_number)) return false;
  const std::string leaf(name);
  const int folder = static_cast<int>(descriptor_);
  if (unlinkat(folder, leaf.c_str(), 0) == 0) return true;
  if (errno == EISDIR && unlinkat(folder, leaf.c_str(), AT_REMOVEDIR) == 0) return true;
  // A folder that is not empty reads as ENOTEMPTY or EEXIST; say the first.
  error_number = errno == EEXIST ? ENOTEMPTY : errno;
  return false;
}

bool Folder::Sync(int& error_number) const {
  if (Injected(WriteStep::kFolderSync, path_, error_number)) return false;
  if (fsync(static_cast<int>(descriptor_)) != 0) {
    error_number = errno;
    return false;
  }
  return true;
}

bool CreateFolderPath(const std::string& path, unsigned mode, int& error_number) {
  if (!IsUsablePath(path, error_number)) return false;
  struct stat info {};
  if (StatPath(path, info) == 0) {
    if (S_ISDIR(info.st_mode)) return true;
    error_number = ENOTDIR;
    return false;
  }
  // Each prefix in turn, from the top: the parents may be links.
  std::size_t end = path.find('/', 1);
  for (;;) {
    const std::string prefix = path.substr(0, end);
    if (!prefix.empty() && mkdir(prefix.c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST) {
      error_number = errno;
      return false;
    }
    if (end == std::string::npos) break;
    end = path.find('/', end + 1);
  }
  if (StatPath(path, info) != 0) {
    error_number = errno;
    return false;
  }
  if (!S_ISDIR(info.st_mode)) {
    error_number = ENOTDIR;
    return false;
  }
  return true;
}

std::string UserDataFolder() {
  const char* data_home = std::getenv("XDG_DATA_HOME");
  if (data_home != nullptr && data_home[0] == '/') return data_home;
  std::string home;
  // A relative HOME would put the saves wherever the game was started from.
  if (const char* variable = std::getenv("HOME"); variable != nullptr && variable[0] == '/') {
    home = variable;
  } else {
    std::vector<char> buffer(1024);
    passwd entry {};
    passwd* found = nullptr;
    int result;
    while ((result = getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found)) == ERANGE &&
           buffer.size() < kMaxPathBuffer) {
      buffer.resize(buffer.size() * 2);
    }
    if (result != 0 || found == nullptr || found->pw_dir == nullptr || found->pw_dir[0] == '\0') return std::string();
    home = found->pw_dir;
  }
  while (home.size() > 1 && home.back() == '/') home.pop_back();
  return (home == "/" ? std::string() : home) + "/.local/share";
}

unsigned UsableProcessorCount() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  const int count = CPU_COUNT(&set);
  return count > 0 ? static_cast<unsigned>(count) : 1;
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
