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

// fopen of a UTF-8 path, on Windows too.
std::FILE* OpenFileUtf8(const std::string& path, const char* mode);

// The whole content of a file; "" when it cannot be read.
std::string ReadFileBytes(const std::string& path);

}  // namespace zr::testing
