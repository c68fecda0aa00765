// A temporary directory for one test, removed with everything in it.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>

namespace zr::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // Absolute path, slashes only, no trailing slash.
  const std::string& path() const { return path_; }
  // path() + "/" + relative.
  std::string Join(const std::string& relative) const;
  // Writes `bytes` to `relative`, creating parent folders. Returns the full path.
  std::string WriteFile(const std::string& relative, const std::string& bytes) const;
  // Creates `relative` and its parents. Returns the full path.
  std::string MakeDir(const std::string& relative) const;

 private:
  std::string path_;
};

// A path from UTF-8 text. std::filesystem::path(std::string) takes the ANSI
// code page on Windows, so names outside it would change.
std::filesystem::path FsPath(const std::string& utf8);

// Makes a symbolic link at `link` to `target`; false where links cannot be
// made (Windows without the privilege, wine), so the caller skips its cases.
bool TryCreateSymlink(const std::string& target, const std::string& link);
// Makes a named pipe; false where there are none (Windows).
bool TryCreateFifo(const std::string& path);
// Puts a file holding `bytes` in place of `path` in one step, as a program
// replacing a file does: written beside it, then renamed over it.
void ReplaceByRename(const std::string& path, const std::string& bytes);

// fopen of a UTF-8 path, on Windows too.
std::FILE* OpenFileUtf8(const std::string& path, const char* mode);

// The whole content of a file; "" when it cannot be read.
std::string ReadFileBytes(const std::string& path);

}  // namespace zr::testing
