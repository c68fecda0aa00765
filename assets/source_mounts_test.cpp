// Tests of the sources mounted over the data: where they stand in the search,
// mount points, duplicates, unmounting and what a look-up reports of them.
#include "assets/source_mounts.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "assets/asset_read.h"
#include "assets/registry.h"
#include "assets/test_support_internal.h"
#include "tests/support/legacy_writer.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip_writer.h"

namespace zr {
namespace {

using testing::TempDir;

// The helpers build archives in a temporary folder, mount them and read through the public
// look-up, so the tests compare plain strings and results.
class SourceMountsTest : public testing::RegistryFixture {
 protected:
  std::string Zip(const std::string& relative, const std::vector<testing::ZipEntrySpec>& entries) {
    return dir_.WriteFile(relative, testing::MakeZipBytes(entries));
  }

  // The text of `name` as a whole read finds it; "<missing>" when nothing does.
  static std::string Read(const std::string& name) {
    FoundAsset found;
    AssetError error;
    // A read that fails also gives "<missing>", so this text alone does not tell an absent asset
    // from a broken one.
    if (FindAsset({name}, AssetUse::kBytes, true, found, error) != AssetFind::kFound) return "<missing>";
    return std::string(found.bytes.text());
  }

  static SourceMountResult Mount(const std::string& path, const std::string& at = "", bool text_only = false) {
    std::string error;
    const SourceMountResult result = MountSource(path, SourceOptions{at, text_only}, error);
    // Checks on each mount made through this helper that `error` stays empty unless the result is
    // kFailed.
    EXPECT_TRUE(result == SourceMountResult::kFailed || error.empty()) << error;
    return result;
  }

