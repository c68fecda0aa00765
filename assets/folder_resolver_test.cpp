// Tests of the assets-folder resolver hook and of archive-backed folders, with
// hand-written resolvers.
#include "assets/registry.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "assets/asset_read.h"
#include "assets/registry_test_helper.h"
#include "assets/test_support_internal.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip_writer.h"

namespace zr {
namespace {

using testing::LogRecorder;
using testing::TempDir;

// Claims exactly the requested folders it was given, with fixed resolutions,
// and counts its calls.
struct TableResolver {
  std::map<std::string, AssetsFolderResolution> claims;
  // Points at a counter outside the resolver, because the resolver is moved into the registry,
  // where a count of its own would be out of the test's reach.
  int* calls;

  bool operator()(const std::string& requested, AssetsFolderResolution& out) const {
    ++*calls;
    auto it = claims.find(requested);
    if (it == claims.end()) return false;
    // Written on a claim alone; a miss leaves the caller's resolution as it came.
    out = it->second;
    return true;
  }
};

// Gives each test an archive in which x.lua exists at the top, under game and under other, with a
// different text in each, so that the text read back tells which prefix was applied.
class FolderResolverTest : public testing::RegistryFixture {
 protected:
  void SetUp() override {
    RegistryFixture::SetUp();
    zip_ = dir_.WriteFile("data.zip", testing::MakeZipBytes({
                                          {"x.lua", "top x"},
                                          {"game/x.lua", "game x"},
                                          {"game/sub/y.lua", "game sub y"},
                                          {"other/x.lua", "other x"},
                                      }));
  }

  // Replaces the resolver installed before. calls_ is not reset, so it counts over all installs of
  // a test.
  void Install(std::map<std::string, AssetsFolderResolution> claims) {
    SetAssetsFolderResolver(TableResolver{std::move(claims), &calls_});
  }

