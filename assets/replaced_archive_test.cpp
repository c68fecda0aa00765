// A mounted archive that another program replaces (a new version written
// beside it and renamed over it) keeps being read as the file that was
// mounted, on Windows as on Linux; a new mount sees the new file.
#include <gtest/gtest.h>

#include <string>

#include "assets/asset_read.h"
#include "assets/registry.h"
#include "tests/support/legacy_writer.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip_writer.h"

namespace zr {
namespace {

std::string LegacyWith(const std::string& name, const std::string& text) {
  testing::LegacyArchiveSpec spec;
  testing::LegacyEntrySpec entry;
  entry.alias = name;
  entry.data = text;
  spec.entries.push_back(entry);
  return testing::MakeLegacyBytes(spec);
}

TEST(ReplacedArchive, MountedFileKeepsBeingReadUntilRemounted) {
  struct Form {
    const char* file;
    std::string before, after;
  };
  const Form forms[] = {
      {"data.zip", testing::MakeZipBytes({{"a.txt", "old text", true}, {"big.txt", std::string(50000, 'o'), true}}),
       testing::MakeZipBytes({{"a.txt", "new", false}, {"b.txt", "only new", true}})},
      {"data.gsa", LegacyWith("a.txt", "old text"), LegacyWith("b.txt", "only new")},
  };
  for (const Form& form : forms) {
    testing::TempDir dir;
    const std::string path = dir.WriteFile(form.file, form.before);
    ASSERT_TRUE(MountArchive(path.c_str())) << form.file;
    EXPECT_EQ(LoadAssetText("a.txt"), "old text") << form.file;

    testing::ReplaceByRename(path, form.after);
    EXPECT_EQ(LoadAssetText("a.txt"), "old text") << form.file;
    EXPECT_FALSE(AssetExists("b.txt")) << form.file;
    if (std::string(form.file) == "data.zip") {
      EXPECT_EQ(LoadAssetText("big.txt"), std::string(50000, 'o'));
    }
    UnmountArchive(path.c_str());

    ASSERT_TRUE(MountArchive(path.c_str())) << form.file;
    EXPECT_EQ(LoadAssetText("b.txt"), "only new") << form.file;
    UnmountArchive(path.c_str());
  }
}

}  // namespace
}  // namespace zr
