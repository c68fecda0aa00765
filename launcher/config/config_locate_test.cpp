// Tests of configuration discovery and the name lookups, over a mounted data
// folder and a mounted ZIP archive built by the tests.
#include "launcher/config/asset_lookup.h"
#include "launcher/config/config_locate.h"

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "assets/registry.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip_writer.h"

namespace zr::launcher_app {
namespace {

using namespace std::string_literals;

using Files = std::vector<std::pair<std::string, std::string>>;  // asset name, content

// Runs the name lookups, LocateLauncherConfig and MountedAssetPath against real data sources built
// in a temporary directory. MountedSource writes the given files as a data folder or a data.zip,
// mounts it and unmounts it when it goes out of scope, so a test checks ok() before it looks
// anything up. Mounting changes state that the lookups read without being handed it, which is why
// each source lives only as long as the test or case that needs it. These two constants are the
// messages without a hint; cases append the hint they expect.
const std::string kFolderMessage = "asset not found: bootstrap.json or launcher.json";
const std::string kArchiveMessage =
    "asset not found: bootstrap.json, launcher.json, data/bootstrap.json, or data/launcher.json";

// One data source, mounted for the life of the object: a data folder in a
// temporary working directory, or a data.zip there.
class MountedSource {
 public:
  // A constructor cannot use ASSERT_TRUE, so the outcome of the mount is kept for ok(). Every
  // source other than Folder is written as an archive, which lets a case pass AssetsSource::None
  // and still have something mounted.
  MountedSource(AssetsSource source, const Files& files) {
    mounted_.source = source;
    mounted_.working_dir = dir_.path();
    if (source == AssetsSource::Folder) {
      mounted_.data_dir = dir_.MakeDir("data");
      for (const auto& [name, content] : files) dir_.WriteFile("data/" + name, content);
      mounted_ok_ = MountAssetsFolder(mounted_.data_dir.c_str());
    } else {
      std::vector<testing::ZipEntrySpec> entries;
      for (const auto& [name, content] : files) entries.push_back({name, content});
      mounted_.data_package = dir_.WriteFile("data.zip", testing::MakeZipBytes(entries));
      mounted_ok_ = MountArchive(mounted_.data_package.c_str());
    }
  }
  // Exactly one of the two paths is set by the constructor, and it tells which unmount applies.
  // The body runs before the members are destroyed, so the source is unmounted while the temporary
  // directory still exists.
  ~MountedSource() {
    if (!mounted_.data_dir.empty()) UnmountAssetsFolder(mounted_.data_dir.c_str());
    if (!mounted_.data_package.empty()) UnmountArchive(mounted_.data_package.c_str());
  }
  // A copy would unmount the same source a second time.
  MountedSource(const MountedSource&) = delete;
  MountedSource& operator=(const MountedSource&) = delete;

  bool ok() const { return mounted_ok_; }
  // A file in the working directory, beside the data source.
  void WriteBeside(const std::string& name, const std::string& content) { dir_.WriteFile(name, content); }
  // The reference is valid only while this object lives.
  const MountedAssets& mounted() const { return mounted_; }

