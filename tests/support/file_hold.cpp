// Holding files and asking about the user, for the save folder's tests.
#include "tests/support/file_hold.h"

#include <cstdlib>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <pwd.h>
#include <stdio.h>
#include <sys/file.h>
#include <unistd.h>
#endif

namespace zr::testing {

#if defined(_WIN32)
// Lets tests keep a file held, swap two paths, ask about the current user and change an
// environment variable for a while, with one half for Windows and one for POSIX. HeldFile and
// ScopedVariable act in their constructors and undo it in their destructors, so the object's scope
// sets how long the effect lasts. A hold that fails leaves handle_ unset, which held() lets the
// destructor check.
HeldFile::HeldFile(const std::string& path) {
  std::wstring wide(path.size() + 1, L'\0');
  // The count includes the terminator: "ab" gives 3, cut to 2 below. A failed conversion gives 0,
  // hence the check for empty.
  wide.resize(static_cast<std::size_t>(
      MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, wide.data(), static_cast<int>(wide.size()))));
  if (!wide.empty()) wide.pop_back();  // the terminator
  HANDLE handle = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, 0, nullptr);
  if (handle != INVALID_HANDLE_VALUE) handle_ = reinterpret_cast<long long>(handle);
}

HeldFile::~HeldFile() {
  if (held()) CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

bool ExchangePaths(const std::string&, const std::string&) { return false; }

bool RunningAsRoot() { return false; }
std::string PasswordHome() { return std::string(); }

ScopedVariable::ScopedVariable(const char* name, const char* value) : name_(name) {
  if (const char* old = std::getenv(name)) {
    had_ = true;
    old_ = old;
  }
  // An empty value removes the variable on Windows, so null and "" do the same here.
  _putenv_s(name, value != nullptr ? value : "");
}

ScopedVariable::~ScopedVariable() { _putenv_s(name_.c_str(), had_ ? old_.c_str() : ""); }
#else
HeldFile::HeldFile(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  // Waits while another holder has the lock. The lock is advisory: it stops only those who also
  // call flock.
  if (flock(fd, LOCK_EX) != 0) {
    close(fd);
    return;
  }
  handle_ = fd;
}

HeldFile::~HeldFile() {
  if (held()) close(static_cast<int>(handle_));
}

// Both paths must exist; they trade places in one atomic step.
bool ExchangePaths(const std::string& a, const std::string& b) {
  return renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0;
}

bool RunningAsRoot() { return geteuid() == 0; }

std::string PasswordHome() {
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  // A user without an entry gives 0 with a null `found`. The strings lie in `buffer`, so the
  // result is copied out.
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) return std::string();
  return found->pw_dir != nullptr ? std::string(found->pw_dir) : std::string();
}

ScopedVariable::ScopedVariable(const char* name, const char* value) : name_(name) {
  if (const char* old = std::getenv(name)) {
    had_ = true;
    old_ = old;
  }
  if (value == nullptr) unsetenv(name);
  else setenv(name, value, 1);
}

ScopedVariable::~ScopedVariable() {
  if (had_) setenv(name_.c_str(), old_.c_str(), 1);
  else unsetenv(name_.c_str());
}
#endif

}  // namespace zr::testing
