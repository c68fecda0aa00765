// Text paths as std::filesystem paths and back. In a file of their own so
// that only programs that use std::filesystem (zr-pack, the tests) link it.
#include "foundation/platform.h"

namespace zr::platform {

#ifdef _WIN32
// mingw's narrow constructor reads the ANSI code page; paths here are UTF-8.
std::filesystem::path FileSystemPath(const std::string& path) {
  return std::filesystem::path(std::u8string(path.begin(), path.end()));
}

std::string PathText(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}
#else
std::filesystem::path FileSystemPath(const std::string& path) { return std::filesystem::path(path); }
std::string PathText(const std::filesystem::path& path) { return path.string(); }
#endif

}  // namespace zr::platform
