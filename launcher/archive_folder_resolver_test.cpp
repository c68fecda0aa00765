// Tests of the launcher's assets-folder resolver: which folders it claims and
// how, and archive-backed folders mounted through it from a data archive.
#include "launcher/archive_folder_resolver.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "archives/archive_cache.h"
#include "archives/container.h"
#include "assets/asset_read.h"
#include "assets/registry.h"
#include "foundation/log.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip_writer.h"

namespace zr::launcher_app {
namespace {

// One row of a claim table. An empty `folder` marks a request the resolver must decline; `prefix`
// can't serve as that mark, since a claimed folder may map to the archive's top level with an
// empty prefix.
struct ClaimCase {
  std::string requested;
  std::string folder;  // "" when the resolver must decline
  std::string prefix;
};

// Runs each row against a new resolution, so nothing carries over from an earlier claim. The
// archive path is compared with a fixed string, so every resolver passed in must be made with
// "/pkg/data.zip".
void ExpectClaims(const AssetsFolderResolver& resolver, const std::vector<ClaimCase>& cases) {
  for (const ClaimCase& c : cases) {
    AssetsFolderResolution resolution;
    const bool claimed = resolver(c.requested, resolution);
    EXPECT_EQ(claimed, !c.folder.empty()) << "'" << c.requested << "'";
    if (!claimed) {
      // A declining resolver leaves the record as it was handed over.
      EXPECT_TRUE(resolution.folder.empty() && resolution.archive.empty() && resolution.prefix.empty());
      continue;
    }
    EXPECT_EQ(resolution.folder, c.folder) << "'" << c.requested << "'";
    EXPECT_EQ(resolution.prefix, c.prefix) << "'" << c.requested << "'";
    EXPECT_EQ(resolution.archive, "/pkg/data.zip") << "'" << c.requested << "'";
  }
}

// Takes "./data/x/../y" as an example: its relative form is "data/y", the rest below "data" is
// "y", and under "assets" that gives "assets/y". A relative spelling that climbs out of the
// working directory is declined even when it comes back ("../demo/data"), while the absolute
// "/games/demo/../demo/data/t" is claimed.
TEST(ArchiveFolderResolver, ClaimsUnderAPosixWorkingDirectory) {
  ExpectClaims(MakeArchiveFolderResolver("/games/demo", "/pkg/data.zip", "data", "assets"),
               {
                   {"data", "data", "assets"},
                   {"data/a/b", "data/a/b", "assets/a/b"},
                   {"data\\a\\b\\", "data/a/b", "assets/a/b"},
                   {"./data/x/../y", "data/y", "assets/y"},
                   {"data/../data", "data", "assets"},
                   {"data2", "", ""},
                   {"data2/x", "", ""},
                   {"Data", "", ""},
                   {"Data/x", "", ""},
                   {"other/data", "", ""},
                   {"data/..", "", ""},
                   {"../demo/data", "", ""},
                   {"", "", ""},
                   {"/games/demo/data", "data", "assets"},
                   {"/games/demo/data/textures", "data/textures", "assets/textures"},
                   {"/games/demo/../demo/data/t", "data/t", "assets/t"},
                   {"/games/demo2/data", "", ""},
                   {"/games/other/data", "", ""},
                   {"/data", "", ""},
                   {"d:/games/demo/data", "", ""},
               });
}

// The drive letter matches in either case, but the folder names after it do not:
// "D:\games\demo\data" is claimed and "d:/Games/Demo/data" is not. An absolute path without a
// drive is not taken to lie on the working directory's drive.
TEST(ArchiveFolderResolver, ClaimsUnderADriveWorkingDirectory) {
  ExpectClaims(MakeArchiveFolderResolver("d:/games/demo", "/pkg/data.zip", "data", "assets"),
               {
                   {"d:/games/demo/data/tex", "data/tex", "assets/tex"},
                   {"D:\\games\\demo\\data", "data", "assets"},
                   {"d:/Games/Demo/data", "", ""},
                   {"d:/games/demo2/data", "", ""},
                   {"e:/games/demo/data", "", ""},
                   {"data/tex", "data/tex", "assets/tex"},
                   {"/games/demo/data", "", ""},
               });
}

// With an empty archive root the remainder alone becomes the prefix, without a leading slash. With
// the nine-character folder "game/data", the request "game/data/x" keeps what follows character
// ten, "x", and becomes "pack/v1/x". A parent such as "game" is declined, because the whole
// logical folder must match.
TEST(ArchiveFolderResolver, RootAndLogicalFolderShapes) {
  ExpectClaims(MakeArchiveFolderResolver("/games/demo", "/pkg/data.zip", "data", ""),
               {{"data", "data", ""}, {"data/a", "data/a", "a"}});
  ExpectClaims(MakeArchiveFolderResolver("/games/demo", "/pkg/data.zip", "game/data", "pack/v1"),
               {{"game/data", "game/data", "pack/v1"},
                {"game/data/x", "game/data/x", "pack/v1/x"},
                {"game", "", ""},
                {"game/data2", "", ""},
                {"data", "", ""}});
}

// `user` must be the string vector given to SetLogHook. Messages of other levels are dropped, so
// an empty list proves only that no warning was logged.
void CaptureWarning(const char* message, int level, const char*, void* user) {
  if (level == kLogWarning) static_cast<std::vector<std::string>*>(user)->push_back(message);
}

// A working directory holding data.zip, mounted as the launcher's data source.
class ArchiveBackedFolders : public ::testing::Test {
 protected:
  // The hook keeps a pointer into this fixture, so TearDown has to remove it before the fixture is
  // destroyed.
  void SetUp() override { SetLogHook(&CaptureWarning, &warnings_); }

