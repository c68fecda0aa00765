// Positional reads and library loading through the platform seam.
#include "foundation/platform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace zr::platform {
namespace {

TEST(ReadAt, ReadsAtAnOffsetWithoutMovingTheStream) {
  zr::testing::TempDir dir;
  const std::string path = dir.WriteFile("f.bin", "0123456789");
  int error = 0;
  std::FILE* file = OpenStream(path, "rb", error);
  ASSERT_NE(file, nullptr);
  char buffer[16] = {};
  EXPECT_EQ(ReadAt(file, 3, buffer, 4), 4u);
  EXPECT_EQ(std::string(buffer, 4), "3456");
  EXPECT_EQ(TellStream(file), 0);
  // Past the end: only what is there.
  EXPECT_EQ(ReadAt(file, 8, buffer, 16), 2u);
  EXPECT_EQ(std::string(buffer, 2), "89");
  EXPECT_EQ(ReadAt(file, 10, buffer, 4), 0u);
  EXPECT_EQ(ReadAt(file, -1, buffer, 4), 0u);
  std::fclose(file);
}

TEST(ProcessPaths, NameTheWorkingDirectoryAndTheRunningProgram) {
  EXPECT_EQ(WorkingDirectory(), std::filesystem::current_path().string());
  const std::string executable = ExecutablePath();
  EXPECT_TRUE(executable.starts_with("/")) << executable;
  EXPECT_TRUE(executable.ends_with("/zr_foundation_tests")) << executable;
}

TEST(LoadLibrary, FindsSymbolsAndReportsMissingLibraries) {
  std::string error;
  void* zlib = LoadLibrary("libz.so.1", error);
  ASSERT_NE(zlib, nullptr) << error;
  EXPECT_NE(FindSymbol(zlib, "crc32"), nullptr);
  EXPECT_EQ(FindSymbol(zlib, "no_such_symbol_here"), nullptr);
  EXPECT_EQ(LoadLibrary("libzr-no-such-library.so.9", error), nullptr);
  EXPECT_NE(error.find("libzr-no-such-library.so.9"), std::string::npos) << error;
}

TEST(ListDirectory, GivesEachEntryWithWhatItLeadsTo) {
  zr::testing::TempDir dir;
  dir.WriteFile("f.txt", "x");
  dir.MakeDir("sub");
  std::filesystem::create_symlink("f.txt", dir.Join("link"));
  std::filesystem::create_symlink("missing", dir.Join("dangling"));
  ASSERT_EQ(std::system(("mkfifo '" + dir.Join("pipe") + "'").c_str()), 0);
  std::vector<DirectoryEntry> entries;
  int error = 0;
  ASSERT_TRUE(ListDirectory(dir.path(), entries, error)) << error;
  std::sort(entries.begin(), entries.end(),
            [](const DirectoryEntry& a, const DirectoryEntry& b) { return a.name < b.name; });
  std::vector<std::pair<std::string, ObjectType>> got;
  for (const DirectoryEntry& entry : entries) got.emplace_back(entry.name, entry.type);
  const std::vector<std::pair<std::string, ObjectType>> want = {{"dangling", ObjectType::kMissing},
                                                                {"f.txt", ObjectType::kFile},
                                                                {"link", ObjectType::kFile},
                                                                {"pipe", ObjectType::kOther},
                                                                {"sub", ObjectType::kDirectory}};
  EXPECT_EQ(got, want);

  entries.clear();
  EXPECT_FALSE(ListDirectory(dir.Join("nope"), entries, error));
  EXPECT_EQ(error, ENOENT);
  EXPECT_FALSE(ListDirectory(dir.Join("f.txt"), entries, error));
  EXPECT_EQ(error, ENOTDIR);
}

}  // namespace
}  // namespace zr::platform
