// Data-source discovery: which source wins, how its kind is told, and that
// UnmountAssets undoes the mount.
#include "launcher/discovery.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "assets/asset_read.h"
#include "assets/registry.h"
#include "foundation/log.h"
#include "foundation/platform.h"
#include "launcher/archive_folder_resolver.h"
#include "tests/support/legacy_writer.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip_writer.h"

namespace zr::launcher_app {
namespace {

using zr::testing::TempDir;

// Every source holds an asset named after itself, so the test can tell which
// one was mounted.
std::string ZipHolding(const std::string& marker) { return testing::MakeZipBytes({{marker, "zip"}}); }
// Legacy counterpart of ZipHolding: one entry named after the marker, holding "legacy". The bytes
// decide the kind, so discovery must report AssetsSource::Legacy for them whatever the file is
// called; the KindComesFromContentNotName layout writes them as data.zip.
std::string LegacyHolding(const std::string& marker) {
  testing::LegacyEntrySpec entry;
  entry.alias = marker;
  entry.data = "legacy";
  testing::LegacyArchiveSpec archive;
  archive.entries.push_back(entry);
  return testing::MakeLegacyBytes(archive);
}
// Two entries under one name that holds ": ", so the mount's reason does too.
std::string LegacyWithDuplicate(const std::string& name) {
  testing::LegacyArchiveSpec archive;
  // The two entries share the alias and differ in data, so the clash is over the name and not over
  // equal contents.
  for (const char* data : {"first", "second"}) {
    testing::LegacyEntrySpec entry;
    entry.alias = name;
    entry.data = data;
    archive.entries.push_back(entry);
  }
  return testing::MakeLegacyBytes(archive);
}

// One folder to build and what discovery must make of it. `mounted` drives several checks: "data"
// expects data_dir to be set and data_package empty, an archive name expects the reverse, and ""
// expects both empty. The marker looked up after mounting is derived from it too.
struct Layout {
  // Becomes the test's name suffix, so it must be unique within the table and hold only characters
  // googletest accepts there: letters, digits and underscores.
  const char* name;
  std::vector<std::pair<std::string, std::string>> files;  // relative path, bytes
  // Folders created empty. The layouts use them to occupy an archive's name with something that is
  // not a regular file.
  std::vector<std::string> folders;
  bool found;
  AssetsSource source;
  std::string mounted;  // "data" for the folder, else the archive's file name; "" when none
  // Compared only when `found` is false. Left at "" in such a layout, it says that no candidate
  // exists at all, as in NothingThere.
  std::string unusable = "";          // what discovery says of the candidates it could not mount
  std::vector<std::string> pipes = {};  // FIFOs made before discovery runs
};
// googletest finds this by argument-dependent lookup, so it has to stay in Layout's namespace.
// Without it a failure would dump the struct's raw bytes instead of the layout's name.
void PrintTo(const Layout& layout, std::ostream* os) { *os << layout.name; }

class DiscoveryTest : public ::testing::TestWithParam<Layout> {};

TEST_P(DiscoveryTest, MountsTheFirstUsableSourceAndUnmountsIt) {
  const Layout& layout = GetParam();
  TempDir dir;
  for (const auto& [path, bytes] : layout.files) dir.WriteFile(path, bytes);
  for (const std::string& folder : layout.folders) dir.MakeDir(folder);
  for (const std::string& pipe : layout.pipes) {
    // Skips just the layouts that list a pipe; the others never enter this loop.
    if (!testing::TryCreateFifo(dir.Join(pipe))) GTEST_SKIP() << "no named pipes on this platform";
  }

  MountedAssets mounted;
  // A sentinel: on success discovery must leave the string alone, even when it passed over an
  // unusable candidate first, as in UnreadableArchiveIsPassedOver. On failure it must be
  // overwritten, with "" when no candidate exists.
  std::string unusable = "untouched";
  ASSERT_EQ(DiscoverDataSource(dir.path(), mounted, &unusable), layout.found);
  EXPECT_EQ(unusable, layout.found ? "untouched" : layout.unusable);
  // Checked before the early return because working_dir is set even when nothing was found.
  EXPECT_EQ(mounted.working_dir, dir.path());
  EXPECT_EQ(mounted.source, layout.source);
  const bool folder = layout.mounted == "data";
  EXPECT_EQ(mounted.data_dir, folder ? dir.Join("data") : "");
  EXPECT_EQ(mounted.data_package, !folder && !layout.mounted.empty() ? dir.Join(layout.mounted) : "");
  // Nothing was mounted, so there is no marker to look up and nothing to unmount.
  if (!layout.found) return;

  // For "data.zip" this gives "data.zip.marker". Sources sharing a layout hold differently named
  // markers, so mounting the wrong one fails the lookup even if the record looks right.
  const std::string marker = layout.mounted + ".marker";
  EXPECT_TRUE(AssetExists(marker.c_str()));
  // Mounts outlive the MountedAssets record and are visible to the whole process, as AssetExists
  // takes no context. Unmounting is therefore part of what is tested and also keeps this source
  // out of the next layout.
  UnmountAssets(mounted);
  EXPECT_FALSE(AssetExists(marker.c_str()));
}

// The layouts cover precedence, candidates passed over and the failure text. In
// EveryCandidateThereButUnusable the three reasons come from different checks: data.zip is a
// folder, data.gsa starts with four bytes of no supported kind, and data.nac starts like a ZIP, so
// it gets as far as the ZIP reader and fails there.
INSTANTIATE_TEST_SUITE_P(
    Layouts, DiscoveryTest,
    ::testing::Values(
        Layout{"FolderOnly", {{"data/data.marker", "f"}}, {}, true, AssetsSource::Folder, "data"},
        Layout{"FolderBeatsArchive",
               {{"data/data.marker", "f"}, {"data.zip", ZipHolding("data.zip.marker")}},
               {},
               true,
               AssetsSource::Folder,
               "data"},
        Layout{"PlainFileNamedDataIsSkipped",
               {{"data", "not a folder"}, {"data.zip", ZipHolding("data.zip.marker")}},
               {},
               true,
               AssetsSource::Zip,
               "data.zip"},
        Layout{"ZipBeforeGsa",
               {{"data.zip", ZipHolding("data.zip.marker")}, {"data.gsa", LegacyHolding("data.gsa.marker")}},
               {},
               true,
               AssetsSource::Zip,
               "data.zip"},
        Layout{"OnlyNac", {{"data.nac", LegacyHolding("data.nac.marker")}}, {}, true, AssetsSource::Legacy,
               "data.nac"},
        Layout{"FolderNamedLikeAnArchiveIsPassedOver",
               {{"data.gsa", ZipHolding("data.gsa.marker")}},
               {"data.zip"},
               true,
               AssetsSource::Zip,
               "data.gsa"},
        Layout{"UnreadableArchiveIsPassedOver",
               {{"data.zip", "not an archive"}, {"data.nac", LegacyHolding("data.nac.marker")}},
               {},
               true,
               AssetsSource::Legacy,
               "data.nac"},
        Layout{"KindComesFromContentNotName",
               {{"data.zip", LegacyHolding("data.zip.marker")}},
               {},
               true,
               AssetsSource::Legacy,
               "data.zip"},
        Layout{"PipeNamedLikeAnArchiveIsNeverOpened",
               {{"data.nac", LegacyHolding("data.nac.marker")}},
               {},
               true,
               AssetsSource::Legacy,
               "data.nac",
               "",
               {"data.zip"}},
        Layout{"NothingThere", {{"readme.txt", "x"}}, {}, false, AssetsSource::None, ""},
        Layout{"EveryCandidateThereButUnusable",
               {{"data.gsa", "Rar!"}, {"data.nac", "PK\x05\x06 short"}},
               {"data.zip"},
               false,
               AssetsSource::None,
               "",
               "data.zip: not a regular file; data.gsa: unsupported archive format; data.nac: not a ZIP archive"},
        Layout{"ReasonHoldingAColonIsKeptWhole",
               {{"data.gsa", LegacyWithDuplicate("notes: draft.txt")}},
               {},
               false,
               AssetsSource::None,
               "",
               "data.gsa: duplicate entry 'notes: draft.txt'"},
        Layout{"PipeAloneIsReported", {}, {}, false, AssetsSource::None, "", "data.gsa: not a regular file",
               {"data.gsa"}}),
    [](const ::testing::TestParamInfo<Layout>& info) { return std::string(info.param.name); });

// A candidate the system will not look up is reported with its reason, not
// passed over as missing.
TEST(DiscoveryReasonTest, ANameTheSystemRefusesIsNotMissing) {
  TempDir dir;
  // A link that points to itself: following it never reaches a file, so the lookup fails with
  // ELOOP rather than with "no such file".
  if (!testing::TryCreateSymlink(dir.Join("data.zip"), dir.Join("data.zip"))) GTEST_SKIP() << "no links here";
  MountedAssets mounted;
  std::string unusable;
  EXPECT_FALSE(DiscoverDataSource(dir.path(), mounted, &unusable));
  // The expected text is built with ErrorText because the system's wording for ELOOP differs
  // between platforms.
  EXPECT_EQ(unusable, "data.zip: " + platform::ErrorText(ELOOP));
}

// Discovery's own warnings ("using ..."), logged while it is alive; the
// asset system's mount warnings are left out.
class WarningLog final {
 public:
  // The hook keeps a bare pointer to this object, which is why copying is deleted and the
  // destructor removes the hook. Removal does not bring back an earlier hook, so two of these must
  // not be alive at once.
  WarningLog() { SetLogHook(&WarningLog::Hook, this); }
  ~WarningLog() { SetLogHook(nullptr, nullptr); }
  WarningLog(const WarningLog&) = delete;
  WarningLog& operator=(const WarningLog&) = delete;
  const std::vector<std::string>& warnings() const { return warnings_; }

