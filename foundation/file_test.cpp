// Tests of the file layer: path queries, handle life cycle, reads and seeks.
#include "foundation/file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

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
  EXPECT_EQ(OpenFile(nullptr), InvalidHandle);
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
  EXPECT_EQ(OpenFile(bad.c_str()), InvalidHandle);
#else
  const std::string bad = dir.WriteFile("bad\xFF.txt", "x");
  ASSERT_TRUE(std::filesystem::exists(bad));
  EXPECT_TRUE(FileExists(bad.c_str()));
  EXPECT_TRUE(IsFile(bad.c_str()));
  EXPECT_EQ(GetFileInfo(bad.c_str()).size, 1);
  const Handle opened = OpenFile(bad.c_str());
  ASSERT_NE(opened, InvalidHandle);
  char byte = 0;
  EXPECT_EQ(ReadFromFile(opened, &byte, 1), 1u);
  EXPECT_EQ(byte, 'x');
  EXPECT_TRUE(CloseFile(opened));
#endif

  const std::string good = dir.WriteFile("caf\xC3\xA9.txt", "xyz");
  EXPECT_EQ(GetFileInfo(good.c_str()).size, 3);
  const Handle h = OpenFile(good.c_str());
  EXPECT_NE(h, InvalidHandle);
  EXPECT_TRUE(CloseFile(h));
}

// Every handle operation gives its invalid-handle result.
void ExpectInvalid(Handle h) {
  char buffer[4] = {};
  EXPECT_FALSE(IsFileValid(h));
  EXPECT_EQ(ReadFromFile(h, buffer, sizeof buffer), 0u);
  EXPECT_FALSE(SeekFile(h, 0, 0));
  EXPECT_EQ(TellFile(h), 0);
  EXPECT_EQ(GetFileSize(h), 0);
  EXPECT_TRUE(IsFileEOF(h));
  EXPECT_FALSE(CloseFile(h));
}

TEST(FileHandles, MissingPathsAndDirectoriesDoNotOpen) {
  TempDir dir;
  EXPECT_EQ(OpenFile(dir.Join("missing").c_str()), InvalidHandle);
  EXPECT_EQ(OpenFile(dir.MakeDir("sub").c_str()), InvalidHandle);
  ExpectInvalid(InvalidHandle);
  ExpectInvalid(0xFFFFFFFEu);  // slot index far beyond the table
}

TEST(FileHandles, CloseEndsTheHandleEvenAfterSlotReuse) {
  TempDir dir;
  const std::string a = dir.WriteFile("a", "AAAA");
  const std::string b = dir.WriteFile("b", "BB");
  const Handle first = OpenFile(a.c_str());
  ASSERT_NE(first, InvalidHandle);
  EXPECT_TRUE(IsFileValid(first));
  EXPECT_TRUE(CloseFile(first));
  EXPECT_FALSE(CloseFile(first));

  // The slot just freed is the next one used, under a new generation.
  const Handle second = OpenFile(b.c_str());
  ASSERT_NE(second, InvalidHandle);
  EXPECT_EQ(second & 0xFFFFFFFFu, first & 0xFFFFFFFFu);
  EXPECT_NE(second, first);
  ExpectInvalid(first);
  EXPECT_TRUE(IsFileValid(second));
  EXPECT_EQ(GetFileSize(second), 2);
  EXPECT_TRUE(CloseFile(second));
}

TEST(FileHandles, ShortReadThenEndOfFile) {
  TempDir dir;
  const Handle h = OpenFile(dir.WriteFile("three", "abc").c_str());
  ASSERT_NE(h, InvalidHandle);
  char buffer[8] = {};
  EXPECT_FALSE(IsFileEOF(h));
  EXPECT_EQ(ReadFromFile(h, buffer, 4), 3u);
  EXPECT_EQ(std::string(buffer, 3), "abc");
  EXPECT_EQ(ReadFromFile(h, buffer, 4), 0u);
  EXPECT_TRUE(IsFileEOF(h));
  EXPECT_EQ(ReadFromFile(h, buffer, 0), 0u);
  // A seek clears the end-of-file indicator.
  EXPECT_TRUE(SeekFile(h, 1, 0));
  EXPECT_FALSE(IsFileEOF(h));
  EXPECT_EQ(ReadFromFile(h, buffer, 8), 2u);
  EXPECT_EQ(std::string(buffer, 2), "bc");
  EXPECT_TRUE(CloseFile(h));
}

