// errors.log's cut to its last bytes reads only those bytes of the old file:
// a log grown large (a game may append to it too) costs what the kept tail
// costs, and the tail survives a file whose front cannot be read.
#include <gtest/gtest.h>

#include <string>

#include "foundation/platform_test_hooks.h"
#include "foundation/save_folder.h"
#include "tests/support/temp_dir.h"

namespace zr {
namespace {

TEST(SaveFolderTail, AppendKeepingLastReadsOnlyTheTailItKeeps) {
  testing::TempDir dir;
  const SaveFolder folder(dir.path());
  const std::string front(1 << 20, 'x');
  dir.WriteFile("errors.log", front + "0123456789");
  const std::int64_t size = static_cast<std::int64_t>(front.size()) + 10;
  // Every read that starts before the part kept fails, as a damaged sector
  // (or an allocation of the whole file) would.
  platform::SetReadFault([size](std::int64_t offset, std::size_t) { return offset < size - 6 ? EIO : 0; });
  std::string error;
  const bool appended = folder.AppendKeepingLast("errors.log", "abcd", 10, error);
  platform::SetReadFault(nullptr);
  ASSERT_TRUE(appended) << error;
  EXPECT_EQ(testing::ReadFileBytes(dir.Join("errors.log")), "456789abcd");
}

}  // namespace
}  // namespace zr
