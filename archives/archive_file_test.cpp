// Opening an archive file: the file, or a message that names the failure.
#include "archives/archive_file.h"

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace zr {
namespace {

using zr::testing::TempDir;

TEST(OpenForReading, OpensOrNamesTheFailure) {
  TempDir dir;
  std::string path = dir.WriteFile("f.bin", "abc");
  std::FILE* file = nullptr;
  std::string error = "unset";
  ASSERT_TRUE(OpenForReading(file, path, error));
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(error, "unset");
  std::fclose(file);

  file = nullptr;
  std::string missing = dir.Join("none");
  EXPECT_FALSE(OpenForReading(file, missing, error));
  EXPECT_EQ(file, nullptr);
  EXPECT_EQ(error, "failed to open '" + missing + "': No such file or directory");

#ifdef _WIN32  // names become UTF-16 there
  std::string invalid = dir.Join("bad\xff.zip");
  EXPECT_FALSE(OpenForReading(file, invalid, error));
  EXPECT_EQ(error, "failed to open '" + invalid + "': Invalid or incomplete multibyte or wide character");
#else  // a path is bytes
  std::string bytes = dir.WriteFile("bad\xff.zip", "abc");
  ASSERT_TRUE(OpenForReading(file, bytes, error));
  std::fclose(file);
#endif
}

}  // namespace
}  // namespace zr
