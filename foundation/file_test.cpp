// Tests of the file layer: path queries, and files opened by their path.
#include "foundation/file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "foundation/platform.h"
#include "tests/support/deep_tree.h"
#include "tests/support/temp_dir.h"

namespace zr {
namespace {

using zr::testing::TempDir;

TEST(PathQueries, FileDirectoryAndMissing) {
  TempDir dir;
  const std::string file = dir.WriteFile("f.bin", "12345");
  const std::string empty = dir.WriteFile("empty", "");
  const std::string sub = dir.MakeDir("sub");
  const bool links = zr::testing::TryCreateSymlink(file, dir.Join("link")) &&
                     zr::testing::TryCreateSymlink(dir.Join("nowhere"), dir.Join("dangling"));
  struct Case {
    std::string path;
    bool exists, directory, regular;
    std::int64_t size;
  };
  std::vector<Case> cases = {
      {file, true, false, true, 5},
      {empty, true, false, true, 0},
      {sub, true, true, false, -1},  // a directory's size is whatever the system says
      {dir.Join("missing"), false, false, false, 0},
      {dir.Join("f.bin/x"), false, false, false, 0},
      {"", false, false, false, 0},
  };
  if (links) {
    cases.push_back({dir.Join("link"), true, false, true, 5});
    cases.push_back({dir.Join("dangling"), false, false, false, 0});
  }
  for (const Case& c : cases) {
    const char* p = c.path.c_str();
    EXPECT_EQ(FileExists(p), c.exists) << c.path;
    EXPECT_EQ(IsDirectory(p), c.directory) << c.path;
    EXPECT_EQ(IsFile(p), c.regular) << c.path;
    const FileInfo info = GetFileInfo(p);
    EXPECT_EQ(info.is_file, c.regular) << c.path;
    if (c.size >= 0) {
      EXPECT_EQ(info.size, c.size) << c.path;
    }
  }
  EXPECT_FALSE(FileExists(nullptr));
}

// A name that is not UTF-8: on Linux an ordinary file (a path is bytes); the
// Windows build converts names to UTF-16 and fails such a one like a missing file.
TEST(PathQueries, NamesThatAreNotUtf8) {
  TempDir dir;
#ifdef _WIN32
  // No file can be made under these bytes there: the system's names are UTF-16.
  const std::string bad = dir.Join("bad\xFF.txt");
  EXPECT_FALSE(FileExists(bad.c_str()));
  EXPECT_FALSE(IsFile(bad.c_str()));
  EXPECT_EQ(GetFileInfo(bad.c_str()).size, 0);
#else
  const std::string bad = dir.WriteFile("bad\xFF.txt", "x");
  ASSERT_TRUE(std::filesystem::exists(bad));
  EXPECT_TRUE(FileExists(bad.c_str()));
  EXPECT_TRUE(IsFile(bad.c_str()));
  EXPECT_EQ(GetFileInfo(bad.c_str()).size, 1);
  platform::File opened;
  int error_number = 0;
  ASSERT_TRUE(opened.Open(bad, error_number));
  char byte = 0;
  EXPECT_EQ(opened.ReadAt(0, &byte, 1, error_number), 1u);
  EXPECT_EQ(byte, 'x');
#endif

  const std::string good = dir.WriteFile("caf\xC3\xA9.txt", "xyz");
  EXPECT_EQ(GetFileInfo(good.c_str()).size, 3);
  platform::File file;
  int open_error = 0;
  EXPECT_TRUE(file.Open(good, open_error));
}

TEST(PathQueries, SizesBeyondFourGiB) {
  TempDir dir;
  const std::string path = dir.WriteFile("sparse", "head");
  const std::int64_t size = (std::int64_t{5} << 30) + 3;
  std::error_code error;
  std::filesystem::resize_file(path, static_cast<std::uintmax_t>(size), error);
  if (error) GTEST_SKIP() << "the file system refused a sparse 5 GiB file: " << error.message();

  EXPECT_EQ(GetFileInfo(path.c_str()).size, size);
  platform::File file;
  platform::FileStatus status;
  int error_number = 0;
  ASSERT_TRUE(file.Open(path, error_number, status)) << error_number;
  EXPECT_EQ(status.type, platform::ObjectType::kFile);
  EXPECT_EQ(status.size, size);
  char tail[4] = {1, 1, 1, 1};
  EXPECT_EQ(file.ReadAt(size - 2, tail, sizeof tail, error_number), 2u);
  EXPECT_EQ(error_number, 0);
  EXPECT_EQ(tail[0], 0);
  EXPECT_EQ(tail[1], 0);
  EXPECT_EQ(file.ReadAt(0, tail, 4, error_number), 4u);
  EXPECT_EQ(std::string(tail, 4), "head");
}

// Folders kDeepTreeDepth deep: every query, open and listing reaches them, although
// no single path to them fits the system's limit.
TEST(LongPaths, DeepFilesAreQueriedOpenedAndListed) {
  TempDir dir;
  const std::string deep =
      zr::testing::MakeDeepTree(dir.path(), "d", zr::testing::kDeepTreeDepth, "x.txt", "deep");
  struct Cleanup {
    const std::string& root;
    ~Cleanup() { zr::testing::RemoveDeepTree(root, "d", zr::testing::kDeepTreeDepth); }
  } cleanup{dir.path()};
  ASSERT_GT(deep.size(), zr::testing::kSystemPathLimit);
  const std::string file = deep + "/x.txt";
  EXPECT_TRUE(IsDirectory(deep.c_str()));
  EXPECT_TRUE(IsFile(file.c_str()));
  EXPECT_EQ(GetFileInfo(file.c_str()).size, 4);

  platform::File opened;
  platform::FileStatus status;
  int error_number = 0;
  ASSERT_TRUE(opened.Open(file, error_number, status)) << platform::ErrorText(error_number);
  EXPECT_EQ(status.size, 4);
  char bytes[4] = {};
  EXPECT_EQ(opened.ReadAt(0, bytes, sizeof bytes, error_number), 4u);
  EXPECT_EQ(std::string(bytes, 4), "deep");

  std::vector<platform::DirectoryEntry> entries;
  ASSERT_TRUE(platform::ListDirectory(deep, entries, error_number)) << platform::ErrorText(error_number);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, "x.txt");
  EXPECT_EQ(entries[0].type, platform::ObjectType::kFile);

  // What is not there is still told apart from what cannot be reached.
  const platform::FileStatus missing = platform::QueryFileStatus(deep + "/y.txt");
  EXPECT_EQ(missing.type, platform::ObjectType::kMissing);
  EXPECT_EQ(missing.error_number, ENOENT);
  EXPECT_FALSE(opened.Open(deep + "/y.txt", error_number));
  EXPECT_EQ(error_number, ENOENT);
#if defined(_WIN32)
  const int under_a_file = ENOENT;  // Windows answers "path not found"
#else
  const int under_a_file = ENOTDIR;
#endif
  EXPECT_EQ(platform::QueryFileStatus(file + "/z").error_number, under_a_file);
}

}  // namespace
}  // namespace zr
