// A launch from a working directory whose path reaches the system's limit:
// the data found there is used, never reported missing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/path.h"
#include "foundation/platform.h"
#include "launcher/run.h"
#include "tests/support/deep_tree.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip_writer.h"

namespace zr::launcher_app {
namespace {

constexpr const char* kConfig = R"({"entry": "main.lua"})";
// The lengths tried: just below the system's limit on one path, and at it.
constexpr std::size_t kLimit = testing::kSystemPathLimit;
// Checks what the launch says of itself, and that a module is found too.
const std::string kMain = "assert(require('mod') == 'mod') "
                          "assert(#LAUNCHER_CONFIG_PATH > " + std::to_string(kLimit - 16) + ", LAUNCHER_CONFIG_PATH)";
constexpr int kStep = 200;  // bytes of each folder name on the way down

// A folder whose full path is exactly `length` bytes, made under `root` from
// folders of kStep bytes and one shorter last one.
class LongFolder {
 public:
  LongFolder(const std::string& root, std::size_t length) : root_(root) {
    std::size_t left = length - root.size();
    while (left > kStep + 1 + 1) {
      ++steps_;
      left -= kStep + 1;
    }
    last_ = std::string(left - 1, 'e');
    const std::string middle = testing::MakeDeepTree(root, std::string(kStep, 'd'), steps_, "", "");
    if (!middle.empty()) path_ = testing::MakeDeepTree(middle, last_, 1, "", "");
    middle_ = middle;
  }
  ~LongFolder() {
    if (!path_.empty()) {
      testing::RemoveDeepTree(path_, "data", 1);
      testing::RemoveDeepTree(middle_, last_, 1);
    }
    testing::RemoveDeepTree(root_, std::string(kStep, 'd'), steps_);
  }
  LongFolder(const LongFolder&) = delete;
  LongFolder& operator=(const LongFolder&) = delete;

  const std::string& path() const { return path_; }

 private:
  std::string root_;
  int steps_ = 0;
  std::string last_;
  std::string middle_;
  std::string path_;
};

TEST(LongWorkingDirectory, DataFolderAndArchiveAreFoundAndRead) {
  struct Case {
    std::size_t length;
    bool folder;  // a data/ folder, else a data.zip
  };
  const Case cases[] = {{kLimit - 16, true}, {kLimit - 6, false}, {kLimit, true}, {kLimit, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.length) + (c.folder ? " data/" : " data.zip"));
    testing::TempDir dir;
    LongFolder working(dir.path(), c.length);
    ASSERT_EQ(working.path().size(), c.length);
    if (c.folder) {
      const std::string data = testing::MakeDeepTree(working.path(), "data", 1, "bootstrap.json", kConfig);
      ASSERT_FALSE(data.empty());
      testing::MakeDeepTree(working.path(), "data", 1, "main.lua", kMain);
      testing::MakeDeepTree(working.path(), "data", 1, "mod.lua", "return 'mod'");
    } else {
      const std::string zip = testing::MakeZipBytes(
          {{"bootstrap.json", kConfig}, {"main.lua", kMain}, {"mod.lua", "return 'mod'"}});
      ASSERT_FALSE(testing::MakeDeepTree(working.path(), "", 0, "data.zip", zip).empty());
    }
    const int token = testing::EnterDeepFolder(working.path());
    ASSERT_GE(token, 0);
    EXPECT_EQ(NormalizePath(platform::WorkingDirectory()), NormalizePath(working.path()));
    ::testing::internal::CaptureStderr();
    const int status = RunLauncher();
    const std::string printed = ::testing::internal::GetCapturedStderr();
    testing::RestoreWorkingDirectory(token);
    EXPECT_EQ(status, 0) << printed;
    EXPECT_EQ(printed, "");
  }
}

}  // namespace
}  // namespace zr::launcher_app
