// Temporary directories for tests.
#include "tests/support/temp_dir.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/stat.h>
#endif

namespace zr::testing {

namespace {

#if defined(_WIN32)
// Windows has no mkdtemp; a random name that create_directory made is ours.
std::string MakeUniqueDirectory() {
  std::random_device seed;
  std::mt19937_64 random(seed());
  const std::filesystem::path base = std::filesystem::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::filesystem::path candidate = base / ("zr-test-" + std::to_string(random() % 100000000));
    // Returns false when the folder already exists, so a name in use leads to another attempt;
    // other errors throw.
    if (std::filesystem::create_directory(candidate)) {
      // The normal form the code under test produces: slashes, lower-case drive.
      std::u8string text = candidate.generic_u8string();
      std::string path(text.begin(), text.end());
      // Turns "C:/x" into "c:/x".
      if (path.size() > 2 && path[1] == ':' && path[0] >= 'A' && path[0] <= 'Z') path[0] += 'a' - 'A';
      return path;
    }
  }
  throw std::runtime_error("cannot make a temporary directory");
}
#else
std::string MakeUniqueDirectory() {
  std::string pattern = (std::filesystem::temp_directory_path() / "zr-test-XXXXXX").string();
  // mkdtemp writes the chosen name over the six X characters, so it needs a writable buffer ending
  // in NUL.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (mkdtemp(buffer.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return buffer.data();
}
#endif

}  // namespace

// Going through char8_t makes the path read the bytes as UTF-8. On Windows a plain std::string
// would be read in the active code page.
std::filesystem::path FsPath(const std::string& utf8) { return std::filesystem::path(std::u8string(utf8.begin(), utf8.end())); }

// Returns false instead of throwing, for instance on Windows when the account may not create
// links.
bool TryCreateSymlink(const std::string& target, const std::string& link) {
  std::error_code error;
  std::filesystem::create_symlink(FsPath(target), FsPath(link), error);
  return !error;
}

bool TryCreateFifo(const std::string& path) {
#if defined(_WIN32)
  (void)path;
  return false;
#else
  return mkfifo(path.c_str(), 0600) == 0;
#endif
}

// Writes the new bytes to a second file and gives it the old name, so a reader with the old file
// open keeps the old contents. The second file sits in the same folder, which keeps the rename
// within one file system.
void ReplaceByRename(const std::string& path, const std::string& bytes) {
  const std::string fresh = path + ".replacement";
  std::ofstream out(FsPath(fresh), std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes the stream, so the check below also catches errors that appear only then.
  out.close();
  if (!out) throw std::runtime_error("cannot write " + fresh);
#if defined(_WIN32)
  // An open file cannot be replaced, only renamed: moved aside, then deleted
  // (which completes when its last handle closes), as Windows programs do.
  const std::wstring target = FsPath(path).wstring();
  const std::wstring aside = FsPath(path + ".replaced").wstring();
  // The order matters: the old file leaves its name, the new one takes it, and only then is the
  // old one deleted. The first failure stops the rest.
  if (!MoveFileExW(target.c_str(), aside.c_str(), MOVEFILE_REPLACE_EXISTING) ||
      !MoveFileExW(FsPath(fresh).c_str(), target.c_str(), 0) || !DeleteFileW(aside.c_str())) {
    throw std::runtime_error("cannot replace " + path + " (error " + std::to_string(GetLastError()) + ")");
  }
#else
  std::filesystem::rename(FsPath(fresh), FsPath(path));
#endif
}

std::FILE* OpenFileUtf8(const std::string& path, const char* mode) {
#if defined(_WIN32)
  const std::string mode_text(mode);
  // Widening character by character is enough because fopen modes are plain ASCII.
  return _wfopen(FsPath(path).c_str(), std::wstring(mode_text.begin(), mode_text.end()).c_str());
#else
  return std::fopen(path.c_str(), mode);
#endif
}

TempDir::TempDir() : path_(MakeUniqueDirectory()) {}

TempDir::~TempDir() {
  // With an error code remove_all reports failure without throwing, which a destructor must not
  // do; what cannot be removed stays behind.
  std::error_code ignored;
  std::filesystem::remove_all(FsPath(path_), ignored);
}

std::string TempDir::Join(const std::string& relative) const { return path_ + "/" + relative; }

std::string TempDir::WriteFile(const std::string& relative, const std::string& bytes) const {
  std::string full = Join(relative);
  // Makes missing parent folders, so "a/b/c.lua" works in a fresh directory; existing ones are
  // left alone.
  std::filesystem::create_directories(FsPath(full).parent_path());
  std::ofstream out(FsPath(full), std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + full);
  return full;
}

std::string TempDir::MakeDir(const std::string& relative) const {
  std::string full = Join(relative);
  std::filesystem::create_directories(FsPath(full));
  return full;
}

std::string ReadFileBytes(const std::string& path) {
  std::ifstream in(FsPath(path), std::ios::binary);
  // Stream-buffer iterators copy every byte, whitespace included. A file that cannot be opened
  // gives "", just like an empty one.
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace zr::testing