  TempDir dir_;
};

// Which source answers x.txt for each arrangement of the data and its patches.
TEST_F(SourceMountsTest, MountedSourcesComeFirstWhateverTheirKind) {
  // x.txt is in each source with a different text, so the text read names the source that
  // answered. only.txt is in the data alone and shows that a miss in the patches falls through.
  const std::string data_folder = dir_.MakeDir("data");
  dir_.WriteFile("data/x.txt", "data folder");
  dir_.WriteFile("data/only.txt", "only in the data");
  const std::string data_zip = Zip("data.zip", {{"x.txt", "data zip"}, {"only.txt", "only in the zip"}});
  const std::string engine = dir_.MakeDir("engine");
  dir_.WriteFile("engine/x.txt", "engine folder");
  const std::string patch1 = Zip("patches/1.zip", {{"x.txt", "patch 1"}});
  const std::string patch2 = Zip("patches/2.zip", {{"x.txt", "patch 2"}});
  const std::string mod = dir_.MakeDir("mod");
  dir_.WriteFile("mod/x.txt", "mod folder");

  struct Case {
    const char* what;
    bool data_is_folder;
    bool engine_folder;
    std::vector<std::string> mounted;  // in mounting order
    const char* expected;
  };
  // The rows vary the kind of the data, the kind of the patches and their order. The reversed pair
  // shows that the mounting order decides, not the file name.
  const std::vector<Case> cases = {
      {"a patch archive over a data folder", true, false, {patch1}, "patch 1"},
      {"a patch archive over a data archive", false, false, {patch1}, "patch 1"},
      {"a patch archive over a folder the engine mounted later", false, true, {patch1}, "patch 1"},
      {"the later of two archives", true, false, {patch1, patch2}, "patch 2"},
      {"the later of two, the other way round", false, false, {patch2, patch1}, "patch 1"},
      {"an archive mounted after a folder", true, false, {mod, patch1}, "patch 1"},
      {"a folder mounted after an archive", false, true, {patch1, mod}, "mod folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.data_is_folder) {
      ASSERT_TRUE(MountAssetsFolder(data_folder.c_str()));
    } else {
      ASSERT_TRUE(MountArchive(data_zip.c_str()));
    }
    for (const std::string& path : c.mounted) ASSERT_EQ(Mount(path), SourceMountResult::kMounted);
    // Mounted after the patches on purpose: being later must not put an engine folder ahead of
    // them.
    if (c.engine_folder) {
      ASSERT_TRUE(MountAssetsFolder(engine.c_str()));
    }
    EXPECT_EQ(Read("x.txt"), c.expected);
    // What no mounted source holds still comes from the data.
    EXPECT_EQ(Read("only.txt"), c.data_is_folder ? "only in the data" : "only in the zip");
    UnmountAllSources();
    // Both rows with the engine folder use the data archive, and with the patches gone the folder
    // answers before it.
    EXPECT_EQ(Read("x.txt"), c.engine_folder ? "engine folder" : c.data_is_folder ? "data folder" : "data zip");
    // All three are unmounted whatever the row mounted, so that the next row starts from empty
    // lists.
    UnmountAssetsFolder(engine.c_str());
    UnmountAssetsFolder(data_folder.c_str());
    UnmountArchive(data_zip.c_str());
  }
}

// The engine's folders inside the data archive (through the resolver) come
// after the mounted sources too.
TEST_F(SourceMountsTest, MountedSourcesComeBeforeArchiveBackedFolders) {
  const std::string data_zip = Zip("data.zip", {{"levels/x.txt", "data zip"}});
  const std::string patch = Zip("patch.zip", {{"x.txt", "patch"}});
  ASSERT_TRUE(MountArchive(data_zip.c_str()));
  // The resolver maps the made-up folder virtual/levels to levels inside the data archive and
  // declines any other name. It holds `data_zip` by reference, so it has to be cleared before this
  // test returns.
  SetAssetsFolderResolver([&](const std::string& folder, AssetsFolderResolution& resolution) {
    if (folder != "virtual/levels") return false;
    resolution = AssetsFolderResolution{folder, data_zip, "levels"};
    return true;
  });
  ASSERT_TRUE(MountAssetsFolder("virtual/levels"));
  // The archive holds only levels/x.txt, so finding x.txt proves that the folder is mounted
  // through the resolver before the patch is tried against it.
  EXPECT_EQ(Read("x.txt"), "data zip");
  ASSERT_EQ(Mount(patch), SourceMountResult::kMounted);
  EXPECT_EQ(Read("x.txt"), "patch");
  UnmountAssetsFolder("virtual/levels");
  ClearAssetsFolderResolver();
  UnmountArchive(data_zip.c_str());
}

TEST_F(SourceMountsTest, AMountPointPlacesTheSourceUnderItsPrefix) {
  // The data has its own mods/forest, so the mod shares that folder with it, while mods/lake
  // exists only as a mount point.
  const std::string data = dir_.MakeDir("data");
  dir_.WriteFile("data/mods/forest/y.lua", "data's y");
  dir_.WriteFile("data/x.lua", "data's x");
  const std::string forest = dir_.MakeDir("forest");
  dir_.WriteFile("forest/x.lua", "forest's x");
  dir_.WriteFile("forest/deep/z.lua", "forest's z");
  testing::LegacyArchiveSpec lake;
  lake.entries.push_back(testing::LegacyEntrySpec{.alias = "w.lua", .data = "lake's w"});
  const std::string legacy = dir_.WriteFile("lake.gsa", testing::MakeLegacyBytes(lake));
  ASSERT_TRUE(MountAssetsFolder(data.c_str()));
  ASSERT_EQ(Mount(forest, "mods/forest"), SourceMountResult::kMounted);
  ASSERT_EQ(Mount(legacy, "mods/lake"), SourceMountResult::kMounted);

  EXPECT_EQ(Read("mods/forest/x.lua"), "forest's x");
  // Backslashes count as separators, both in the mount point and below it.
  EXPECT_EQ(Read("mods\\forest\\deep\\z.lua"), "forest's z");
  EXPECT_EQ(Read("mods/lake/w.lua"), "lake's w");
  EXPECT_EQ(Read("x.lua"), "data's x");            // not under the prefix: not the mod's
  EXPECT_EQ(Read("mods/forest/y.lua"), "data's y");  // the mod does not hold it
  // The prefix must end at a separator. Comparing characters alone would strip mods/forest and
  // leave x.lua, which the mod does hold.
  EXPECT_EQ(Read("mods/forestx.lua"), "<missing>");
  // The dots are resolved before the mount point is matched: the name becomes mods/forest/x.lua.
  EXPECT_EQ(Read("mods/forest/../forest/x.lua"), "forest's x");

  std::vector<std::string> names;
  std::string error;
  ASSERT_EQ(ListAssetFolder("", names, error), AssetFolderListing::kListed);
  // The data folder and both mount points supply mods/, yet it is listed once.
  EXPECT_EQ(names, (std::vector<std::string>{"mods/", "x.lua"}));
  ASSERT_EQ(ListAssetFolder("mods", names, error), AssetFolderListing::kListed);
  // lake/ comes from the mount point alone; there is no such folder in the data.
  EXPECT_EQ(names, (std::vector<std::string>{"forest/", "lake/"}));
  ASSERT_EQ(ListAssetFolder("mods/forest", names, error), AssetFolderListing::kListed);
  // A merged listing: deep/ and x.lua are the mod's, y.lua is the data's.
  EXPECT_EQ(names, (std::vector<std::string>{"deep/", "x.lua", "y.lua"}));
  ASSERT_EQ(ListAssetFolder("mods/lake", names, error), AssetFolderListing::kListed);
  EXPECT_EQ(names, (std::vector<std::string>{"w.lua"}));
  // This has to come before the climbing names below. Under the data folder's path,
  // mods/forest/../../../outer/secret.txt leads to outer/secret.txt in the temporary folder, which
  // exists.
  UnmountAssetsFolder(data.c_str());

  // A name that climbs out of a mounted folder never reaches what lies
  // beside it, as it would through the data folder's path.
  const std::string top = dir_.MakeDir("outer/top");
  dir_.WriteFile("outer/secret.txt", "beside the mod");
  ASSERT_EQ(Mount(top), SourceMountResult::kMounted);
  EXPECT_EQ(Read("../secret.txt"), "<missing>");
  // Two of the steps up cancel mods/forest and the third leaves the top, so no mounted source may
  // answer.
  EXPECT_EQ(Read("mods/forest/../../../outer/secret.txt"), "<missing>");
}

TEST_F(SourceMountsTest, TheSameFileOrFolderIsMountedOnce) {
  const std::string data = dir_.MakeDir("game/data");
  const std::string patch = Zip("game/patch.zip", {{"x.txt", "patch"}});
  const std::string mod = dir_.MakeDir("game/mod");
  ASSERT_TRUE(MountAssetsFolder(data.c_str()));
  ASSERT_EQ(Mount(patch), SourceMountResult::kMounted);
  ASSERT_EQ(Mount(mod, "mods/mod"), SourceMountResult::kMounted);

  EXPECT_EQ(Mount(patch), SourceMountResult::kDuplicate);
  EXPECT_EQ(Mount(dir_.Join("game/data/../patch.zip")), SourceMountResult::kDuplicate);
  // Another mount point does not make it another source, and neither do the dot and the trailing
  // slash in the path.
  EXPECT_EQ(Mount(dir_.Join("game/./mod/"), "elsewhere"), SourceMountResult::kDuplicate);
  // The data folder is not in the list of mounted sources; it is recognised by asking for the
  // identity of its path again.
  EXPECT_EQ(Mount(dir_.Join("game/mod/../data")), SourceMountResult::kDuplicate);  // the data source
  // Not every system lets a test create links, so this check runs only where one could be made.
  // The link has the identity of the file it leads to.
  if (testing::TryCreateSymlink(patch, dir_.Join("link.zip"))) {
    EXPECT_EQ(Mount(dir_.Join("link.zip")), SourceMountResult::kDuplicate);
  }
  // The patch and the mod: refused duplicates added nothing, and the data folder is not listed
  // here.
  EXPECT_EQ(ListMountedSources().size(), 2u);
  UnmountAssetsFolder(data.c_str());
}

TEST_F(SourceMountsTest, WhatCannotBeMounted) {
  dir_.WriteFile("notes.txt", "not an archive");
  // Three of the four bytes that open a zip entry: enough to look like an archive, too few to be
  // one.
  dir_.WriteFile("cut.zip", "PK\x03");
  std::string broken = testing::MakeZipBytes({{"x.txt", "x"}});
  // The record that ends a zip is at least 22 bytes long, so losing 10 leaves it incomplete and
  // the directory cannot be found.
  broken.resize(broken.size() - 10);
  dir_.WriteFile("broken.zip", broken);
  struct Case {
    std::string path;
    SourceMountResult result;
    std::string error;
  };
  // The first two rows are paths with nothing there and expect no error text. The second goes
  // through a file as if it were a folder. The others exist but cannot be read as archives, each
  // for its own reason.
  const std::vector<Case> cases = {
      {dir_.Join("absent.zip"), SourceMountResult::kNotFound, ""},
      {dir_.Join("notes.txt/inside"), SourceMountResult::kNotFound, ""},
      {dir_.Join("notes.txt"), SourceMountResult::kFailed, "unsupported archive format"},
      {dir_.Join("cut.zip"), SourceMountResult::kFailed, "truncated archive header"},
      {dir_.Join("broken.zip"), SourceMountResult::kFailed, "failed finding central directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::string error;
    EXPECT_EQ(MountSource(c.path, SourceOptions{}, error), c.result);
    EXPECT_EQ(error, c.error);
  }
  // A pipe has to be refused by its type. Opening one for reading with no writer would block, and
  // the test would hang instead of failing.
  if (testing::TryCreateFifo(dir_.Join("pipe"))) {
    std::string error;
    EXPECT_EQ(MountSource(dir_.Join("pipe"), SourceOptions{}, error), SourceMountResult::kFailed);
    EXPECT_EQ(error, "not a folder or an archive");
  }
  // None of the refused paths may have left a source behind.
  EXPECT_TRUE(ListMountedSources().empty());
}

TEST_F(SourceMountsTest, UnmountingLeavesOpenStreamsReading) {
  std::string big(300000, '\0');
  // The letters run a, h, o, v, c and repeat after 26 bytes, so a stream that resumes at a wrong
  // offset shows up unless it is off by a multiple of 26.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i * 7 % 26);
  const std::string patch = Zip("patch.zip", {{"big.txt", big}});
  const std::string mod = dir_.MakeDir("mod");
  dir_.WriteFile("mod/small.txt", "from the mod folder");
  ASSERT_EQ(Mount(patch), SourceMountResult::kMounted);
  ASSERT_EQ(Mount(mod), SourceMountResult::kMounted);

  FoundAsset stream;
  FoundAsset file;
  AssetError error;
  ASSERT_EQ(FindAsset({"big.txt"}, AssetUse::kStream, true, stream, error), AssetFind::kFound);
  ASSERT_EQ(FindAsset({"small.txt"}, AssetUse::kStream, true, file, error), AssetFind::kFound);
  // Reads 1000 bytes before the unmount, so that the archive's stream is caught in the middle of
  // its file. The folder's stream has not been read at all by then.
  std::string head(1000, '\0');
  std::size_t got = 0;
  ASSERT_TRUE(stream.reader->Read(head.data(), head.size(), got, error)) << error.text;
  ASSERT_EQ(got, head.size());

  // Unmounted by another spelling of its path: the same archive.
  EXPECT_TRUE(UnmountSource(dir_.Join("./patch.zip")));
  EXPECT_TRUE(UnmountSource(mod));
  // The second attempt matches neither by path nor by identity, since the source has left the
  // list.
  EXPECT_FALSE(UnmountSource(mod));
  // New look-ups miss at once, although a stream from the same archive is still open.
  EXPECT_EQ(Read("big.txt"), "<missing>");
  // The part read before the unmount and the rest read after it must join into the full 300000
  // bytes, with nothing lost or repeated at byte 1000.
  EXPECT_EQ(head + testing::ReadAll(*stream.reader), big);
  EXPECT_EQ(testing::ReadAll(*file.reader), "from the mod folder");
}

TEST_F(SourceMountsTest, ALookUpSaysWhereTheAssetIsAndWhetherItsSourceIsTextOnly) {
  const std::string data = dir_.MakeDir("data");
  dir_.WriteFile("data/a.lua", "data");
  dir_.WriteFile("data/b.lua", "data");
  // b.lua is also in the data, so its row below shows that the source reported is the one that
  // wins the search.
  const std::string patch = Zip("patch.zip", {{"b.lua", "patch"}, {"sub/c.lua", "patch"}});
  const std::string mod = dir_.MakeDir("mod");
  dir_.WriteFile("mod/d.lua", "mod");
  ASSERT_TRUE(MountAssetsFolder(data.c_str()));
  ASSERT_EQ(Mount(patch), SourceMountResult::kMounted);
  ASSERT_EQ(Mount(mod, "mods/m", true), SourceMountResult::kMounted);

  struct Case {
    const char* name;
    std::string source;
    const char* inner;
    bool text_only;
  };
  // `source` is the path as mounted and `inner` the name inside it, in normal form and without the
  // mount point: mods/m/d.lua is d.lua in the mod. Only the mod was mounted as text only, and the
  // flag must not spread to the others.
  const std::vector<Case> cases = {
      {"a.lua", data, "a.lua", false},
      {"./b.lua", patch, "b.lua", false},
      {"sub\\c.lua", patch, "sub/c.lua", false},
      {"mods/m/d.lua", mod, "d.lua", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FoundAsset found;
    AssetError error;
    ASSERT_EQ(FindAsset({c.name}, AssetUse::kLocate, true, found, error), AssetFind::kFound);
    EXPECT_EQ(found.source, c.source);
    EXPECT_EQ(found.inner, c.inner);
    EXPECT_EQ(found.text_only, c.text_only);
    FoundAsset bytes;
    ASSERT_EQ(FindAsset({c.name}, AssetUse::kBytes, true, bytes, error), AssetFind::kFound);
    // Reading the bytes must report the same flag as locating the asset, since either use may be
    // the one a caller relies on.
    EXPECT_EQ(bytes.text_only, c.text_only);
  }

  const std::vector<MountedSource> list = ListMountedSources();
  // The two mounted sources, with the later one first; the data folder is not among them.
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].path, mod);
  EXPECT_EQ(list[0].kind, SourceKind::kFolder);
  EXPECT_EQ(list[0].at, "mods/m");
  EXPECT_TRUE(list[0].text_only);
  EXPECT_EQ(list[1].path, patch);
  EXPECT_EQ(list[1].kind, SourceKind::kZip);
  EXPECT_FALSE(list[1].text_only);
  UnmountAssetsFolder(data.c_str());
}

// Look-ups past archive sources ask a filter first; it must never hide a
// name, through growing, refilling after an unmount and mount points.
TEST_F(SourceMountsTest, EveryNameStaysFoundAsArchivesComeAndGo) {
  const auto archive = [&](const std::string& file, const std::string& tag, int count) {
    std::vector<testing::ZipEntrySpec> entries;
    for (int i = 0; i < count; ++i) {
      // Spreads the files over seven folders: with tag "a", number 10 becomes dir3/a10.lua.
      entries.push_back({"dir" + std::to_string(i % 7) + "/" + tag + std::to_string(i) + ".lua", tag, false});
    }
    // A folder's own entry, to check further down that it is not found as a file.
    entries.push_back({"folder/", "", false, true});
    return Zip(file, entries);
  };
  const std::string a = archive("a.zip", "a", 3000);
  const std::string b = archive("b.zip", "b", 5000);
  const std::string c = archive("c.zip", "c", 200);
  const auto found = [](const std::string& name) { return Read(name) != "<missing>"; };
  // Returns the first name that is not found, so that a failed check prints it; an empty string
  // means that all were found.
  const auto all_found = [&](const std::string& prefix, const std::string& tag, int count) {
    for (int i = 0; i < count; ++i) {
      const std::string name = prefix + "dir" + std::to_string(i % 7) + "/" + tag + std::to_string(i) + ".lua";
      if (!found(name)) return name;
    }
    return std::string();
  };
  ASSERT_EQ(Mount(c, "mods/c"), SourceMountResult::kMounted);  // small: the filter grows twice after it
  // The 200 names of c gave 8192 bits (200 * 2 * 16 = 6400, rounded up to a power of two). With a
  // there are 3200 names, which need 51200, so the filter is refilled at 131072.
  ASSERT_EQ(Mount(a), SourceMountResult::kMounted);
  // Now 8200 names need 131200 bits, just over the 131072 there are, so this mount refills the
  // filter once more, at 524288.
  ASSERT_EQ(Mount(b, "b"), SourceMountResult::kMounted);
  EXPECT_EQ(all_found("", "a", 3000), "");
  EXPECT_EQ(all_found("b/", "b", 5000), "");
  EXPECT_EQ(all_found("mods/c/", "c", 200), "");
  // b is mounted under b/, so its names must not answer at the top.
  EXPECT_FALSE(found("dir0/b0.lua"));
  EXPECT_FALSE(found("folder"));

  // The filter is refilled from the 5200 names of b and c, at 262144 bits.
  EXPECT_TRUE(UnmountSource(a));
  EXPECT_FALSE(found("dir0/a0.lua"));
  // Names of the sources that stay must survive the refill; one left out would read as missing
  // although its archive is mounted.
  EXPECT_EQ(all_found("b/", "b", 5000), "");
  EXPECT_EQ(all_found("mods/c/", "c", 200), "");
  // 8200 names need 131200 bits and 262144 are there, so this time the hashes are added to the
  // filter as it stands, without a refill. They differ from the first time because the mount point
  // is part of the name.
  ASSERT_EQ(Mount(a, "again"), SourceMountResult::kMounted);
  EXPECT_EQ(all_found("again/", "a", 3000), "");
}

// Run under ThreadSanitizer with the other concurrency tests: sources come
// and go while other threads look names up, read and list.
TEST_F(SourceMountsTest, ConcurrentMountsAndLookUps) {
  const std::string data = dir_.MakeDir("data");
  dir_.WriteFile("data/x.txt", "data");
  const std::string a = Zip("a.zip", {{"x.txt", "patch a"}, {"a.txt", "a"}});
  const std::string b = Zip("b.zip", {{"x.txt", "patch b"}});
  const std::string mod = dir_.MakeDir("mod");
  dir_.WriteFile("mod/x.txt", "mod");
  ASSERT_TRUE(MountAssetsFolder(data.c_str()));
  std::atomic<bool> done{false};
  // The threads count wrong answers here and the main thread checks the sum once they have ended.
  std::atomic<int> wrong{0};
  // Do not add an ASSERT between starting these threads and joining them: it would return early,
  // and destroying a running std::thread ends the program.
  std::vector<std::thread> readers;
  for (int t = 0; t < 3; ++t) {
    readers.emplace_back([&] {
      while (!done.load()) {
        const std::string x = Read("x.txt");
        // The data folder stays mounted throughout, so x.txt always has an answer. Which of the
        // four is a matter of timing, but "<missing>" or a mixed text is an error.
        if (x != "data" && x != "patch a" && x != "patch b" && x != "mod") ++wrong;
        // No source holds this name, whether or not the mod is mounted at mods/m at that moment.
        if (AssetExists("mods/m/absent.txt")) ++wrong;
        std::vector<std::string> names;
        std::string error;
        if (ListAssetFolder("", names, error) != AssetFolderListing::kListed) ++wrong;
      }
    });
  }
  for (int i = 0; i < 200; ++i) {
    std::string error;
    // Odd rounds mount a and then unmount b, even rounds do the reverse, so the archives take
    // turns and overlap for a while. Results are ignored, since some of the unmounts find nothing.
    MountSource(i % 2 ? a : b, SourceOptions{}, error);
    MountSource(mod, SourceOptions{i % 3 ? "" : "mods/m", true}, error);
    UnmountSource(i % 2 ? b : a);
    // Empties the list in one step while readers are active; the unmount after it then finds no
    // mod.
    if (i % 5 == 0) UnmountAllSources();
    UnmountSource(mod);
  }
  // Must come before the joins, or the readers would loop for ever.
  done = true;
  for (std::thread& reader : readers) reader.join();
  EXPECT_EQ(wrong.load(), 0);
  UnmountAssetsFolder(data.c_str());
}

}  // namespace
}  // namespace zr