 private:
  testing::TempDir dir_;
  MountedAssets mounted_;
  bool mounted_ok_ = false;
};

// The parameter is the kind of source, so the same names must give the same results from a folder
// and from an archive.
class NameLookup : public ::testing::TestWithParam<AssetsSource> {};

TEST_P(NameLookup, FindsTheFirstCandidateThatExists) {
  MountedSource source(GetParam(), {{"main.lua", "top"},
                                    {"data/main.lua", "under root"},
                                    {"app/x.lua", "x"},
                                    {"only_top.lua", "t"}});
  ASSERT_TRUE(source.ok());
  // The file really exists one level above the data folder, so for a folder source a miss on
  // "../escape.lua" shows that the name was rejected, not that there was nothing to find.
  source.WriteBeside("escape.lua", "outside the data");
  struct Case {
    std::string name;
    std::string base;
    std::string expected;  // "" when nothing may be found
  };
  const std::vector<Case> cases = {
      {"main.lua", "data", "data/main.lua"},   // the joined name sorts first
      {"only_top.lua", "data", "only_top.lua"},
      {"x.lua", "app", "app/x.lua"},
      {"app\\x.lua", "", "app/x.lua"},          // always the all-slash form
      {"app\\x.lua", "data", "app/x.lua"},
      {"main.lua", "", "main.lua"},
      {"missing.lua", "data", ""},
      // Nothing outside the data is reachable, whatever the source.
      {"../escape.lua", "data", ""},
      {"..\\escape.lua", "", ""},
      {"app/../../escape.lua", "", ""},
      {"/main.lua", "", ""},
      {"\\main.lua", "data", ""},
      {"main.lua\0x"s, "", ""},  // no lookup cut short at a NUL
  };
  for (const Case& c : cases) {
    // A marker value shows that a failed lookup leaves the output alone, which an empty string
    // could not tell apart from a cleared one.
    std::string found = "untouched";
    const bool ok = FindAssetNameUnder(c.name, c.base, found);
    EXPECT_EQ(ok, !c.expected.empty()) << c.name << " under " << c.base;
    EXPECT_EQ(found, ok ? c.expected : "untouched") << c.name << " under " << c.base;
  }
  std::string found = "untouched";
  // Without a base the candidates are "data/main.lua" and "data\main.lua"; the slash form sorts
  // first (0x2F before 0x5C) and is the name reported.
  EXPECT_TRUE(FindAssetName("data\\main.lua", found));
  EXPECT_EQ(found, "data/main.lua");
  found = "untouched";
  // The file is stored as "app/x.lua", and with no base nothing joins "app" to the name.
  EXPECT_FALSE(FindAssetName("x.lua", found));
  EXPECT_EQ(found, "untouched");
}

INSTANTIATE_TEST_SUITE_P(FolderAndZip, NameLookup, ::testing::Values(AssetsSource::Folder, AssetsSource::Zip));

// One source and the expected outcome. An empty config_asset marks a case that must fail, and
// text_or_error is then the whole error message; otherwise it is the configuration's text.
struct LocateCase {
  const char* what;
  AssetsSource source;
  Files files;
  std::string config_asset;  // "" when none may be found
  std::string text_or_error;
};

// Mounts the case's source, runs the search once and checks every output that the outcome defines.
// It is a separate function so that a failed ASSERT_TRUE leaves only this case and the remaining
// ones still run.
void ExpectLocate(const LocateCase& c) {
  MountedSource source(c.source, c.files);
  ASSERT_TRUE(source.ok()) << c.what;
  std::string config_asset = "untouched";
  std::string text = "untouched";
  std::string error;
  std::string config_path = "untouched";
  const bool ok = LocateLauncherConfig(source.mounted(), config_asset, text, error, &config_path);
  // On failure only the error may be written, so the asset name and text must keep their markers.
  if (c.config_asset.empty()) {
    EXPECT_FALSE(ok) << c.what;
    EXPECT_EQ(error, c.text_or_error) << c.what;
    EXPECT_EQ(config_asset, "untouched") << c.what;
    EXPECT_EQ(text, "untouched") << c.what;
    return;
  }
  EXPECT_TRUE(ok) << c.what << ": " << error;
  EXPECT_EQ(config_asset, c.config_asset) << c.what;
  EXPECT_EQ(text, c.text_or_error) << c.what;
  // Shown as it would be after a look at the disk.
  EXPECT_EQ(config_path, MountedAssetPath(source.mounted(), config_asset)) << c.what;
}

TEST(LocateLauncherConfig, CandidateOrderAndMessages) {
  // For "myapp/", which holds both files, the hint names bootstrap.json because PackedFolderHint
  // tries that name first and stops at the first hit; two files in one folder still count as one
  // holder. With "a/" and "b/" the second holder cancels the hint, leaving the bare message.
  // AssetsSource::None is not Folder, so it gets the four-name message.
  const std::vector<LocateCase> cases = {
      {"bootstrap wins over launcher", AssetsSource::Folder,
       {{"launcher.json", "L"}, {"bootstrap.json", "B"}}, "bootstrap.json", "B"},
      {"a folder's data/ names are not candidates", AssetsSource::Folder,
       {{"data/launcher.json", "D"}}, "",
       kFolderMessage + "; found 'data/launcher.json': the data folder holds the application inside the folder "
                        "'data/'; move the folder's contents into data/"},
      {"an archive of the application's folder", AssetsSource::Zip,
       {{"myapp/main.lua", ""}, {"myapp/launcher.json", "{}"}, {"myapp/bootstrap.json", "{}"}}, "",
       kArchiveMessage + "; found 'myapp/bootstrap.json': the archive holds the application inside the folder "
                         "'myapp/'; pack the folder's contents instead"},
      {"two folders name no single fix", AssetsSource::Zip,
       {{"a/launcher.json", "{}"}, {"b/bootstrap.json", "{}"}}, "", kArchiveMessage},
      {"only a top-level folder counts", AssetsSource::Zip, {{"a/b/bootstrap.json", "{}"}}, "", kArchiveMessage},
      {"an empty folder", AssetsSource::Folder, {{"other.json", "{}"}}, "", kFolderMessage},
      {"the order decides, not the depth", AssetsSource::Zip,
       {{"data/bootstrap.json", "DB"}, {"launcher.json", "L"}}, "launcher.json", "L"},
      {"an archive's data/ folder", AssetsSource::Zip, {{"data/launcher.json", "DL"}}, "data/launcher.json", "DL"},
      {"data/bootstrap before data/launcher", AssetsSource::Zip,
       {{"data/launcher.json", "DL"}, {"data/bootstrap.json", "DB"}}, "data/bootstrap.json", "DB"},
      {"a zero-byte configuration is found", AssetsSource::Zip, {{"bootstrap.json", ""}}, "bootstrap.json", ""},
      {"bytes exactly as stored", AssetsSource::Zip,
       {{"launcher.json", "\xEF\xBB\xBF{ }\r\n"}}, "launcher.json", "\xEF\xBB\xBF{ }\r\n"},
      {"a NUL byte and what follows it kept", AssetsSource::Zip,
       {{"launcher.json", "{\"entry\":\"m\"}\0tail"s}}, "launcher.json", "{\"entry\":\"m\"}\0tail"s},
      {"an archive without one", AssetsSource::Zip, {{"main.lua", ""}}, "", kArchiveMessage},
      {"an archive made from \".\"", AssetsSource::Zip, {{"./main.lua", ""}, {"./bootstrap.json", "{}"}}, "",
       kArchiveMessage + " (the archive stores it as './bootstrap.json', which cannot be found; repack it with zr-pack)"},
      {"a name stored with backslashes", AssetsSource::Zip, {{"data\\launcher.json", "{}"}}, "",
       kArchiveMessage + " (the archive stores it as 'data\\launcher.json', which cannot be found; repack it with zr-pack)"},
      {"another letter case", AssetsSource::Zip, {{"Bootstrap.json", "{}"}}, "",
       kArchiveMessage + " (found 'Bootstrap.json', which differs in letter case)"},
#ifndef _WIN32  // there a folder's file names are found in any letter case
      {"another letter case in a folder", AssetsSource::Folder, {{"Bootstrap.json", "{}"}}, "",
       kFolderMessage + " (found 'Bootstrap.json', which differs in letter case)"},
#endif
      {"an archive of unknown kind", AssetsSource::None, {{"x", ""}}, "", kArchiveMessage},
  };
  // Each call mounts and unmounts its own source, so no case sees another's files.
  for (const LocateCase& c : cases) ExpectLocate(c);
}

// Covers the three forms in the order the function tries them: a file path under the data folder,
// "<package>:<name>", and the bare name.
TEST(MountedAssetPath, FolderFileArchiveEntryOrBareName) {
  MountedSource folder(AssetsSource::Folder, {{"launcher.json", "{}"}});
  ASSERT_TRUE(folder.ok());
  const MountedAssets& f = folder.mounted();
  EXPECT_EQ(MountedAssetPath(f, "launcher.json"), f.data_dir + "/launcher.json");
  // The file is not on disk and a folder source has no package, so the name alone is left.
  EXPECT_EQ(MountedAssetPath(f, "missing.json"), "missing.json");
  // A file just read from that path is not looked up again; one read from
  // elsewhere is.
  EXPECT_EQ(MountedAssetPath(f, "gone.json", f.data_dir + "/gone.json"), f.data_dir + "/gone.json");
  // The paths differ, so the disk is asked after all, and gone.json was never written.
  EXPECT_EQ(MountedAssetPath(f, "gone.json", "/elsewhere/gone.json"), "gone.json");
  // An empty read_from matches no joined path, so this acts like the two-argument form.
  EXPECT_EQ(MountedAssetPath(f, "launcher.json", ""), f.data_dir + "/launcher.json");

  // An archive source leaves data_dir empty, which skips the disk check entirely.
  MountedSource zip(AssetsSource::Zip, {{"data/launcher.json", "{}"}});
  ASSERT_TRUE(zip.ok());
  const MountedAssets& z = zip.mounted();
  EXPECT_EQ(MountedAssetPath(z, "data/launcher.json"), z.data_package + ":data/launcher.json");
  // The archive holds no such entry; the package form is built without checking that the name
  // exists.
  EXPECT_EQ(MountedAssetPath(z, "x\\y"), z.data_package + ":x\\y");  // the name unchanged

  // With neither a data folder nor a package set, there is nothing to put in front of the name.
  EXPECT_EQ(MountedAssetPath(MountedAssets{}, "launcher.json"), "launcher.json");
}

}  // namespace
}  // namespace zr::launcher_app
