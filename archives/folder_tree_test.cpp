// The folder tree that listings read: what lies directly in each folder, as
// far as look-ups can reach it.
#include "archives/folder_tree.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "archives/container.h"
#include "tests/support/zip_writer.h"

namespace zr {
namespace {

using Names = std::vector<std::string>;

std::shared_ptr<AssetContainer> OpenZip(const std::string& bytes) {
  std::string error;
  std::shared_ptr<AssetContainer> zip = OpenArchiveSource(MakeMemorySource(bytes.data(), bytes.size()), "t.zip", error);
  EXPECT_NE(zip, nullptr) << error;
  return zip;
}

// The children of `folder`, or nullopt when the tree holds no such folder.
std::optional<Names> ChildrenOf(const FolderTree& tree, const std::string& folder) {
  std::span<const std::string_view> children;
  if (!tree.Children(folder, children)) return std::nullopt;
  return Names(children.begin(), children.end());
}

TEST(FolderTree, EachFolderHoldsItsDirectChildren) {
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
  const std::shared_ptr<AssetContainer> zip = OpenZip(bytes);
  ASSERT_NE(zip, nullptr);
  const FolderTree& tree = zip->Folders();
  EXPECT_EQ(&tree, &zip->Folders());  // built once
  struct Case {
    const char* folder;
    bool held;
    Names children;
  };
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
    const std::optional<Names> children = ChildrenOf(tree, c.folder);
    ASSERT_EQ(children.has_value(), c.held) << c.folder;
    if (children) {
      EXPECT_EQ(*children, c.children) << c.folder;
    }
  }
}

// Entries out of order, a folder named only by a DOS directory entry (no
// '/' of its own to show), a repeated name, and names no look-up reaches for
// a folder on their way: each folder still lists each reachable child once,
// in byte order.
TEST(FolderTree, OrderRepeatsAndDirectoriesWithoutSlash) {
  std::string bytes = testing::MakeZipBytes({
      {"b/z.lua", "z"},
      {"a/y.lua", "y"},
      {"b/a.lua", "a"},
      {"a/x.lua", "x"},
      {"dos", ""},  // made a DOS directory below
      {"dos/in.lua", "i"},
      {"b/q.lua", "q"},
      {"b/Q.lua", "Q"},
      {"b/\xff.lua", "high byte"},
      {"top/mid/low/leaf.lua", "deep"},
      {"top/mid", "a file beside a folder of that name"},
      {"bad/./x.lua", "unreachable: each of these folders is no normal name"},
      {"bad\\dir/y.lua", ""},
      {"C:/z.lua", ""},
      {"twice//w.lua", ""},
      {"dots/../v.lua", ""},
      {"a/../up/", "", false, true},
      {"/rooted.lua", ""},
      {"/rooted/in.lua", ""},
  });
  testing::RenameZipEntry(bytes, 6, "b/a.lua");  // the first "b/a.lua" is the one found
  const testing::ZipLayout layout = testing::ReadZipLayout(bytes);
  testing::PutU32(bytes, layout.central_header_offsets[4] + 38, 0x10);  // external attributes: DOS directory
  const std::shared_ptr<AssetContainer> zip = OpenZip(bytes);
  ASSERT_NE(zip, nullptr);
  const struct {
    const char* folder;
    std::optional<Names> children;
  } cases[] = {
      {"", Names{"a/", "b/", "dos/", "top/"}},
      {"a", Names{"x.lua", "y.lua"}},
      {"b", Names{"Q.lua", "a.lua", "z.lua", "\xff.lua"}},
      {"dos", Names{"in.lua"}},
      {"top", Names{"mid", "mid/"}},
      {"top/mid", Names{"low/"}},
      {"top/mid/low", Names{"leaf.lua"}},
      {"top/mid/low/leaf.lua", std::nullopt},
      {"dos/in.lua", std::nullopt},
      {"b/", std::nullopt},  // not a normal name
  };
  for (const auto& c : cases) EXPECT_EQ(ChildrenOf(zip->Folders(), c.folder), c.children) << c.folder;
}

// A path of thousands of folders, and a second one that leaves it deep
// down: every folder on both ways holds the next one, and only that.
TEST(FolderTree, DeepPathsShareTheirFoldersAbove) {
  std::string shared;
  for (int i = 0; i < 3000; ++i) shared += "d" + std::to_string(i % 10) + "/";
  const std::string first = shared + "leaf.lua";
  const std::string second = shared.substr(0, 2000 * 3) + "other/leaf.lua";  // "dN/" is 3 bytes
  const std::shared_ptr<AssetContainer> zip = OpenZip(testing::MakeZipBytes({{first, "a"}, {second, "b"}}));
  ASSERT_NE(zip, nullptr);
  const FolderTree& tree = zip->Folders();
  EXPECT_EQ(ChildrenOf(tree, ""), Names{"d0/"});
  EXPECT_EQ(ChildrenOf(tree, "d0"), Names{"d1/"});
  EXPECT_EQ(ChildrenOf(tree, shared.substr(0, 1999 * 3 - 1)), Names{"d9/"});
  EXPECT_EQ(ChildrenOf(tree, shared.substr(0, 2000 * 3 - 1)), (Names{"d0/", "other/"}));
  EXPECT_EQ(ChildrenOf(tree, shared.substr(0, 2000 * 3) + "other"), Names{"leaf.lua"});
  EXPECT_EQ(ChildrenOf(tree, shared.substr(0, shared.size() - 1)), Names{"leaf.lua"});
  EXPECT_EQ(ChildrenOf(tree, first), std::nullopt);
}

// Thousands of entries over hundreds of folders, in a shuffled order, against
// a plain model: every folder, and nothing but folders.
TEST(FolderTree, AgreesWithAModelOverManyFolders) {
  std::mt19937 random(29);
  std::vector<std::string> names;
  for (int i = 0; i < 3000; ++i) {
    std::string name;
    const int depth = static_cast<int>(random() % 4);
    for (int d = 0; d < depth; ++d) name += "d" + std::to_string(random() % 7) + "/";
    name += "f" + std::to_string(i) + ".lua";
    names.push_back(name);
  }
  std::shuffle(names.begin(), names.end(), random);
  std::vector<testing::ZipEntrySpec> entries;
  std::map<std::string, std::set<std::string>> model{{"", {}}};
  for (const std::string& name : names) {
    entries.push_back({name, "", false});
    for (std::size_t start = 0;;) {
      const std::size_t slash = name.find('/', start);
      const std::string folder = start == 0 ? "" : name.substr(0, start - 1);
      if (slash == std::string::npos) {
        model[folder].insert(name.substr(start));
        break;
      }
      model[folder].insert(name.substr(start, slash - start + 1));
      model[name.substr(0, slash)];
      start = slash + 1;
    }
  }
  const std::shared_ptr<AssetContainer> zip = OpenZip(testing::MakeZipBytes(entries));
  ASSERT_NE(zip, nullptr);
  for (const auto& [folder, children] : model) {
    EXPECT_EQ(ChildrenOf(zip->Folders(), folder), Names(children.begin(), children.end())) << folder;
  }
  for (const std::string& name : {names.front(), names.back(), std::string("d7"), std::string("d1/d9")}) {
    EXPECT_EQ(ChildrenOf(zip->Folders(), name), std::nullopt) << name;
  }
}

}  // namespace
}  // namespace zr