 private:
  // Static so that it can serve as a plain function pointer; `user` is the `this` handed over in
  // the constructor.
  static void Hook(const char* message, int level, const char*, void* user) {
    if (level == kLogWarning && std::string_view(message).starts_with("using "))
      static_cast<WarningLog*>(user)->warnings_.push_back(message);
  }
  std::vector<std::string> warnings_;
};

// The search resumes behind the inserted text, so a `to` that contains `from` is not replaced
// again. `from` must not be empty: an empty string is found at every position and the loop would
// not end.
void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// The executable's folder and the working directory: which one is used, what
// stands for the working directory afterwards, the warnings and the failure
// line. A player's data in the folder a shortcut starts in never shadows
// what was shipped beside the program.
TEST(DiscoverApplicationDataTest, TheExecutablesFolderThenTheWorkingDirectory) {
  // The expectations for one pair of folders. `place` is checked on failure too, since it then
  // tells whose data could not be used.
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> here;    // files in the working directory
    std::vector<std::pair<std::string, std::string>> beside;  // files beside the executable
    // nullptr means that discovery must return false.
    const char* found_in;  // "here", "beside" or nullptr
    DataPlace place;
    std::string failure = "";  // "<beside>" and "<here>" stand for the two folders
    std::vector<std::string> warnings = {};
  };
  // Both archives hold the same "marker", so finding it shows only that something was mounted.
  // Which folder won is told by comparing working_dir and the mounted path.
  const std::string zip = ZipHolding("marker");
  const std::string gsa = LegacyHolding("marker");
  // Warnings about the working directory go by names present, not by usable data: a data.nac
  // holding "junk" is still named. A zr-launcher file stands for the program and does not count as
  // data.
  const Case cases[] = {
      {"beside only", {}, {{"data.zip", zip}}, "beside", DataPlace::kExecutableFolder},
      {"folder beside", {}, {{"data/marker", "x"}}, "beside", DataPlace::kExecutableFolder},
      {"working directory only", {{"data.gsa", gsa}}, {{"zr-launcher", "x"}}, "here", DataPlace::kWorkingDirectory},
      {"beside wins over the working directory",
       {{"data/x", "x"}, {"data.gsa", gsa}},
       {{"data.zip", zip}},
       "beside",
       DataPlace::kExecutableFolder,
       "",
       {"using the application in the launcher's folder '<beside>'; data/ and data.gsa in the working directory "
        "are not used"}},
      {"one name in the working directory",
       {{"data.nac", "junk"}},
       {{"data/marker", "x"}},
       "beside",
       DataPlace::kExecutableFolder,
       "",
       {"using the application in the launcher's folder '<beside>'; data.nac in the working directory is not used"}},
      {"data/ with archives beside it",
       {},
       {{"data/marker", "x"}, {"data.zip", zip}, {"data.nac", gsa}},
       "beside",
       DataPlace::kExecutableFolder,
       "",
       {"using the data/ folder in '<beside>'; data.zip and data.nac beside it are not used"}},
      {"data/ with one archive beside it, in the working directory",
       {{"data/marker", "x"}, {"data.gsa", gsa}},
       {},
       "here",
       DataPlace::kWorkingDirectory,
       "",
       {"using the data/ folder in '<here>'; data.gsa beside it is not used"}},
      // The author's broken data is reported, not passed over for other data.
      {"unusable beside is not passed over",
       {{"data.zip", zip}},
       {{"data.nac", "junk"}},
       nullptr,
       DataPlace::kExecutableFolder,
       "no usable data source in the launcher's folder '<beside>': data.nac: unsupported archive format"},
      {"unusable here",
       {{"data.zip", "junk"}},
       {{"readme.txt", "x"}},
       nullptr,
       DataPlace::kWorkingDirectory,
       "no usable data source in current working directory: data.zip: unsupported archive format"},
      {"nothing anywhere",
       {},
       {{"zr-launcher", "x"}},
       nullptr,
       DataPlace::kNowhere,
       "missing data source in current working directory: expected data/, data.zip, data.gsa, or data.nac"
       " (nor in the launcher's folder '<beside>')"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Fresh folders for each case, so no file of an earlier case can be found.
    TempDir here;
    TempDir beside;
    for (const auto& [path, bytes] : c.here) here.WriteFile(path, bytes);
    for (const auto& [path, bytes] : c.beside) beside.WriteFile(path, bytes);
    // The temporary paths are known only now, so the table carries placeholders that are filled in
    // here. The text is taken by value, which leaves the table unchanged.
    auto fill = [&](std::string text) {
      ReplaceAll(text, "<beside>", beside.path());
      ReplaceAll(text, "<here>", here.path());
      return text;
    };
    MountedAssets mounted;
    std::string failure;
    // Starts at a value that no case expects, so a return that forgot to write `place` would fail
    // the check below.
    DataPlace place = DataPlace::kInsideExecutable;
    WarningLog log;
    // Several cases, "beside only" among them, never create the executable. A path that cannot be
    // opened must then count as having no appended archive, and its folder is still searched.
    const bool found = DiscoverApplicationData(here.path(), beside.Join("zr-launcher"), mounted, failure, place);
    ASSERT_EQ(found, c.found_in != nullptr) << failure;
    EXPECT_EQ(place, c.place);
    std::vector<std::string> warnings;
    for (const std::string& warning : c.warnings) warnings.push_back(fill(warning));
    // Compares count and order as well as text, so a case that lists no warnings also proves that
    // none was logged.
    EXPECT_EQ(log.warnings(), warnings);
    if (!found) {
      EXPECT_EQ(failure, fill(c.failure));
      EXPECT_EQ(mounted.source, AssetsSource::None);
      continue;
    }
    // The std::string makes this a comparison of text; comparing the two char pointers would
    // compare addresses. found_in is not null here, because a case without it has already left the
    // loop body.
    const std::string& folder = std::string(c.found_in) == "here" ? here.path() : beside.path();
    EXPECT_EQ(mounted.working_dir, folder);
    // A folder source fills data_dir and an archive fills data_package, so one of the two must lie
    // in the winning folder.
    EXPECT_TRUE(mounted.data_dir.starts_with(folder + "/") || mounted.data_package.starts_with(folder + "/"));
    EXPECT_TRUE(AssetExists("marker"));
    UnmountAssets(mounted);
  }
}

// Launched from its own folder, or without a known path, the line is the
// working directory's alone, byte for byte.
TEST(DiscoverApplicationDataTest, NoFolderOfItsOwnToName) {
  TempDir here;
  // The program's plain path, the same path spelled with "//./", and no path at all. The second
  // shows that folders are compared after normalising, not as raw strings; otherwise the failure
  // line would gain the "(nor in the launcher's folder ...)" part.
  for (const std::string& executable : {here.Join("zr-launcher"), here.path() + "//./zr-launcher", std::string()}) {
    SCOPED_TRACE(executable);
    MountedAssets mounted;
    std::string failure;
    DataPlace place = DataPlace::kInsideExecutable;
    EXPECT_FALSE(DiscoverApplicationData(here.path(), executable, mounted, failure, place));
    EXPECT_EQ(failure,
              "missing data source in current working directory: expected data/, data.zip, data.gsa, or data.nac");
    EXPECT_EQ(place, DataPlace::kNowhere);
  }
  // Started in its own folder, its data there counts as shipped with it.
  here.WriteFile("data/marker", "x");
  MountedAssets mounted;
  std::string failure;
  DataPlace place = DataPlace::kNowhere;
  ASSERT_TRUE(DiscoverApplicationData(here.path(), here.Join("zr-launcher"), mounted, failure, place)) << failure;
  // The data was found in the working directory, but that is also the program's folder, so
  // ShippedWithProgram has to hold for it.
  EXPECT_EQ(place, DataPlace::kExecutableFolder);
  UnmountAssets(mounted);
}

// A program with an application appended the way `cat program data.zip`
// joins them (offsets from the archive's own start).
std::string ProgramWith(const std::string& appended) { return std::string("\x7f" "ELF program bytes", 18) + appended; }

TEST(DiscoverApplicationDataTest, AnArchiveAppendedToTheExecutableComesFirst) {
  TempDir here;
  // Three sources offer "marker" with different contents: this folder, the archive inside the
  // program and the data.zip beside it. The bytes loaded below tell which one was mounted.
  here.WriteFile("data/marker", "the working directory's");
  TempDir beside;
  // ProgramWith puts 18 bytes in front, so the archive starts at file offset 18 while the offsets
  // stored in it still count from 0. The reader has to make up that difference to find the
  // entries.
  const std::string program = beside.WriteFile(
      "game", ProgramWith(testing::MakeZipBytes({{"marker", "inside"}, {"levels/one.txt", "level one"}})));
  beside.WriteFile("data.zip", ZipHolding("marker"));
  MountedAssets mounted;
  std::string failure;
  DataPlace place = DataPlace::kNowhere;
  ASSERT_TRUE(DiscoverApplicationData(here.path(), program, mounted, failure, place)) << failure;
  EXPECT_EQ(place, DataPlace::kInsideExecutable);
  EXPECT_EQ(mounted.source, AssetsSource::Zip);
  EXPECT_EQ(mounted.data_package, program);
  EXPECT_EQ(mounted.data_dir, "");
  EXPECT_EQ(mounted.working_dir, beside.path());
  ByteBuffer bytes;
  ASSERT_TRUE(LoadAssetBytesChecked("marker", bytes));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.data), bytes.size), "inside");

  // The logical data folder beside the program is a view into the archive
  // inside it, though the program's file opens as no archive.
  LauncherConfig config;
  // Has to follow discovery, since the resolver works from the mounted record.
  ASSERT_TRUE(InstallArchiveFolderResolver(mounted, config));
  const std::string levels = beside.Join("data/levels");
  // The return value alone proves little, because mounting a folder that does not exist succeeds
  // as well (see UnmountAssetsTest). That one.txt is found shows that the archive's levels/
  // entries were reached.
  ASSERT_TRUE(MountAssetsFolder(levels.c_str()));
  EXPECT_TRUE(AssetExists("one.txt"));
  // The view is taken down before the archive it reads from.
  UnmountAssetsFolder(levels.c_str());

  UnmountAssets(mounted);
  EXPECT_FALSE(AssetExists("marker"));
}