  void TearDown() override {
    // The resolver goes first, so the paths below are no longer mapped to relative keys. That is
    // why MountFolder also records the key.
    ClearAssetsFolderResolver();
    for (const std::string& path : to_unmount_) UnmountAssetsFolder(path.c_str());
    if (!mounted_.data_package.empty()) UnmountArchive(mounted_.data_package.c_str());
    SetLogHook(nullptr, nullptr);
  }

  // A failed ASSERT in this helper leaves only the helper; the calling test still runs on.
  void MountDataZip(const std::vector<testing::ZipEntrySpec>& entries) {
    mounted_.source = AssetsSource::Zip;
    mounted_.working_dir = dir_.path();
    mounted_.data_package = dir_.WriteFile("data.zip", testing::MakeZipBytes(entries));
    ASSERT_TRUE(MountArchive(mounted_.data_package.c_str()));
  }

  // Call this after `mounted_` is filled in. With an empty `data_package` the hook would be
  // cleared instead, and the ASSERT would not notice, because the install returns true either way.
  void Install(const std::string& logical_data_path, const std::string& archive_root) {
    LauncherConfig config;
    config.logical_data_path = logical_data_path;
    config.archive_root = archive_root;
    ASSERT_TRUE(InstallArchiveFolderResolver(mounted_, config));
  }

  // Mounts `path`, remembering it and the key it may be registered under.
  bool MountFolder(const std::string& path, const std::string& key = "") {
    // Recorded before the attempt, so a refused mount is unmounted in TearDown as well.
    to_unmount_.push_back(path);
    if (!key.empty()) to_unmount_.push_back(key);
    return MountAssetsFolder(path.c_str());
  }

  std::string InWorkingDir(const std::string& relative) const { return dir_.Join(relative); }