TEST(FileHandles, SeekOrigins) {
  TempDir dir;
  const Handle h = OpenFile(dir.WriteFile("ten", "0123456789").c_str());
  ASSERT_NE(h, InvalidHandle);
  struct Case {
    std::int64_t offset;
    int whence;
    bool ok;
    std::int64_t position;  // after the call
  };
  const Case steps[] = {
      {4, 0, true, 4},   {2, 1, true, 6},   {-3, 1, true, 3},  {-1, 2, true, 9},
      {-2, 7, true, 8},  {0, -1, true, 10}, {-10, 5, true, 0}, {-1, 0, false, 0},
      {3, 0, true, 3},   {-4, 1, false, 3}, {25, 0, true, 25},
  };
  for (const Case& s : steps) {
    EXPECT_EQ(SeekFile(h, s.offset, s.whence), s.ok) << s.offset << "/" << s.whence;
    EXPECT_EQ(TellFile(h), s.position) << s.offset << "/" << s.whence;
  }
  char c = 0;
  ASSERT_TRUE(SeekFile(h, 7, 0));
  EXPECT_EQ(GetFileSize(h), 10);
  EXPECT_EQ(TellFile(h), 7);  // the size query puts the position back
  EXPECT_EQ(ReadFromFile(h, &c, 1), 1u);
  EXPECT_EQ(c, '7');
  EXPECT_TRUE(CloseFile(h));
}

TEST(FileHandles, SizesAndPositionsBeyondFourGiB) {
  TempDir dir;
  const std::string path = dir.WriteFile("sparse", "head");
  const std::int64_t size = (std::int64_t{5} << 30) + 3;
  std::error_code error;
  std::filesystem::resize_file(path, static_cast<std::uintmax_t>(size), error);
  if (error) GTEST_SKIP() << "the file system refused a sparse 5 GiB file: " << error.message();

  EXPECT_EQ(GetFileInfo(path.c_str()).size, size);
  const Handle h = OpenFile(path.c_str());
  ASSERT_NE(h, InvalidHandle);
  EXPECT_EQ(GetFileSize(h), size);
  const std::int64_t far = (std::int64_t{1} << 32) + 10;
  ASSERT_TRUE(SeekFile(h, far, 0));
  EXPECT_EQ(TellFile(h), far);
  EXPECT_TRUE(SeekFile(h, std::int64_t{1} << 31, 1));
  EXPECT_EQ(TellFile(h), far + (std::int64_t{1} << 31));
  ASSERT_TRUE(SeekFile(h, -2, 2));
  EXPECT_EQ(TellFile(h), size - 2);
  char tail[4] = {1, 1, 1, 1};
  EXPECT_EQ(ReadFromFile(h, tail, sizeof tail), 2u);
  EXPECT_EQ(tail[0], 0);
  EXPECT_EQ(tail[1], 0);
  ASSERT_TRUE(SeekFile(h, 0, 0));
  EXPECT_EQ(ReadFromFile(h, tail, 4), 4u);
  EXPECT_EQ(std::string(tail, 4), "head");
  EXPECT_TRUE(CloseFile(h));
}

TEST(FileHandles, ThreadsShareTheTable) {
  TempDir dir;
  constexpr int kThreads = 4;
  std::vector<std::string> paths;
  for (int t = 0; t < kThreads; ++t) {
    paths.push_back(dir.WriteFile("f" + std::to_string(t), std::string(100 + t, static_cast<char>('a' + t))));
  }
  std::vector<int> failures(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 200; ++round) {
        const Handle h = OpenFile(paths[t].c_str());
        char buffer[128] = {};
        const std::size_t n = ReadFromFile(h, buffer, sizeof buffer);
        const bool good = h != InvalidHandle && n == static_cast<std::size_t>(100 + t) &&
                          buffer[n - 1] == 'a' + t && GetFileSize(h) == 100 + t;
        if (!good || !CloseFile(h) || IsFileValid(h)) ++failures[t];
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
}

}  // namespace
}  // namespace zr