TEST(DiscoverApplicationDataTest, WhatIsNoAppendedArchiveAndWhatIsADamagedOne) {
  const std::string zip = testing::MakeZipBytes({{"marker", "inside"}});
  std::string damaged = ProgramWith(zip);
  // Only the fourth byte of the signature changes, from 0x02 to 0x7d. The record at the archive's
  // end stays intact, so the archive is still recognised as present and must be reported as broken
  // instead of being taken for a plain program.
  damaged[damaged.rfind("PK\x01\x02") + 3] ^= 0x7f;  // the central directory's signature
  struct Case {
    const char* name;
    std::string program;
    std::string failure;  // "" when discovery goes on to the working directory
  };
  // The first two programs carry no archive: a signature followed by other bytes is not enough to
  // count as one. In the last, the 14 is the length of "trailing bytes".
  const Case cases[] = {
      {"a plain program", ProgramWith(""), ""},
      {"not a ZIP at the end", ProgramWith("PK\x05\x06 and other bytes" + std::string(30, '\0')), ""},
      {"damaged", damaged, "failed to mount the application inside the executable '<program>': "},
      // A tool wrote after fusing: the application is there, but broken.
      {"bytes after a sound archive", ProgramWith(zip) + "trailing bytes",
       "failed to mount the application inside the executable '<program>': 14 bytes follow the appended archive"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir here;
    // Usable data waits in the working directory for each case. Mounting it shows that the search
    // went on; not finding its marker shows that the search stopped at the executable.
    here.WriteFile("data/marker", "the working directory's");
    TempDir beside;
    const std::string program = beside.WriteFile("game", c.program);
    MountedAssets mounted;
    std::string failure;
    DataPlace place = DataPlace::kNowhere;
    const bool found = DiscoverApplicationData(here.path(), program, mounted, failure, place);
    if (c.failure.empty()) {
      ASSERT_TRUE(found) << failure;
      EXPECT_EQ(mounted.source, AssetsSource::Folder);
      UnmountAssets(mounted);
      continue;
    }
    EXPECT_FALSE(found);
    EXPECT_EQ(place, DataPlace::kInsideExecutable);
    std::string expected = c.failure;
    // 9 is the length of "<program>".
    expected.replace(expected.find("<program>"), 9, program);
    // An expectation ending in ": " is only a prefix, because the reason's wording belongs to the
    // ZIP reader. The size check then makes sure that some reason follows it.
    if (expected.ends_with(": ")) {  // any reason the ZIP reader gives
      EXPECT_TRUE(failure.starts_with(expected)) << failure;
      EXPECT_GT(failure.size(), expected.size()) << "the reason is missing";
    } else {
      EXPECT_EQ(failure, expected);
    }
    // Neither the broken archive nor the working directory's folder may be left mounted after a
    // failure.
    EXPECT_FALSE(AssetExists("marker"));
  }
}

// The records are filled in by hand and nothing is mounted: the hint depends on `source`,
// `working_dir` and the files found on disk. No data/ folder is created either.
TEST(ShadowedArchiveHintTest, NamesTheFirstArchiveBesideAFolder) {
  struct Case {
    const char* name;
    std::vector<std::string> files;
    std::vector<std::string> folders;
    AssetsSource source;
    std::string hint;
  };
  const std::string gsa_hint = "; data.gsa lies beside the data/ folder, which is used first: remove or rename data/";
  // The first case lists data.nac before data.gsa, yet the hint must name data.gsa: discovery
  // order decides, not the order of creation.
  const Case cases[] = {
      {"first in discovery order", {"data.nac", "data.gsa"}, {}, AssetsSource::Folder, gsa_hint},
      {"a folder named like an archive is none", {"data.gsa"}, {"data.zip"}, AssetsSource::Folder, gsa_hint},
      {"no archive", {"readme.txt"}, {}, AssetsSource::Folder, ""},
      {"an archive was used", {"data.gsa"}, {}, AssetsSource::Zip, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    // One byte of junk will do, since the hint asks whether a regular file has the name and not
    // whether it could be mounted.
    for (const std::string& file : c.files) dir.WriteFile(file, "x");
    for (const std::string& folder : c.folders) dir.MakeDir(folder);
    MountedAssets mounted;
    mounted.source = c.source;
    mounted.working_dir = dir.path();
    EXPECT_EQ(ShadowedArchiveHint(mounted), c.hint);
  }
}

TEST(UnmountAssetsTest, EmptyRecordOnlyClearsTheResolver) {
  int consulted = 0;
  // The resolver refers to a local variable, so it must be gone before this test returns; the
  // UnmountAssets call below sees to that.
  SetAssetsFolderResolver([&consulted](const std::string&, AssetsFolderResolution&) {
    ++consulted;
    return false;
  });
  UnmountAssets(MountedAssets{});
  TempDir dir;
  const std::string absent = dir.Join("absent");
  EXPECT_TRUE(MountAssetsFolder(absent.c_str()));  // a folder no resolver claims
  // Mounting a folder asks an installed resolver first, so a count of 0 shows that the resolver
  // was cleared even though the record named nothing to unmount.
  EXPECT_EQ(consulted, 0);
  // The mount succeeded although the folder does not exist, so it is undone to leave nothing
  // behind for later tests.
  UnmountAssetsFolder(absent.c_str());
}

}  // namespace
}  // namespace zr::launcher_app
