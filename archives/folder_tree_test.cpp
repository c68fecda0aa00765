// The folder tree that listings read: what lies directly in each folder, as
// far as look-ups can reach it.
#include "archives/folder_tree.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "archives/container.h"
#include "tests/support/zip_writer.h"

namespace zr {
namespace {

using Names = std::vector<std::string>;

TEST(FolderTree, EachFolderHoldsItsDirectChildren) {
  // "lib" is stored both as a file and, through "lib/util.lua", as a folder, so the top must list
  // "lib" and "lib/" side by side. The last two names are not in normal form and must appear in no
  // listing.
  const std::string bytes = testing::MakeZipBytes({
      {"main.lua", "m"},
      {"lib/util.lua", "u"},
      {"lib/deep/x.lua", "x"},
      {"lib", "a file beside the folder of that name"},
      {"empty/", "", false, true},
      {"made/by/directory/", "", false, true},
      {"./hidden.lua", "unreachable"},
      {"back\\slash.lua", "unreachable"},
  });
  std::string error;
  std::shared_ptr<AssetContainer> zip = OpenArchiveSource(MakeMemorySource(bytes.data(), bytes.size()), "t.zip", error);
  ASSERT_NE(zip, nullptr) << error;
  const FolderTree& tree = zip->Folders();
  EXPECT_EQ(&tree, &zip->Folders());  // built once
  struct Case {
    const char* folder;
    // False expects a null result, which differs from a held folder with an empty list, such as
    // "empty".
    bool held;
    Names children;
  };
  // Expected names are in byte order: "made/" precedes "main.lua" because 'd' sorts before 'i'.
  // "made" has no entry of its own and is held only because "made/by/directory/" lies under it.
  const Case cases[] = {
      {"", true, {"empty/", "lib", "lib/", "made/", "main.lua"}},
      {"lib", true, {"deep/", "util.lua"}},
      {"lib/deep", true, {"x.lua"}},
      {"empty", true, {}},
      {"made/by", true, {"directory/"}},
      {"made/by/directory", true, {}},
      {"main.lua", false, {}},
      {"lib/util.lua", false, {}},
      {"missing", false, {}},
      {"Lib", false, {}},
  };
  for (const Case& c : cases) {
    const Names* children = tree.Children(c.folder);
    ASSERT_EQ(children != nullptr, c.held) << c.folder;
    if (children != nullptr) {
      EXPECT_EQ(*children, c.children) << c.folder;
    }
  }
}

}  // namespace
}  // namespace zr
