// Tests of mounting and unmounting folder and archive sources, the order in
// which they are consulted, and the lock's refusal of nested calls.
#include "assets/registry.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

#include "assets/asset_read.h"
#include "assets/registry_test_helper.h"
#include "assets/test_support_internal.h"
#include "tests/support/legacy_writer.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip_writer.h"

namespace zr {
namespace {

using testing::LogRecorder;
using testing::TempDir;

// Drives mounting, look-up and unmounting through the public calls, then inspects the resulting
// lists through RegistryTestHelper. Folders are asked before archives, and within each group the
// latest mount answers first, so unmounting a source brings back the one it hid. Refusals differ
// in their noise: a repeated mount returns false silently, while an archive that cannot be opened
// leaves one warning that must agree with the returned report. The registry is process-wide, so
// the tests depend on the fixture to find it empty and to clear it again.
class RegistryTest : public testing::RegistryFixture {
 protected:
  TempDir dir_;
};

TEST_F(RegistryTest, SameFolderKeyTwiceIsRefusedSilently) {
  const std::string data = dir_.MakeDir("data");
  // Installed before the first mount, so a warning from either call would be caught.
  LogRecorder log;
  EXPECT_TRUE(MountAssetsFolder(data.c_str()));
  EXPECT_FALSE(MountAssetsFolder(data.c_str()));
  EXPECT_EQ(FolderKeys(), std::vector<std::string>{data});
  EXPECT_TRUE(log.warnings().empty());
}

TEST_F(RegistryTest, KeysAreComparedAsPassed) {
  const std::string data = dir_.MakeDir("data");
  const std::string slashed = data + "/";
  ASSERT_TRUE(MountAssetsFolder(data.c_str()));
  ASSERT_TRUE(MountAssetsFolder(slashed.c_str()));
  // The two spellings name one directory but make two entries. The list is front first, so the
  // later mount comes first.
  EXPECT_EQ(FolderKeys(), (std::vector<std::string>{slashed, data}));

  // Directory entries match the path byte for byte, not its normalised form.
  std::string backslashed = data;
  for (char& c : backslashed) {
    if (c == '/') c = '\\';
  }
  UnmountAssetsFolder(backslashed.c_str());
  UnmountAssetsFolder((data + "/.").c_str());
  // Neither respelled path matched an entry, so both mounts are still there.
  EXPECT_EQ(FolderKeys().size(), 2u);

  // Only the entry with exactly this spelling goes; the one with the trailing slash stays,
  // although it leads to the same directory.
  UnmountAssetsFolder(data.c_str());
  EXPECT_EQ(FolderKeys(), std::vector<std::string>{slashed});
}

TEST_F(RegistryTest, MissingDirectoryIsMountedAndFindsFilesOnceCreated) {
  const std::string later = dir_.Join("later");
  // Mounting succeeds without the directory being there, so a true result does not prove that the
  // path exists.
  ASSERT_TRUE(MountAssetsFolder(later.c_str()));
  const auto folders = RegistryTestHelper::Folders();
  ASSERT_EQ(folders.size(), 1u);
  EXPECT_EQ(folders[0].kind, FolderMountKind::kDirectory);
  EXPECT_EQ(folders[0].path, later);
  EXPECT_EQ(folders[0].container, nullptr);
  // This miss must not be remembered: the same name has to be found as soon as the file is
  // written, without a new mount.
  EXPECT_FALSE(AssetExists("x.txt"));

  dir_.WriteFile("later/x.txt", "now");
  EXPECT_TRUE(AssetExists("x.txt"));
  EXPECT_EQ(LoadAssetText("x.txt"), "now");
}

TEST_F(RegistryTest, MostRecentFolderWinsUntilUnmounted) {
  const std::string a = dir_.MakeDir("a");
  const std::string b = dir_.MakeDir("b");
  dir_.WriteFile("a/x.txt", "from a");
  dir_.WriteFile("b/x.txt", "from b");
  ASSERT_TRUE(MountAssetsFolder(a.c_str()));
  ASSERT_TRUE(MountAssetsFolder(b.c_str()));
  EXPECT_EQ(LoadAssetText("x.txt"), "from b");
  UnmountAssetsFolder(b.c_str());
  // The file in a was only hidden by b, so it shows again without a second mount.
  EXPECT_EQ(LoadAssetText("x.txt"), "from a");
}

TEST_F(RegistryTest, MostRecentArchiveWinsUntilUnmounted) {
  const std::string one = dir_.WriteFile("one.zip", testing::MakeZipBytes({{"x.txt", "from one"}}));
  const std::string two = dir_.WriteFile("two.zip", testing::MakeZipBytes({{"x.txt", "from two"}}));
  ASSERT_TRUE(MountArchive(one.c_str()));
  ASSERT_TRUE(MountArchive(two.c_str()));
  EXPECT_EQ(LoadAssetText("x.txt"), "from two");
  UnmountArchive(two.c_str());
  EXPECT_EQ(LoadAssetText("x.txt"), "from one");
}

TEST_F(RegistryTest, AnArchiveAppendedToAProgramMountsUnderTheProgramsPath) {
  // The ZIP is built on its own and then placed behind these 4000 bytes, so the offsets stored in
  // it are 4000 too small for the joined file and the reader has to allow for the shift.
  const std::string program(4000, 'p');
  const std::string zip = testing::MakeZipBytes({{"x.txt", "from inside"}});
  const std::string fused = dir_.WriteFile("game", program + zip);
  const std::string plain = dir_.WriteFile("plain", program);
  std::string damaged_bytes = program + zip;
  // Flips the lowest bit of the first central header's signature, turning 'P' (0x50) into 0x51.
  // The end record stays whole, so the archive is still noticed and the result is kFailed, not
  // kAbsent.
  damaged_bytes[program.size() + testing::ReadZipLayout(zip).central_directory_offset] ^= 1;
  const std::string damaged = dir_.WriteFile("damaged", damaged_bytes);
  LogRecorder log;
  ArchiveMountReport report;
  EXPECT_EQ(MountAppendedArchive(plain.c_str(), &report), AppendedArchive::kAbsent);
  EXPECT_EQ(report.kind, ArchiveKind::kUnrecognised);
  EXPECT_EQ(MountAppendedArchive(damaged.c_str(), &report), AppendedArchive::kFailed);
  EXPECT_EQ(report.kind, ArchiveKind::kZip);
  EXPECT_EQ(report.error.text, "failed finding central directory");
  // Exactly one warning, although the plain program was tried as well: a program with nothing
  // appended is an ordinary case and is not reported.
  EXPECT_EQ(log.warnings(),
            std::vector<std::string>{"Failed to mount ZIP archive '" + damaged + "': failed finding central directory"});
  ASSERT_EQ(MountAppendedArchive(fused.c_str(), &report), AppendedArchive::kFound);
  // The report still held the text of the damaged file, so this also shows that success clears it.
  EXPECT_EQ(report.error.text, "");
  EXPECT_EQ(LoadAssetText("x.txt"), "from inside");
  UnmountArchive(fused.c_str());
  EXPECT_EQ(LoadAssetText("x.txt"), "");
}

TEST_F(RegistryTest, FoldersComeBeforeArchivesWhateverTheMountOrder) {
  const std::string folder = dir_.MakeDir("folder");
  dir_.WriteFile("folder/x.txt", "from folder");
  const std::string zip = dir_.WriteFile("data.zip", testing::MakeZipBytes({{"x.txt", "from zip"}}));
  // Each pass unmounts both sources before it ends; otherwise the second would be refused as a
  // repeated mount and the order would not be tested.
  for (bool archive_first : {true, false}) {
    SCOPED_TRACE(archive_first ? "archive mounted first" : "folder mounted first");
    if (archive_first) {
      ASSERT_TRUE(MountArchive(zip.c_str()));
      ASSERT_TRUE(MountAssetsFolder(folder.c_str()));
    } else {
      ASSERT_TRUE(MountAssetsFolder(folder.c_str()));
      ASSERT_TRUE(MountArchive(zip.c_str()));
    }
    EXPECT_EQ(LoadAssetText("x.txt"), "from folder");
    UnmountAssetsFolder(folder.c_str());
    EXPECT_EQ(LoadAssetText("x.txt"), "from zip");
    UnmountArchive(zip.c_str());
  }
}

// One row of the failure table. When exists is false nothing is written, so bytes is ignored and
// the path leads nowhere.
struct ArchiveFailureCase {
  const char* label;
  bool exists;
  std::string bytes;
  const char* kind;    // the kind word of the warning
  const char* reason;  // the error text, or null to check only the front of the warning
};

std::string DamagedCentralDirectory() {
  std::string bytes = testing::MakeZipBytes({{"x.txt", "content"}});
  const testing::ZipLayout layout = testing::ReadZipLayout(bytes);
  // Only the directory is spoiled. The signature at the front of the file stays, so it is still
  // taken for a ZIP and fails inside the ZIP reader, which the kind word of the warning shows.
  testing::PutU32(bytes, layout.central_header_offsets[0], 0xDEADBEEF);  // central header signature
  return bytes;
}

// An entry whose alias runs past the end of the file.
std::string DamagedLegacyIndex() {
  testing::LegacyArchiveSpec spec;
  spec.entries.push_back({"x.txt", 0, "content"});
  // Claims a name of 16,777,215 bytes where the real one has five, so reading it would run far
  // beyond the data.
  spec.entries[0].alias_length = 0x00FFFFFF;
  return testing::MakeLegacyBytes(spec);
}

TEST_F(RegistryTest, ArchiveThatCannotBeOpenedIsNotMountedAndIsReported) {
  // The kind word tells how far opening got: "archive" while the format is still unknown, "ZIP" or
  // "Legacy" once the signature has picked a reader. The byte literals contain no zero byte, so
  // their conversion to std::string keeps them whole.
  const std::vector<ArchiveFailureCase> cases = {
      {"missing", false, "", "archive", nullptr},
      {"too short", true, "PK", "archive", "truncated archive header"},
      {"unknown signature", true, "Rar!\x1a\x07", "archive", "unsupported archive format"},
      {"zip signature only", true, "PK\x03\x04", "ZIP", "not a ZIP archive"},
      {"damaged zip directory", true, DamagedCentralDirectory(), "ZIP", nullptr},
      {"damaged legacy index", true, DamagedLegacyIndex(), "Legacy", nullptr},
  };
  for (const ArchiveFailureCase& c : cases) {
    SCOPED_TRACE(c.label);
    // Every row uses the .zip ending, the Legacy one too, so the kind in the warning cannot have
    // come from the name.
    const std::string path = dir_.Join(std::string(c.label) + ".zip");
    if (c.exists) dir_.WriteFile(std::string(c.label) + ".zip", c.bytes);
    // A fresh recorder for each row, so that the count of one warning below applies to this row
    // alone.
    LogRecorder log;
    ArchiveMountReport report;
    EXPECT_FALSE(MountArchive(path.c_str(), &report));
    EXPECT_TRUE(RegistryTestHelper::Archives().empty());
    const auto warnings = log.warnings();
    // Must stop the test on failure, since the lines below index warnings[0].
    ASSERT_EQ(warnings.size(), 1u);
    const std::string front = std::string("Failed to mount ") + c.kind + " archive '" + path + "': ";
    // The reason comes back with the result: the warning's own %3, whatever it holds.
    EXPECT_EQ(ArchiveKindName(report.kind), std::string(c.kind));
    EXPECT_FALSE(report.error.text.empty());
    EXPECT_EQ(front + report.error.text, warnings[0]);
    if (!c.exists) {
      // The path appears twice, once from the mount and once from the failed open. strerror
      // supplies the platform's own wording.
      EXPECT_EQ(warnings[0], front + "failed to open '" + path + "': " + std::strerror(ENOENT));
    } else if (c.reason != nullptr) {
      EXPECT_EQ(warnings[0], front + c.reason);
    } else {
      // With no fixed reason for the row, some text must still follow the front part.
      ASSERT_GT(warnings[0].size(), front.size());
      EXPECT_EQ(warnings[0].substr(0, front.size()), front);
    }
  }
}

TEST_F(RegistryTest, LegacyArchiveIsReadLikeAZip) {
  testing::LegacyArchiveSpec spec;
  // Stored with a backslash but looked up with a slash below. For a Legacy archive that works,
  // whereas the listing tests expect a ZIP entry spelled this way never to be found.
  spec.entries.push_back({"scripts\\main.lua", 1, "compressed main"});
  spec.entries.push_back({"plain.txt", 0, "stored"});
  // The kind comes from the content, not the file name.
  const std::string path = dir_.WriteFile("data.zip", testing::MakeLegacyBytes(spec));
  ArchiveMountReport report;
  // Planted so that the empty text after the mount proves the field was reset and not merely left
  // alone.
  report.error.text = "stale";
  ASSERT_TRUE(MountArchive(path.c_str(), &report));
  EXPECT_EQ(report.kind, ArchiveKind::kLegacy);
  EXPECT_EQ(report.error.text, "");
  EXPECT_EQ(RegistryTestHelper::Archives().front().container->kind, ArchiveKind::kLegacy);
  EXPECT_EQ(LoadAssetText("scripts/main.lua"), "compressed main");
  EXPECT_EQ(LoadAssetText("plain.txt"), "stored");
}

TEST_F(RegistryTest, SameArchivePathTwiceIsRefusedWithoutTouchingTheFile) {
  const std::string zip = dir_.WriteFile("data.zip", testing::MakeZipBytes({{"x.txt", "zip"}}));
  ASSERT_TRUE(MountArchive(zip.c_str()));
  // Were the file consulted again, its absence would produce a warning.
  std::filesystem::remove(zip);
  LogRecorder log;
  EXPECT_FALSE(MountArchive(zip.c_str()));
  EXPECT_TRUE(log.warnings().empty());
  EXPECT_EQ(RegistryTestHelper::Archives().size(), 1u);
  // The refusal left the first mount intact, and it still reads its entry although the path is
  // gone.
  EXPECT_EQ(LoadAssetText("x.txt"), "zip");
}

TEST_F(RegistryTest, OpenHandlesSurviveTheUnmountOfTheirSource) {
  const std::string folder = dir_.MakeDir("folder");
  dir_.WriteFile("folder/file.txt", "streamed from disk");
  const std::string zip =
      dir_.WriteFile("data.zip", testing::MakeZipBytes({{"entry.txt", "copied from the archive"}}));
  ASSERT_TRUE(MountAssetsFolder(folder.c_str()));
  ASSERT_TRUE(MountArchive(zip.c_str()));
  const AssetHandle file = OpenAssetHandle("file.txt", false);
  const AssetHandle entry = OpenAssetHandle("entry.txt", false);
  ASSERT_NE(file, InvalidAssetHandle);
  ASSERT_NE(entry, InvalidAssetHandle);

  UnmountAssetsFolder(folder.c_str());
  UnmountArchive(zip.c_str());
  // New look-ups miss as soon as the sources are unmounted, while the two handles opened earlier
  // go on reading below.
  EXPECT_FALSE(AssetExists("file.txt"));
  EXPECT_FALSE(AssetExists("entry.txt"));

  EXPECT_EQ(AssetHandleSize(entry), 23u);
  EXPECT_EQ(testing::ReadAll(entry), "copied from the archive");
  EXPECT_EQ(AssetHandleSize(file), 18u);
  EXPECT_EQ(testing::ReadAll(file), "streamed from disk");
  // The handles have to be closed here: TearDown removes leftover mounts but reports an open
  // handle as a failure.
  CloseAssetHandle(entry);
  CloseAssetHandle(file);
}

TEST_F(RegistryTest, UnmountingWhatIsNotMountedChangesNothing) {
  const std::string folder = dir_.MakeDir("folder");
  const std::string zip = dir_.WriteFile("data.zip", testing::MakeZipBytes({{"x.txt", "zip"}}));
  ASSERT_TRUE(MountAssetsFolder(folder.c_str()));
  ASSERT_TRUE(MountArchive(zip.c_str()));
  LogRecorder log;
  // The paths are swapped on purpose: each unmount call searches only its own list, so an
  // archive's path given to the folder call, or the reverse, matches nothing.
  UnmountAssetsFolder(zip.c_str());
  UnmountAssetsFolder("never");
  UnmountArchive(folder.c_str());
  UnmountArchive("never.zip");
  EXPECT_EQ(FolderKeys(), std::vector<std::string>{folder});
  EXPECT_EQ(RegistryTestHelper::Archives().size(), 1u);
  // Counts entries of every level, so even an informational message would fail the test.
  EXPECT_EQ(log.entry_count(), 0u);
}

// Every operation that takes the lock, run from inside a resolver (which runs
// under the lock), must fail at once rather than deadlock.
TEST_F(RegistryTest, NestedCallsUnderTheLockThrowAndChangeNothing) {
  const std::string zip = dir_.WriteFile("data.zip", testing::MakeZipBytes({{"x.txt", "zip"}}));
  const std::string data = dir_.MakeDir("data");
  dir_.WriteFile("data/y.txt", "folder");
  ASSERT_TRUE(MountArchive(zip.c_str()));
  ASSERT_TRUE(MountAssetsFolder(data.c_str()));
  const AssetHandle open = OpenAssetHandle("x.txt", false);
  ASSERT_NE(open, InvalidAssetHandle);

  // Several of these calls would leave a trace if they went through, such as closing the handle or
  // unmounting data. The checks after each attempt look for just that.
  const std::vector<std::pair<const char*, std::function<void()>>> nested = {
      {"AssetExists", [] { AssetExists("x.txt"); }},
      {"OpenAssetHandle", [] { OpenAssetHandle("x.txt", true); }},
      {"AssetHandleSize", [&] { AssetHandleSize(open); }},
      {"ReadAssetHandle", [&] { char c; ReadAssetHandle(open, &c, 1); }},
      {"CloseAssetHandle", [&] { CloseAssetHandle(open); }},
      {"MountAssetsFolder", [&] { MountAssetsFolder(data.c_str()); }},
      {"UnmountAssetsFolder", [&] { UnmountAssetsFolder(data.c_str()); }},
      {"MountArchive", [&] { MountArchive(zip.c_str()); }},
      {"UnmountArchive", [&] { UnmountArchive(zip.c_str()); }},
      {"SetAssetsFolderResolver", [] { SetAssetsFolderResolver(nullptr); }},
      {"ClearAssetsFolderResolver", [] { ClearAssetsFolderResolver(); }},
  };
  // The resolver refers to this variable, so assigning to it changes the nested call without
  // installing another resolver.
  std::function<void()> inner;
  SetAssetsFolderResolver([&](const std::string& requested, AssetsFolderResolution& out) {
    if (requested == "nest") inner();
    out.folder = "virt";
    out.archive = zip;
    return requested == "virt";
  });

  for (const auto& [label, call] : nested) {
    SCOPED_TRACE(label);
    inner = call;
    // Mounting and unmounting both consult the resolver, so each is a way into the nested call.
    for (bool unmount : {false, true}) {
      try {
        if (unmount) {
          UnmountAssetsFolder("nest");
        } else {
          MountAssetsFolder("nest");
        }
        // Reached only when the nested call returned normally. Otherwise its exception passes
        // through the resolver and the outer call to the handler below.
        ADD_FAILURE() << "no exception";
      } catch (const std::system_error& e) {
        EXPECT_EQ(e.code(), std::errc::resource_deadlock_would_occur);
      }
    }
    // A second key here would mean that the outer call had mounted "nest" in spite of the
    // exception.
    EXPECT_EQ(FolderKeys(), std::vector<std::string>{data});
    EXPECT_EQ(RegistryTestHelper::Archives().size(), 1u);
    EXPECT_EQ(AssetHandleSize(open), 3u) << "the handle was closed";
  }

  // The lock was released by every throw, and the resolver is still installed.
  EXPECT_TRUE(AssetExists("y.txt"));
  EXPECT_TRUE(MountAssetsFolder("virt"));
  // The true result above is not enough, since a missing directory can be mounted too. The
  // archive-backed kind shows that the resolver really answered, so the nested attempts to replace
  // or clear it had no effect.
  EXPECT_EQ(RegistryTestHelper::Folders().front().kind, FolderMountKind::kArchiveBacked);
  CloseAssetHandle(open);
}

}  // namespace
}  // namespace zr