  TempDir dir_;
  std::string zip_;
  int calls_ = 0;
};

TEST_F(FolderResolverTest, ExistingDirectoryNeverAsksTheResolver) {
  const std::string real = dir_.MakeDir("real");
  // The claim is complete and would mount the archive if asked for, so a count of zero shows that
  // the directory check comes first.
  Install({{real, {"virt", zip_, ""}}});
  ASSERT_TRUE(MountAssetsFolder(real.c_str()));
  EXPECT_EQ(calls_, 0);
  EXPECT_EQ(RegistryTestHelper::Folders().front().kind, FolderMountKind::kDirectory);
}

TEST_F(FolderResolverTest, DeclinedPathBecomesADirectoryEntry) {
  struct Case {
    const char* label;
    bool claimed;
    AssetsFolderResolution resolution;
  };
  // Each row fails one of the three conditions a claim must meet: claimed, a folder and an
  // archive. The empty prefix is no reason to decline, since it stands for the whole archive.
  const std::vector<Case> cases = {
      {"not claimed", false, {"virt", zip_, ""}},
      {"no folder", true, {"", zip_, ""}},
      {"no archive", true, {"virt", "", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    SetAssetsFolderResolver([&](const std::string&, AssetsFolderResolution& out) {
      out = c.resolution;
      return c.claimed;
    });
    LogRecorder log;
    ASSERT_TRUE(MountAssetsFolder("nowhere"));
    const auto folders = RegistryTestHelper::Folders();
    ASSERT_EQ(folders.size(), 1u);
    EXPECT_EQ(folders[0].kind, FolderMountKind::kDirectory);
    EXPECT_EQ(folders[0].key, "nowhere");
    EXPECT_EQ(folders[0].path, "nowhere");
    EXPECT_TRUE(log.warnings().empty());
    // The lambda refers to the local table of cases, so it must leave the registry before the
    // table is destroyed.
    ClearAssetsFolderResolver();
    UnmountAssetsFolder("nowhere");
  }
}

TEST_F(FolderResolverTest, EmptyResolverLeavesTheHookEmpty) {
  Install({{"virt", {"virt", zip_, ""}}});
  // An empty resolver tests false in MountAssetsFolder, which then skips the hook as it does after
  // ClearAssetsFolderResolver.
  SetAssetsFolderResolver(AssetsFolderResolver());
  ASSERT_TRUE(MountAssetsFolder("virt"));
  EXPECT_EQ(calls_, 0);
  EXPECT_EQ(RegistryTestHelper::Folders().front().kind, FolderMountKind::kDirectory);
}

TEST_F(FolderResolverTest, ResolvedKeyAlreadyMountedIsRefusedSilently) {
  Install({{"first", {"shared", zip_, "game"}},
           {"second", {"shared", zip_, "other"}},
           {"onto-directory", {"plain", zip_, ""}}});
  ASSERT_TRUE(MountAssetsFolder("first"));
  ASSERT_TRUE(MountAssetsFolder("plain"));  // not claimed: a Directory entry keyed "plain"
  LogRecorder log;
  EXPECT_FALSE(MountAssetsFolder("second"));
  // Keys are unique across both kinds of folder: this resolves to "plain", which a directory entry
  // already holds.
  EXPECT_FALSE(MountAssetsFolder("onto-directory"));
  EXPECT_FALSE(MountAssetsFolder("shared"));  // the key itself, asked directly
  EXPECT_TRUE(log.warnings().empty());
  // Mounts go to the front of the list, so "plain", mounted last, comes first. The entry at index
  // 1 is the one from "first", and its prefix shows that "second" changed nothing.
  EXPECT_EQ(FolderKeys(), (std::vector<std::string>{"plain", "shared"}));
  EXPECT_EQ(RegistryTestHelper::Folders()[1].prefix, "game");
}

TEST_F(FolderResolverTest, InvalidPrefixIsRefusedWithAWarning) {
  // The last one climbs out in two steps: the first ".." cancels "a", the second would leave the
  // archive's root.
  for (const char* prefix : {"/x", "c:/x", "d:x", "a/../../x"}) {
    SCOPED_TRACE(prefix);
    Install({{"req", {"virt", zip_, prefix}}});
    LogRecorder log;
    EXPECT_FALSE(MountAssetsFolder("req"));
    EXPECT_TRUE(RegistryTestHelper::Folders().empty());
    EXPECT_EQ(log.warnings(),
              std::vector<std::string>{
                  std::string("Failed to mount archive-backed assets folder 'req': invalid archive prefix '") +
                  prefix + "'"});
  }
}

TEST_F(FolderResolverTest, ArchiveThatCannotBeOpenedIsRefusedWithAWarning) {
  const std::string missing = dir_.Join("missing.zip");
  // The signature alone is enough for the warning to name the kind as ZIP, though the archive
  // cannot be opened.
  const std::string broken = dir_.WriteFile("broken.zip", "PK\x03\x04");
  Install({{"gone", {"virt", missing, ""}}, {"bad", {"virt", broken, ""}}});
  LogRecorder log;
  EXPECT_FALSE(MountAssetsFolder("gone"));
  EXPECT_FALSE(MountAssetsFolder("bad"));
  EXPECT_TRUE(RegistryTestHelper::Folders().empty());
  // The doubled word in the first message is intended: "archive" is also the kind name filled in
  // for a file that could not be opened.
  EXPECT_EQ(log.warnings(),
            (std::vector<std::string>{
                "Failed to mount archive archive '" + missing + "' for assets folder 'gone': failed to open '" +
                    missing + "': " + std::strerror(ENOENT),
                "Failed to mount ZIP archive '" + broken + "' for assets folder 'bad': not a ZIP archive",
            }));
}

TEST_F(FolderResolverTest, AssetsAreReadFromUnderThePrefix) {
  // Normalised before it is stored: the "." and the empty segments drop out and leave "game".
  Install({{"virt", {"virt", zip_, "./game//"}}});
  ASSERT_TRUE(MountAssetsFolder("virt"));
  const auto folders = RegistryTestHelper::Folders();
  ASSERT_EQ(folders.size(), 1u);
  EXPECT_EQ(folders[0].kind, FolderMountKind::kArchiveBacked);
  EXPECT_EQ(folders[0].key, "virt");
  // An archive-backed entry has no path on disk; the mount leaves this field unset.
  EXPECT_EQ(folders[0].path, "");
  EXPECT_EQ(folders[0].prefix, "game");

  EXPECT_EQ(LoadAssetText("x.lua"), "game x");
  // A backslash separates like a slash, and a ".." that stays below the prefix is resolved:
  // "sub/../x.lua" becomes "x.lua", then "game/x.lua".
  EXPECT_EQ(LoadAssetText("sub\\y.lua"), "game sub y");
  EXPECT_EQ(LoadAssetText("sub/../x.lua"), "game x");
  // ".." may not leave the prefix, although the archive holds other/x.lua.
  EXPECT_FALSE(AssetExists("../other/x.lua"));
  EXPECT_EQ(OpenAssetHandle("../other/x.lua", true), InvalidAssetHandle);
  // The prefix is put before the name, so this looks for "game/game/x.lua", which the archive
  // lacks.
  EXPECT_FALSE(AssetExists("game/x.lua"));
  // A leading slash is refused, not stripped: "x.lua" without it would be found.
  EXPECT_FALSE(AssetExists("/x.lua"));
}

TEST_F(FolderResolverTest, EmptyPrefixCoversTheWholeArchive) {
  Install({{"virt", {"virt", zip_, ""}}});
  ASSERT_TRUE(MountAssetsFolder("virt"));
  EXPECT_EQ(LoadAssetText("x.lua"), "top x");
  EXPECT_EQ(LoadAssetText("other/x.lua"), "other x");
  EXPECT_FALSE(AssetExists("game"));  // a directory of the archive is not an asset
}

// A name not in normal form is mapped once for the whole-archive folder and
// once for the sources after it: an archive mounted below that folder still
// finds the name's normal form (long enough to live on the heap), with every use.
TEST_F(FolderResolverTest, ANameMappedForAWholeArchiveFolderIsStillFoundInTheArchivesAfterIt) {
  // data.zip has no entry of this name, so the search has to miss in the folder and go on to this
  // archive.
  const std::string below = dir_.WriteFile(
      "below.zip", testing::MakeZipBytes({{"levels/the-first-long-level.lua", "first level"}}));
  ASSERT_TRUE(MountArchive(below.c_str()));
  Install({{"virt", {"virt", zip_, ""}}});
  ASSERT_TRUE(MountAssetsFolder("virt"));
  // A "." segment, a backslash and a doubled slash all reduce to the one stored name.
  for (const char* name : {"./levels/the-first-long-level.lua", "levels\\the-first-long-level.lua",
                           "levels//the-first-long-level.lua"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(AssetExists(name));
    EXPECT_EQ(LoadAssetText(name), "first level");
    const AssetHandle handle = OpenAssetHandle(name, false);
    EXPECT_EQ(testing::ReadAll(handle), "first level");
    CloseAssetHandle(handle);
  }
  UnmountAssetsFolder("virt");
  UnmountArchive(below.c_str());
}

TEST_F(FolderResolverTest, ArchiveSourceAndArchiveBackedFolderShareOneContainer) {
  Install({{"virt", {"virt", zip_, "game"}}});
  // The two orders share by different routes. With the archive first, the folder takes the
  // container from the registry's archive list; with the folder first, MountArchive has to get the
  // same one from OpenArchive.
  for (bool archive_first : {true, false}) {
    SCOPED_TRACE(archive_first ? "archive first" : "folder first");
    if (archive_first) {
      ASSERT_TRUE(MountArchive(zip_.c_str()));
    }
    ASSERT_TRUE(MountAssetsFolder("virt"));
    if (!archive_first) {
      ASSERT_TRUE(MountArchive(zip_.c_str()));
    }
    const auto folders = RegistryTestHelper::Folders();
    const auto archives = RegistryTestHelper::Archives();
    ASSERT_EQ(folders.size(), 1u);
    ASSERT_EQ(archives.size(), 1u);
    ASSERT_NE(archives[0].container, nullptr);
    EXPECT_EQ(folders[0].container.get(), archives[0].container.get());
    // Both go before the next round, where a key or path still mounted would make the mount fail.
    UnmountAssetsFolder("virt");
    UnmountArchive(zip_.c_str());
  }
}

TEST_F(FolderResolverTest, UnmountFindsTheKeyThroughTheResolverOrByKeyAlone) {
  // This directory is never created, so mounting the path reaches the resolver.
  const std::string requested = dir_.Join("data/textures");
  Install({{requested, {"data/textures", zip_, "game"}}});

  ASSERT_TRUE(MountAssetsFolder(requested.c_str()));
  EXPECT_EQ(FolderKeys(), std::vector<std::string>{"data/textures"});
  // The resolver turns the requested path into "data/textures", the key the entry is stored under.
  UnmountAssetsFolder(requested.c_str());
  EXPECT_TRUE(FolderKeys().empty());

  ASSERT_TRUE(MountAssetsFolder(requested.c_str()));
  ClearAssetsFolderResolver();
  // The entry outlives its resolver and still serves assets.
  EXPECT_EQ(LoadAssetText("x.lua"), "game x");
  // With no resolver the key is just the normalised requested path, which differs from
  // "data/textures", so nothing is erased.
  UnmountAssetsFolder(requested.c_str());
  EXPECT_EQ(FolderKeys(), std::vector<std::string>{"data/textures"});
  UnmountAssetsFolder("data/textures");
  EXPECT_TRUE(FolderKeys().empty());
}

TEST_F(FolderResolverTest, UnmountThroughTheResolverLeavesDirectoryEntriesOfOtherPaths) {
  // A Directory entry keyed like the resolved folder is matched by its own
  // path only, never by the resolved key.
  Install({{"alias", {"plain", zip_, ""}}});
  ASSERT_TRUE(MountAssetsFolder("plain"));
  // Unlike mounting, unmounting asks the resolver without looking at the disk first.
  UnmountAssetsFolder("alias");
  EXPECT_EQ(FolderKeys(), std::vector<std::string>{"plain"});
  EXPECT_EQ(calls_, 2);  // once for the mount of "plain", once for the unmount of "alias"
}

}  // namespace
}  // namespace zr