  testing::TempDir dir_;
  MountedAssets mounted_;
  std::vector<std::string> warnings_;
  std::vector<std::string> to_unmount_;
};

// The same file name sits at three places, and each text tells its own path, so the loaded text
// shows which prefix was applied. There is no "wall.png" at the top level, so the archive mount
// alone never answers for that name.
const std::vector<testing::ZipEntrySpec> kGameArchive = {
    {"assets/textures/wall.png", "wall under assets/textures"},
    {"assets/wall.png", "wall under assets"},
    {"textures/wall.png", "wall under textures"},
    {"launcher.json", "{}"},
};

TEST_F(ArchiveBackedFolders, RequestedFolderMapsUnderTheArchiveRoot) {
  MountDataZip(kGameArchive);
  Install("data", "assets");
  EXPECT_FALSE(AssetExists("wall.png"));

  ASSERT_TRUE(MountFolder(InWorkingDir("data/textures"), "data/textures"));
  EXPECT_EQ(LoadAssetText("wall.png"), "wall under assets/textures");
  EXPECT_TRUE(warnings_.empty());

  // The key is the relative form: once the resolver is gone, only it unmounts.
  ClearAssetsFolderResolver();
  UnmountAssetsFolder(InWorkingDir("data/textures").c_str());
  EXPECT_TRUE(AssetExists("wall.png"));
  UnmountAssetsFolder("data/textures");
  EXPECT_FALSE(AssetExists("wall.png"));
}

TEST_F(ArchiveBackedFolders, TheLogicalFolderItselfAndItsSpellings) {
  MountDataZip(kGameArchive);
  Install("data", "assets");

  ASSERT_TRUE(MountFolder("data", "data"));
  EXPECT_EQ(LoadAssetText("wall.png"), "wall under assets");
  // The archive mount has its own "textures/wall.png" with another text; this result shows that
  // the folder mounted later is searched first.
  EXPECT_EQ(LoadAssetText("textures/wall.png"), "wall under assets/textures");
  // The same key spelled absolutely: refused, silently.
  EXPECT_FALSE(MountFolder(InWorkingDir("data")));
  EXPECT_FALSE(MountFolder("./data/"));
  EXPECT_TRUE(warnings_.empty());

  // While the resolver is installed, any spelling finds the key to unmount.
  UnmountAssetsFolder(InWorkingDir("data").c_str());
  EXPECT_FALSE(AssetExists("wall.png"));
}

TEST_F(ArchiveBackedFolders, AnEmptyRootCoversTheWholeArchive) {
  MountDataZip(kGameArchive);
  Install("data", "");
  ASSERT_TRUE(MountFolder(InWorkingDir("data"), "data"));
  // With the archive source gone, the folder alone still reaches every entry.
  UnmountArchive(mounted_.data_package.c_str());
  EXPECT_EQ(LoadAssetText("textures/wall.png"), "wall under textures");
  EXPECT_EQ(LoadAssetText("assets/textures/wall.png"), "wall under assets/textures");
}

TEST_F(ArchiveBackedFolders, UnclaimedFoldersBecomeDirectoryEntries) {
  MountDataZip(kGameArchive);
  Install("data", "assets");
  testing::TempDir elsewhere;
  const std::string outside = elsewhere.Join("data");

  // None of these directories exists yet, and mounting them still succeeds. Unclaimed folders need
  // no second key, since they are registered under the path as given.
  for (const std::string& path : {outside, std::string("data2"), std::string("Data"), std::string("other/data")}) {
    EXPECT_TRUE(MountFolder(path)) << path;
  }
  EXPECT_TRUE(warnings_.empty());
  // A Directory entry finds files once its directory appears.
  EXPECT_FALSE(AssetExists("note.txt"));
  elsewhere.WriteFile("data/note.txt", "n");
  EXPECT_TRUE(AssetExists("note.txt"));
  UnmountAssetsFolder(outside.c_str());
  EXPECT_FALSE(AssetExists("note.txt"));
}

TEST_F(ArchiveBackedFolders, AMissingArchiveIsRefusedWithAWarning) {
  mounted_.source = AssetsSource::Zip;
  mounted_.working_dir = dir_.path();
  const std::string missing = dir_.Join("data.zip");
  mounted_.data_package = missing;
  // Installing opens no archive, so the missing file shows up only when a folder is mounted.
  Install("data", "assets");

  const std::string folder = InWorkingDir("data/textures");
  EXPECT_FALSE(MountFolder(folder));
  ASSERT_EQ(warnings_.size(), 1u);
  EXPECT_EQ(warnings_[0], "Failed to mount archive archive '" + missing + "' for assets folder '" + folder +
                              "': failed to open '" + missing + "': " + std::strerror(ENOENT));
  mounted_.data_package.clear();  // nothing to unmount
}

TEST_F(ArchiveBackedFolders, ShareTheDataArchiveContainer) {
  MountDataZip(kGameArchive);
  // A weak pointer watches the container without keeping it alive; the inner scope drops the
  // strong one, leaving the mounts as owners.
  std::weak_ptr<AssetContainer> watched;
  {
    std::shared_ptr<AssetContainer> container;
    std::string error;
    ASSERT_TRUE(OpenArchive(mounted_.data_package, container, error, nullptr)) << error;
    watched = container;
  }
  ASSERT_FALSE(watched.expired());  // the archive mount holds it

  Install("data", "assets");
  ASSERT_TRUE(MountFolder(InWorkingDir("data/textures"), "data/textures"));
  UnmountArchive(mounted_.data_package.c_str());
  EXPECT_FALSE(watched.expired()) << "the folder must hold the archive mount's container, not a second one";
  EXPECT_EQ(LoadAssetText("wall.png"), "wall under assets/textures");

  ClearAssetsFolderResolver();
  UnmountAssetsFolder("data/textures");
  EXPECT_TRUE(watched.expired());
}

TEST_F(ArchiveBackedFolders, InstallClearsTheHookUnlessTheDataIsAnArchive) {
  MountDataZip(kGameArchive);
  const std::string folder = InWorkingDir("data/textures");
  LauncherConfig config;
  // The logical data path stays at its default, which the installing cases below rely on to cover
  // "data/textures".
  config.archive_root = "assets";

  struct Case {
    AssetsSource source;
    bool with_package;
    bool installs;
  };
  // Only a Folder source or an empty package clears the hook; Legacy and None install it just as
  // Zip does.
  for (const Case& c : {Case{AssetsSource::Folder, true, false}, Case{AssetsSource::Zip, false, false},
                        Case{AssetsSource::Zip, true, true}, Case{AssetsSource::Legacy, true, true},
                        Case{AssetsSource::None, true, true}}) {
    // A resolver that claims everything into a missing archive shows whether it was replaced.
    SetAssetsFolderResolver([this](const std::string&, AssetsFolderResolution& r) {
      r.folder = "k";
      r.archive = dir_.Join("missing.zip");
      return true;
    });
    // A copy, so that `mounted_` keeps the package path TearDown needs.
    MountedAssets mounted = mounted_;
    mounted.source = c.source;
    if (!c.with_package) mounted.data_package.clear();
    EXPECT_TRUE(InstallArchiveFolderResolver(mounted, config));

    warnings_.clear();
    EXPECT_TRUE(MountFolder(folder, "data/textures"));
    EXPECT_TRUE(warnings_.empty());
    // When the hook was cleared, the folder mounts as a plain directory that does not exist, so
    // the mount succeeds but the file is not found.
    EXPECT_EQ(AssetExists("wall.png"), c.installs) << static_cast<int>(c.source);
    ClearAssetsFolderResolver();
    // The folder is registered under its full path when the hook was cleared and under
    // "data/textures" when it was installed. Both are removed, or the next case would meet a key
    // already in use.
    UnmountAssetsFolder(folder.c_str());
    UnmountAssetsFolder("data/textures");
  }
}

}  // namespace
}  // namespace zr::launcher_app
