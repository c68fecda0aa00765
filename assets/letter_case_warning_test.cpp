// A folder source on Windows finds "Main.lua" for "main.lua"; an archive of
// the same tree would not, so the author is told, once per name.
#include "assets/letter_case_warning.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "assets/asset_read.h"
#include "assets/registry.h"
#include "assets/source_mounts.h"
#include "assets/test_support_internal.h"
#include "tests/support/temp_dir.h"

namespace zr {
namespace {

class LetterCaseTest : public testing::RegistryFixture {};

// The letter-case warnings among everything the search logged.
std::vector<std::string> LetterCaseWarnings(const testing::LogRecorder& log) {
  std::vector<std::string> found;
  for (const std::string& warning : log.warnings()) {
    if (warning.find("ignores letter case") != std::string::npos) found.push_back(warning);
  }
  return found;
}

// The data folder and a folder mounted over it (a mod) alike.
TEST_F(LetterCaseTest, AFolderSourceSaysWhatOnlyWindowsFound) {
#if defined(_WIN32)
  const bool windows = true;
#else
  const bool windows = false;  // Linux names are exact, as an archive's are
#endif
  const struct {
    const char* source;
    bool mounted_over;
    std::string file, folder_file;  // names that differ from the stored ones in letter case
  } cases[] = {{"the data folder", false, "Main.lua", "LEVELS/one.txt"},
               {"a source mounted over the data", true, "MAIN.lua", "Levels/ONE.txt"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    testing::TempDir dir;
    dir.WriteFile("game/main.lua", "main");
    dir.WriteFile("game/levels/One.txt", "one");
    const std::string folder = dir.Join("game");
    std::string error;
    if (c.mounted_over) {
      ASSERT_EQ(MountSource(folder, SourceOptions{}, error), SourceMountResult::kMounted) << error;
    } else {
      ASSERT_TRUE(MountAssetsFolder(folder.c_str()));
    }
    testing::LogRecorder log;
    // The name asked for and what it reads; each name is warned of once.
    const std::vector<std::pair<std::string, std::string>> reads = {{c.file, windows ? "main" : ""},
                                                                    {"main.lua", "main"},
                                                                    {c.file, windows ? "main" : ""},
                                                                    {c.folder_file, windows ? "one" : ""},
                                                                    {"levels/One.txt", "one"}};
    for (const auto& [name, content] : reads) EXPECT_EQ(LoadAssetText(name.c_str()), content) << name;
    const std::string tail = "' only because Windows ignores letter case; an archive will not find it";
    const std::vector<std::string> expected = {"asset '" + c.file + "' was found as 'main.lua" + tail,
                                               "asset '" + c.folder_file + "' was found as 'levels/One.txt" + tail};
    EXPECT_EQ(LetterCaseWarnings(log), windows ? expected : std::vector<std::string>{});
    if (c.mounted_over) {
      UnmountSource(folder);
    } else {
      UnmountAssetsFolder(folder.c_str());
    }
  }
}

}  // namespace
}  // namespace zr
