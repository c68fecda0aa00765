// The operating-system calls of the POSIX build. Every path is checked to be
// UTF-8 before it reaches the system, so that a path the other platform's
// wide-character conversion would refuse fails here too.
#include "foundation/platform.h"

#include <cerrno>
#include <dlfcn.h>
#include <cstring>
#include <string>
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

// A path the system may see: valid UTF-8 and no NUL byte that would cut the
// text short and name another file.
bool IsUsablePath(const std::string& path, int& error_number) {
  if (path.find('\0') != std::string::npos) {
    error_number = ENOENT;
    return false;
  }
  if (!IsValidUtf8(path)) {
    error_number = EILSEQ;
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

std::string ExecutablePath() {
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

FileStatus QueryFileStatus(const std::string& path) {
  FileStatus status;
  int ignored = 0;
  if (!IsUsablePath(path, ignored)) return status;
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) return status;
  if (S_ISREG(info.st_mode)) {
    status.type = ObjectType::kFile;
  } else if (S_ISDIR(info.st_mode)) {
    status.type = ObjectType::kDirectory;
  } else {
    status.type = ObjectType::kOther;
  }
  status.size = static_cast<std::int64_t>(info.st_size);
  return status;
}

std::FILE* OpenStream(const std::string& path, const char* mode, int& error_number) {
  if (!IsUsablePath(path, error_number)) return nullptr;
  // "e" keeps the descriptor out of any child process a script may start.
  const std::string mode_cloexec = std::string(mode) + "e";
  std::FILE* file = std::fopen(path.c_str(), mode_cloexec.c_str());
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

bool SeekStream(std::FILE* file, std::int64_t offset, int whence) {
  return fseeko(file, static_cast<off_t>(offset), whence) == 0;
}

std::int64_t TellStream(std::FILE* file) { return static_cast<std::int64_t>(ftello(file)); }

std::size_t ReadAt(std::FILE* file, std::int64_t offset, void* buffer, std::size_t count) {
  const int fd = fileno(file);
  if (fd < 0 || offset < 0) return 0;
  auto* out = static_cast<unsigned char*>(buffer);
  std::size_t done = 0;
  while (done < count) {
    const ssize_t n = pread(fd, out + done, count - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

void* LoadSharedLibrary(const char* name, std::string& error) {
  void* library = dlopen(name, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char* text = dlerror();
    error = text != nullptr ? text : "cannot load library";
  }
  return library;
}

void* FindSymbol(void* library, const char* symbol) { return dlsym(library, symbol); }

std::string ErrorText(int error_number) {
  char buffer[256] = {};
  const char* text = PickErrorText(strerror_r(error_number, buffer, sizeof buffer), buffer);
  if (text == nullptr) return "unknown error " + std::to_string(error_number);
  return std::string(text);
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

// A Linux program has nowhere else to show a failure line.
bool FailureNeedsDialog() { return false; }
void ShowFailureDialog(const std::string& /*title*/, const std::string& /*text*/) {}

}  // namespace zr::platform
