// Positional reads and library loading through the platform seam.
#include "foundation/platform.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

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

TEST(LoadSharedLibrary, FindsSymbolsAndReportsMissingLibraries) {
  std::string error;
  void* zlib = LoadSharedLibrary("libz.so.1", error);
  ASSERT_NE(zlib, nullptr) << error;
  EXPECT_NE(FindSymbol(zlib, "crc32"), nullptr);
  EXPECT_EQ(FindSymbol(zlib, "no_such_symbol_here"), nullptr);
  EXPECT_EQ(LoadSharedLibrary("libzr-no-such-library.so.9", error), nullptr);
  EXPECT_NE(error.find("libzr-no-such-library.so.9"), std::string::npos) << error;
}

}  // namespace
}  // namespace zr::platform
