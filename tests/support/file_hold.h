// What another process does to a file or to the process's rights, for the
// tests of the save folder: hold a file as a writer at work holds it, and
// ask who the tests run as.
#pragma once

#include <string>

namespace zr::testing {

// Holds `path` open as a writer still at work holds its temporary: an
// exclusive flock on Linux, no delete sharing on Windows. Released by the
// destructor.
class HeldFile final {
 public:
  explicit HeldFile(const std::string& path);
  ~HeldFile();
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;
  bool held() const { return handle_ != -1; }

 private:
  long long handle_ = -1;
};

// Swaps the names `a` and `b` in one step (renameat2's RENAME_EXCHANGE), so
// neither name is ever missing; false where that cannot be done.
bool ExchangePaths(const std::string& a, const std::string& b);

// Whether the tests run with the privilege to write anywhere (root).
bool RunningAsRoot();

// The home folder of the user's password entry; "" where there is none.
std::string PasswordHome();

// Sets an environment variable for one scope; nullptr unsets it.
class ScopedVariable final {
 public:
  ScopedVariable(const char* name, const char* value);
  ~ScopedVariable();
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  std::string name_;
  bool had_ = false;
  std::string old_;
};

}  // namespace zr::testing
