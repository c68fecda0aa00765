// Tests of opening assets by name, reading them through handles, the reader
// records and the whole-asset loaders.
#include "assets/asset_read.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "assets/registry.h"
#include "assets/registry_internal.h"
#include "assets/registry_test_helper.h"
#include "assets/test_support_internal.h"
#include "foundation/path.h"
#include "foundation/platform.h"
#include "foundation/platform_test_hooks.h"
#include "tests/support/deep_tree.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip_writer.h"

namespace zr {
namespace {

using testing::LogRecorder;
using testing::TempDir;

// Fixture for tests that mount assets from files they write themselves: the temporary directory
// holds the archives and folders, and the base class supplies the registry side. Tests that
// unmount an archive midway keep its path, because UnmountArchive takes the path it was mounted
// by.
class AssetReadTest : public testing::RegistryFixture {
 protected:
  // Writes the entries as a zip under the temporary directory, mounts it and returns its path. The
  // mount is checked with EXPECT because a fatal googletest assertion cannot be used in a function
  // that returns a value. After a failed mount the test is marked failed but runs on, so later
  // failures may only be consequences of this one.
  std::string MountZip(const std::string& file, const std::vector<testing::ZipEntrySpec>& entries) {
    const std::string path = dir_.WriteFile(file, testing::MakeZipBytes(entries));
    EXPECT_TRUE(MountArchive(path.c_str()));
    return path;
  }

  TempDir dir_;
};

// A zip whose first entry is stored and has one data byte changed, so that
// reading it fails the CRC check.
std::string ZipWithBadCrc(const std::string& name, const std::string& data) {
  // The entry is stored, not deflated, so the changed byte is plain content. In a deflated entry
  // the same change could break the decoding itself, and the failure would then not be the CRC
  // message the tests compare against.
  std::string bytes = testing::MakeZipBytes({{name, data, /*deflate=*/false}});
  const testing::ZipLayout layout = testing::ReadZipLayout(bytes);
  // The lengths of the name and the extra field are 16-bit values at offsets 26 and 28 of the
  // local header. For a header at offset 0, the name "x.txt" and no extra field, the data begins
  // at 0 + 30 + 5 = 35.
  const std::uint64_t local = layout.local_header_offsets[0];
  // The data follows the 30-byte local header, the name and the extra field.
  const std::uint64_t first_byte =
      local + 30 + testing::GetU16(bytes, local + 26) + testing::GetU16(bytes, local + 28);
  // Flips one bit and leaves the length and the recorded CRC alone: the 'd' (0x64) of "damaged"
  // becomes 'D' (0x44). `data` must not be empty, or the byte changed would belong to the zip
  // structure after the entry instead.
  bytes[first_byte] ^= 0x20;
  return bytes;
}

// Runs in a child process started afresh (the "threadsafe" death-test style
// re-executes this program), so no earlier test has touched the handle table.
TEST(AssetHandleFreshProcessTest, FirstHandleIsZeroAndReuseBumpsTheGeneration) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child can report only through its exit code, as assertions failing there would not reach
  // this process. Code 1 means the mount failed, 2 that the first handle was not 0 or had the
  // wrong size, 3 that the second was wrong or the first still answered; a later fault overwrites
  // an earlier one. The expected second handle, 0x0000000100000000, is slot 0 with generation 1.
  EXPECT_EXIT(
      {
        TempDir dir;
        const std::string zip = dir.WriteFile("a.zip", testing::MakeZipBytes({{"a.txt", "abc"}}));
        int fault = 0;
        if (!MountArchive(zip.c_str())) fault = 1;
        const AssetHandle first = OpenAssetHandle("a.txt", false);
        if (first != 0 || AssetHandleSize(first) != 3) fault = 2;
        CloseAssetHandle(first);
        const AssetHandle second = OpenAssetHandle("a.txt", false);
        if (second != 0x0000000100000000ull || AssetHandleSize(first) != 0) fault = 3;
        CloseAssetHandle(second);
        UnmountArchive(zip.c_str());
        std::exit(fault);
      },
      ::testing::ExitedWithCode(0), "");
}

// A handle carries its slot in the low 32 bits and the slot's generation in the high 32. Closing
// frees the slot for the next open under a new generation, which is how an old handle is told from
// the slot's new occupant.
TEST_F(AssetReadTest, ClosedHandleStaysStaleAfterItsSlotIsReused) {
  MountZip("a.zip", {{"a.txt", "abc"}});
  // The invalid value is all ones, not zero. Zero is a real handle (slot 0, generation 0), so
  // callers must compare with InvalidAssetHandle and not test a handle for being non-zero.
  EXPECT_EQ(InvalidAssetHandle, ~std::uint64_t{0});
  const AssetHandle first = OpenAssetHandle("a.txt", false);
  ASSERT_NE(first, InvalidAssetHandle);
  CloseAssetHandle(first);
  const AssetHandle second = OpenAssetHandle("a.txt", false);
  ASSERT_NE(second, InvalidAssetHandle);
  EXPECT_EQ(second & 0xFFFFFFFFu, first & 0xFFFFFFFFu) << "the freed slot is reused first";
  // Reuse raises the generation by exactly one: if the first handle were 0x0000000500000002, the
  // second would be 0x0000000600000002.
  EXPECT_EQ(second >> 32, (first >> 32) + 1);

  char byte = 0;
  EXPECT_EQ(AssetHandleSize(first), 0u);
  EXPECT_EQ(ReadAssetHandle(first, &byte, 1), 0u);
  CloseAssetHandle(first);  // must not close the slot's new occupant
  EXPECT_EQ(AssetHandleSize(second), 3u);
  EXPECT_EQ(testing::ReadAll(second), "abc");
  CloseAssetHandle(second);
  // The second close finds the handle already stale and must do nothing, as must the calls on
  // InvalidAssetHandle below.
  CloseAssetHandle(second);

  EXPECT_EQ(AssetHandleSize(InvalidAssetHandle), 0u);
  EXPECT_EQ(ReadAssetHandle(InvalidAssetHandle, &byte, 1), 0u);
  CloseAssetHandle(InvalidAssetHandle);
}

// One asset comes from an archive and one from a folder, so the same read loop runs over both
// kinds of reader and must give the same counts.
TEST_F(AssetReadTest, ReadsStopAtTheEndForBothReaderKinds) {
  const std::string ten = "0123456789";
  MountZip("a.zip", {{"memory.bin", ten}});
  dir_.WriteFile("folder/file.bin", ten);
  ASSERT_TRUE(MountAssetsFolder(dir_.Join("folder").c_str()));
  for (const char* name : {"memory.bin", "file.bin"}) {
    SCOPED_TRACE(name);
    const AssetHandle h = OpenAssetHandle(name, false);
    ASSERT_NE(h, InvalidAssetHandle);
    EXPECT_EQ(AssetHandleSize(h), 10u);
    char buffer[4];
    std::string got;
    std::vector<std::size_t> counts;
    // Ten bytes through a four-byte buffer come as 4, 4 and 2. The fourth read starts at the end
    // and returns 0, which a caller of this form takes as the end of the asset.
    for (int i = 0; i < 4; ++i) {
      const std::size_t n = ReadAssetHandle(h, buffer, sizeof buffer);
      counts.push_back(n);
      // Append only the `n` bytes just read: after the short third read the rest of the buffer
      // still holds bytes of the second.
      got.append(buffer, n);
    }
    EXPECT_EQ(counts, (std::vector<std::size_t>{4, 4, 2, 0}));
    EXPECT_EQ(got, ten);
    CloseAssetHandle(h);
  }
}

TEST_F(AssetReadTest, ArchiveNamesFollowTheEntryNameRule) {
  MountZip("a.zip", {{"scripts/main.lua", "main"}});
  struct Case {
    const char* name;
    bool found;
  };
  // Archive names are matched after normalising: backslashes, "." parts and doubled slashes do not
  // matter, and "x/.." cancels out although the archive has no x. Names that are rooted, carry a
  // drive or climb above the top find nothing, letter case counts, and a folder prefix such as
  // "scripts" is not an entry. A folder source differs on the leading slash, as
  // FolderNamesAreJoinedToThePath shows.
  const std::vector<Case> cases = {
      {"scripts/main.lua", true},       {"scripts\\main.lua", true},  {"./scripts//main.lua", true},
      {"x/../scripts/main.lua", true},  {"/scripts/main.lua", false}, {"D:scripts/main.lua", false},
      {"../scripts/main.lua", false},   {"Scripts/main.lua", false},  {"scripts", false},
      {"", false},
  };
  LogRecorder log;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(AssetExists(c.name), c.found);
    // Opened quietly so that the misses in the table leave the log empty, which is checked after
    // the loop.
    const AssetHandle h = OpenAssetHandle(c.name, true);
    EXPECT_EQ(h != InvalidAssetHandle, c.found);
    if (h != InvalidAssetHandle) {
      EXPECT_EQ(testing::ReadAll(h), "main");
    }
    CloseAssetHandle(h);
  }
  EXPECT_TRUE(log.warnings().empty()) << "quiet opens log nothing";
}

// Each failed load logs exactly one warning, with the name as the caller wrote it: "./gone.txt"
// keeps its "./".
TEST_F(AssetReadTest, MissingAssetIsReportedOnce) {
  MountZip("a.zip", {{"a.txt", "abc"}});
  LogRecorder log;
  const ByteBuffer bytes = LoadAssetBytes("missing.txt");
  EXPECT_EQ(bytes.size, 0u);
  // A missing asset gives a null `data`, whereas an empty asset that loads gets storage (see
  // LoadersUseNoHandle).
  EXPECT_EQ(bytes.data, nullptr);
  EXPECT_EQ(LoadAssetText("./gone.txt"), "");
  EXPECT_EQ(log.warnings(), (std::vector<std::string>{"Failed to open asset 'missing.txt' (file not found)",
                                                      "Failed to open asset './gone.txt' (file not found)"}));
}

// Of two archives holding the same name, the one mounted last is asked first and its answer is
// final, even when it is a decoding failure. Falling back to the older copy would hide the damage
// and serve other content.
TEST_F(AssetReadTest, EntryThatFailsToReadEndsTheSearch) {
  // The intact copy is mounted first, so it sits behind the damaged one.
  MountZip("good.zip", {{"x.txt", "intact"}});
  const std::string bad = dir_.WriteFile("bad.zip", ZipWithBadCrc("x.txt", "damaged"));
  ASSERT_TRUE(MountArchive(bad.c_str()));

  LogRecorder log;
  // Existence is answered by the look-up alone, without decoding, so a damaged entry still exists
  // although it cannot be opened.
  EXPECT_TRUE(AssetExists("x.txt"));
  EXPECT_EQ(OpenAssetHandle("./x.txt", false), InvalidAssetHandle);
  // This quiet open fails like the other two calls but adds no warning, so three failures leave
  // two lines in the log.
  EXPECT_EQ(OpenAssetHandle("x.txt", true), InvalidAssetHandle);
  ByteBuffer untouched;
  EXPECT_FALSE(LoadAssetBytesChecked("x.txt", untouched));
  EXPECT_EQ(untouched.data, nullptr);
  EXPECT_EQ(log.warnings(), (std::vector<std::string>{
                                "Failed to read asset './x.txt' from '" + bad + ":x.txt': CRC-32 check failed",
                                "Failed to read asset 'x.txt' from '" + bad + ":x.txt': CRC-32 check failed",
                            }));

  // With the damaged archive unmounted the same name reaches the older one, which shows that the
  // earlier failure was not remembered for the name.
  UnmountArchive(bad.c_str());
  EXPECT_EQ(LoadAssetText("x.txt"), "intact");
}

// A directory in a folder source is reported as "file not found" and not as a file that could not
// be opened, so it does not count as a source holding the asset.
TEST_F(AssetReadTest, DirectoryIsNotAnAsset) {
  dir_.MakeDir("folder/sub");
  ASSERT_TRUE(MountAssetsFolder(dir_.Join("folder").c_str()));
  LogRecorder log;
  EXPECT_FALSE(AssetExists("sub"));
  EXPECT_EQ(OpenAssetHandle("sub", false), InvalidAssetHandle);
  EXPECT_EQ(log.warnings(), std::vector<std::string>{"Failed to open asset 'sub' (file not found)"});
}

// The folder's copy must win over the archive's. The rewritten text has the same 11 bytes in
// length as the first, so the result does not depend on whether the size was taken at the open or
// at the read.
TEST_F(AssetReadTest, FolderCopyIsStreamedFromDisk) {
  const std::string file = dir_.WriteFile("folder/x.txt", "folder copy");
  MountZip("a.zip", {{"x.txt", "zip copy"}});
  ASSERT_TRUE(MountAssetsFolder(dir_.Join("folder").c_str()));
  EXPECT_TRUE(AssetExists("x.txt"));
  const AssetHandle h = OpenAssetHandle("x.txt", false);
  ASSERT_NE(h, InvalidAssetHandle);
#if defined(_WIN32)
  // Windows refuses to rewrite a file the application holds open.
  EXPECT_ANY_THROW(dir_.WriteFile("folder/x.txt", "FOLDER COPY"));
  EXPECT_EQ(testing::ReadAll(h), "folder copy");
#else
  // A file reader reads the file when asked, not at open time: a change made
  // after the open shows, which a copy in memory would not.
  dir_.WriteFile("folder/x.txt", "FOLDER COPY");
  EXPECT_EQ(testing::ReadAll(h), "FOLDER COPY");
#endif
  CloseAssetHandle(h);
}

TEST_F(AssetReadTest, UnreadableFileIsPassedOverForTheNextSource) {
  const std::string file = dir_.WriteFile("folder/x.txt", "folder copy");
  MountZip("a.zip", {{"x.txt", "zip copy"}});
  ASSERT_TRUE(MountAssetsFolder(dir_.Join("folder").c_str()));
  std::filesystem::permissions(file, std::filesystem::perms::none);
  // Probes whether the permissions really stop this user, since root can read the file regardless.
  // They are given back before the skip as well as at the end of the test, so the file is not left
  // without access rights on either way out.
  if (std::ifstream(file).is_open()) {
    std::filesystem::permissions(file, std::filesystem::perms::owner_all);
    GTEST_SKIP() << "file permissions do not stop this user from reading";
  }
  EXPECT_TRUE(AssetExists("x.txt"));
  EXPECT_EQ(LoadAssetText("x.txt"), "zip copy");
  std::filesystem::permissions(file, std::filesystem::perms::owner_all);
}

// The same through an injected open failure, which also binds root, for whom
// permissions stop nothing.
TEST_F(AssetReadTest, FileThatFailsToOpenIsPassedOverForTheNextSource) {
  const std::string folder = dir_.MakeDir("folder");
  dir_.WriteFile("folder/x.txt", "folder copy");
  dir_.WriteFile("later/x.txt", "later folder copy");
  MountZip("a.zip", {{"x.txt", "zip copy"}});
  ASSERT_TRUE(MountAssetsFolder(dir_.Join("later").c_str()));
  ASSERT_TRUE(MountAssetsFolder(folder.c_str()));
  // Clears the injected fault when the test ends, also when an ASSERT returns early; otherwise it
  // would go on refusing opens in later tests of this process.
  struct FaultGuard {
    ~FaultGuard() { platform::SetOpenFault(nullptr); }
  } guard;
  std::vector<std::string> refused;
  platform::SetOpenFault([&](const std::string& path) {
    // The hook returns 0 to let an open proceed, or the errno value it should fail with. The added
    // slash limits the match to files inside this folder, so "later/x.txt" opens normally.
    if (!path.starts_with(folder + "/")) return 0;
    refused.push_back(path);
    return EACCES;
  });
  EXPECT_TRUE(AssetExists("x.txt"));
  // The next folder is asked before any archive.
  EXPECT_EQ(LoadAssetText("x.txt"), "later folder copy");
  // One refusal for two calls: AssetExists did not try to open the file, and the load tried it
  // once before going on. The list is compared here because the loads and the open below add
  // further refusals.
  EXPECT_EQ(refused, std::vector<std::string>{folder + "/x.txt"});
  // Without the second folder's copy only the archive is left to answer, so the search is seen to
  // pass from folders on to archives.
  std::filesystem::remove(dir_.Join("later/x.txt"));
  EXPECT_EQ(LoadAssetText("x.txt"), "zip copy");
  const AssetHandle h = OpenAssetHandle("x.txt", false);
  EXPECT_NE(h, InvalidAssetHandle);
  CloseAssetHandle(h);
}

// Each candidate is tried in every source before the next candidate. What
// was found is used from one hold of the lock; a handle over an archive entry
// takes it once more to be registered after the entry was read.
TEST_F(AssetReadTest, FindAssetTriesEachCandidateEverywhereBeforeTheNext) {
  MountZip("a.zip", {{"a.txt", "archive a"}, {"both.txt", "archive both"}});
  dir_.WriteFile("folder/b.txt", "folder b");
  dir_.WriteFile("folder/both.txt", "folder both");
  ASSERT_TRUE(MountAssetsFolder(dir_.Join("folder").c_str()));
  struct Case {
    std::vector<std::string> candidates;
    std::string name;
    std::string content;
  };
  // "both.txt" is in the archive and in the folder, and the folder is asked first. The last row
  // shows that the reported name is the candidate as given, "./a.txt", not its normalised form
  // "a.txt".
  const std::vector<Case> cases = {
      {{"a.txt", "b.txt"}, "a.txt", "archive a"},  // the archive's a.txt before the folder's b.txt
      {{"b.txt", "a.txt"}, "b.txt", "folder b"},
      {{"missing", "both.txt"}, "both.txt", "folder both"},
      {{"missing", "./a.txt"}, "./a.txt", "archive a"},
  };
  for (const Case& c : cases) {
    for (AssetUse use : {AssetUse::kExists, AssetUse::kSize, AssetUse::kStream, AssetUse::kBytes}) {
      SCOPED_TRACE(c.candidates[0] + " then " + c.candidates[1] + ", use " + std::to_string(static_cast<int>(use)));
      FoundAsset found;
      AssetError error;
      // Counted as a difference, because mounting and earlier rows have already taken the lock. It
      // is compared before the stream is read, so it covers the search and the opening alone.
      const std::uint64_t locks = RegistryTestHelper::LockCount();
      ASSERT_EQ(FindAsset(c.candidates, use, false, found, error), AssetFind::kFound);
      EXPECT_EQ(RegistryTestHelper::LockCount() - locks, 1u);
      EXPECT_EQ(found.name, c.name);
      // A search for existence does not fill in the size, so there is nothing to compare for it.
      if (use != AssetUse::kExists) {
        EXPECT_EQ(found.size, c.content.size());
      }
      if (use == AssetUse::kBytes) {
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(found.bytes.data), found.bytes.size), c.content);
      }
      if (use == AssetUse::kStream) {
        ASSERT_NE(found.reader, nullptr);
        EXPECT_EQ(testing::ReadAll(*found.reader), c.content);
      } else {
        EXPECT_EQ(found.reader, nullptr);
      }
    }
  }
  // Preset values show that a search finding nothing writes to neither the result nor the error. A
  // caller must therefore go by the returned AssetFind and not by the text in `error`.
  FoundAsset untouched;
  untouched.name = "untouched";
  AssetError error{"untouched", 1};
  EXPECT_EQ(FindAsset({"x", "y/z"}, AssetUse::kBytes, false, untouched, error), AssetFind::kNotFound);
  EXPECT_EQ(untouched.name, "untouched");
  EXPECT_EQ(error.text, "untouched");
}

// A file the system refuses is passed over for later sources and candidates;
// when nothing else is found, its refusal is the answer, never "not found".
TEST_F(AssetReadTest, RefusedFileIsPassedOverButNeverReportedMissing) {
  const std::string folder = dir_.MakeDir("folder");
  const std::string file = dir_.WriteFile("folder/x.txt", "refused");
  MountZip("a.zip", {{"y.txt", "archive y"}});
  ASSERT_TRUE(MountAssetsFolder(folder.c_str()));
  struct FaultGuard {
    ~FaultGuard() { platform::SetOpenFault(nullptr); }
  } guard;
  platform::SetOpenFault([&](const std::string& path) { return path == file ? EACCES : 0; });

  for (const bool quiet : {false, true}) {
    SCOPED_TRACE(quiet ? "quiet" : "warning");
    LogRecorder log;
    FoundAsset found;
    AssetError error;
    // The refused x.txt does not end the search: the next candidate is found in the archive. The
    // refusal is still logged unless the call is quiet.
    ASSERT_EQ(FindAsset({"x.txt", "y.txt"}, AssetUse::kBytes, quiet, found, error), AssetFind::kFound);
    EXPECT_EQ(found.name, "y.txt");
    // Here the second candidate is held nowhere, so the remembered refusal becomes the result and
    // `found.name` goes back to the first candidate.
    ASSERT_EQ(FindAsset({"x.txt", "z.txt"}, AssetUse::kStream, quiet, found, error), AssetFind::kFailed);
    EXPECT_EQ(found.name, "x.txt");
    EXPECT_EQ(error.text, std::strerror(EACCES));
    EXPECT_EQ(error.system_error, EACCES);
    const std::string warning = "Failed to read asset 'x.txt' from '" + file + "': " + std::strerror(EACCES);
    // Two warnings, one for each search, although the first of them ended in kFound.
    const std::vector<std::string> expected = quiet ? std::vector<std::string>() : std::vector<std::string>(2, warning);
    EXPECT_EQ(log.warnings(), expected);
  }
  AssetError error;
  // Both opens return the same invalid handle, so the error is what tells a file that exists but
  // was refused from one that no source holds.
  EXPECT_EQ(OpenAssetHandle("x.txt", true, error), InvalidAssetHandle);
  EXPECT_EQ(error.text, std::strerror(EACCES));
  EXPECT_EQ(OpenAssetHandle("gone.txt", true, error), InvalidAssetHandle);
  EXPECT_EQ(error.text, "file not found");
}

// Unlike a file the system refuses to open, a damaged archive entry stops the search at once, even
// when another candidate is intact elsewhere.
TEST_F(AssetReadTest, DamagedEntryEndsTheSearchWithTheContainersReason) {
  MountZip("good.zip", {{"later.txt", "intact"}});
  const std::string bad = dir_.WriteFile("bad.zip", ZipWithBadCrc("x.txt", "damaged"));
  ASSERT_TRUE(MountArchive(bad.c_str()));
  {
    FoundAsset found;
    AssetError error;
    ASSERT_EQ(FindAsset({"x.txt", "later.txt"}, AssetUse::kBytes, true, found, error), AssetFind::kFailed);
    EXPECT_EQ(found.name, "x.txt");
    EXPECT_EQ(error.text, "CRC-32 check failed");
    // The reason comes from the archive's own check and not from a system call, so there is no
    // errno value to report.
    EXPECT_EQ(error.system_error, 0);
  }
  // The size is the directory's, and a stream opens: the damage shows when its end is read.
  FoundAsset found;
  AssetError error;
  EXPECT_EQ(FindAsset({"x.txt"}, AssetUse::kExists, true, found, error), AssetFind::kFound);
  ASSERT_EQ(FindAsset({"x.txt"}, AssetUse::kSize, true, found, error), AssetFind::kFound);
  // Seven is the length of "damaged"; the size is available although the content cannot be read.
  EXPECT_EQ(found.size, 7u);
  ASSERT_EQ(FindAsset({"x.txt"}, AssetUse::kStream, true, found, error), AssetFind::kFound);
  Reader& reader = *found.reader;
  // The 16-byte buffer is larger than the 7-byte entry, so a single read reaches the end, where
  // the CRC is compared. A smaller buffer could return some bytes before the failure shows.
  std::string bytes(16, '\0');
  std::size_t got = 0;
  EXPECT_FALSE(reader.Read(bytes.data(), bytes.size(), got, error));
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(error.text, "CRC-32 check failed");
  // Cleared so that the text checked below must have been set by the second read and is not left
  // from the first.
  error = AssetError{};
  EXPECT_FALSE(reader.Read(bytes.data(), 1, got, error)) << "the failure is kept";
  EXPECT_EQ(error.text, "CRC-32 check failed");
  // Going back to the start does not clear the failure either; a reader that has failed stays
  // failed.
  EXPECT_FALSE(reader.Seek(0, error));
  // A handle is checked through at open: valid means readable.
  EXPECT_EQ(OpenAssetHandle("x.txt", true, error), InvalidAssetHandle);
  EXPECT_EQ(error.text, "CRC-32 check failed");
}

// Assets kDeepTreeDepth folders deep in a folder source are found, read and listed,
// although the joined path is longer than the system takes.
TEST_F(AssetReadTest, AssetsDeeperThanThePathLimitAreFound) {
  const std::string folder = dir_.MakeDir("folder");
  const std::string deep = testing::MakeDeepTree(folder, "d", testing::kDeepTreeDepth, "x.lua", "return 1");
  ASSERT_GT(deep.size(), testing::kSystemPathLimit);
  // Removes the deep tree by its own helper however the test ends. It holds a reference to
  // `folder`, which is declared earlier and therefore outlives it.
  struct Cleanup {
    const std::string& root;
    ~Cleanup() { testing::RemoveDeepTree(root, "d", testing::kDeepTreeDepth); }
  } cleanup{folder};
  ASSERT_TRUE(MountAssetsFolder(folder.c_str()));
  std::string name;
  for (int i = 0; i < testing::kDeepTreeDepth; ++i) name += "d/";
  // The folder's name without its closing slash, taken before the file name is added: with a depth
  // of 3 it would be "d/d/d", and the asset "d/d/d/x.lua".
  const std::string deep_folder = name.substr(0, name.size() - 1);
  name += "x.lua";
  for (AssetUse use : {AssetUse::kExists, AssetUse::kSize, AssetUse::kStream, AssetUse::kBytes}) {
    FoundAsset found;
    AssetError error;
    ASSERT_EQ(FindAsset({name}, use, false, found, error), AssetFind::kFound) << error.text;
    if (use == AssetUse::kSize || use == AssetUse::kBytes) {
      EXPECT_EQ(found.size, 8u);
    }
    if (use == AssetUse::kStream) {
      EXPECT_EQ(testing::ReadAll(*found.reader), "return 1");
    }
  }
  std::vector<std::string> names;
  std::string error;
  ASSERT_EQ(ListAssetFolder(deep_folder, names, error), AssetFolderListing::kListed) << error;
  EXPECT_EQ(names, std::vector<std::string>{"x.lua"});
}

// Open descriptors of this process, or -1 where the system does not list
// them (under wine /proc lists the host process, whose count moves).
long OpenDescriptorCount() {
#if defined(__linux__)
  std::vector<platform::DirectoryEntry> entries;
  int error_number = 0;
  // A descriptor opened for the listing itself may appear in the count, but it does so each time
  // and cancels out when two counts are compared. Where no listing is possible, both counts are -1
  // and the comparison passes without checking anything.
  if (platform::ListDirectory("/proc/self/fd", entries, error_number)) return static_cast<long>(entries.size());
#endif
  return -1;
}

// With the handle table full, an open fails as a file that cannot be opened
// does, and the file it had opened is closed again.
TEST_F(AssetReadTest, FullHandleTableFailsTheOpenAndLeaksNoFile) {
  dir_.WriteFile("folder/x.txt", "x");
  MountZip("a.zip", {{"y.txt", "y"}});
  ASSERT_TRUE(MountAssetsFolder(dir_.Join("folder").c_str()));
  // Puts the limit back to the table's full size on every way out of the test, since the table is
  // shared with the tests that follow.
  struct LimitGuard {
    ~LimitGuard() { RegistryTestHelper::SetHandleLimit(HandleTable<AssetRecord>::kMaxSlots); }
  } guard;
  // One slot for the folder file and one for the archive entry, so each further open finds the
  // table full.
  RegistryTestHelper::SetHandleLimit(2);
  const AssetHandle first = OpenAssetHandle("x.txt", false);
  const AssetHandle second = OpenAssetHandle("y.txt", false);
  ASSERT_NE(first, InvalidAssetHandle);
  ASSERT_NE(second, InvalidAssetHandle);
  const long descriptors = OpenDescriptorCount();
  // Repeated so that a leak would add up: one descriptor kept per failed open of x.txt would raise
  // the count by three.
  for (int round = 0; round < 3; ++round) {
    for (const char* name : {"x.txt", "y.txt"}) {
      SCOPED_TRACE(name);
      AssetError error;
      EXPECT_EQ(OpenAssetHandle(name, true, error), InvalidAssetHandle);
      EXPECT_EQ(error.text, platform::ErrorText(EMFILE));
    }
  }
  EXPECT_EQ(OpenDescriptorCount(), descriptors) << "a file opened for a full table stays open";
  // Freeing a single slot is enough for the next open to succeed, so the failed opens used up no
  // slots.
  CloseAssetHandle(first);
  const AssetHandle again = OpenAssetHandle("x.txt", false);
  EXPECT_NE(again, InvalidAssetHandle);
  CloseAssetHandle(again);
  CloseAssetHandle(second);
}

// Every kind of handle reads, seeks both ways and past the end alike.
TEST_F(AssetReadTest, HandlesSeekBothWaysWhateverTheirReader) {
  const std::string ten = "0123456789";
  MountZip("a.zip", {{"stored.bin", ten, /*deflate=*/false}, {"deflated.bin", ten}});
  dir_.WriteFile("folder/file.bin", ten);
  ASSERT_TRUE(MountAssetsFolder(dir_.Join("folder").c_str()));
  // The three names stand for a file on disk, a stored entry and a deflated entry. The deflated
  // one cannot step back in its data and has to decode again from its start.
  for (const char* name : {"file.bin", "stored.bin", "deflated.bin"}) {
    SCOPED_TRACE(name);
    AssetError error;
    const AssetHandle h = OpenAssetHandle(name, false, error);
    ASSERT_NE(h, InvalidAssetHandle) << error.text;
    EXPECT_EQ(AssetHandleSize(h), 10u);
    char buffer[8] = {};
    std::size_t got = 0;
    ASSERT_TRUE(SeekAssetHandle(h, 3, error)) << error.text;
    ASSERT_TRUE(ReadAssetHandle(h, buffer, 4, got, error)) << error.text;
    EXPECT_EQ(std::string(buffer, got), "3456");
    // The position was 3 + 4 = 7, so this seek goes backwards. The two bytes read next leave it at
    // 3, and the following read asks for 8 but gets the 7 that remain, "3456789".
    ASSERT_TRUE(SeekAssetHandle(h, 1, error)) << error.text;
    ASSERT_TRUE(ReadAssetHandle(h, buffer, 2, got, error));
    EXPECT_EQ(std::string(buffer, got), "12");
    ASSERT_TRUE(ReadAssetHandle(h, buffer, sizeof buffer, got, error));
    EXPECT_EQ(std::string(buffer, got), "3456789");
    // A seek past the end succeeds and the read after it succeeds with 0 bytes, so neither counts
    // as an error.
    ASSERT_TRUE(SeekAssetHandle(h, 25, error)) << error.text;
    EXPECT_TRUE(ReadAssetHandle(h, buffer, sizeof buffer, got, error));
    EXPECT_EQ(got, 0u) << "past the end nothing is read";
    CloseAssetHandle(h);
    EXPECT_FALSE(ReadAssetHandle(h, buffer, 1, got, error));
    EXPECT_EQ(error.system_error, EBADF);
    EXPECT_FALSE(SeekAssetHandle(h, 0, error));
  }
}

// Whole reads for callers that copy the bytes at once reuse one buffer per
// thread (no fresh memory per read), and give a large asset storage of its own.
TEST_F(AssetReadTest, TransientReadsShareTheThreadsBufferUpToItsBound) {
  // One byte more than 8 MiB (8388608 + 1), the smallest size that no longer fits the shared
  // buffer.
  const std::string large((8u << 20) + 1, 'L');
  MountZip("a.zip", {{"one.lua", "return 1"}, {"two.lua", std::string(5000, 't')}, {"large.bin", large}});
  dir_.WriteFile("folder/three.txt", "three");
  ASSERT_TRUE(MountAssetsFolder(dir_.Join("folder").c_str()));
  const auto read = [](const char* name, FoundAsset& found) {
    AssetError error;
    return FindAsset({name}, AssetUse::kTransientBytes, false, found, error) == AssetFind::kFound;
  };
  // All four results stay alive together so that their addresses can be compared. The text of each
  // is checked before the next read, because that read overwrites the shared buffer.
  FoundAsset one, two, three, big;
  ASSERT_TRUE(read("one.lua", one));
  EXPECT_EQ(one.bytes.text(), "return 1");
  EXPECT_FALSE(one.bytes.owns_data);
  ASSERT_TRUE(read("two.lua", two));
  EXPECT_EQ(two.bytes.text(), std::string(5000, 't'));
  ASSERT_TRUE(read("three.txt", three));
  EXPECT_EQ(three.bytes.text(), "three");
  // The same address after 8, 5000 and 5 bytes shows one buffer serving archive entries and folder
  // files alike. By now `one.bytes` no longer holds "return 1".
  EXPECT_EQ(two.bytes.data, one.bytes.data);
  EXPECT_EQ(three.bytes.data, one.bytes.data);
  ASSERT_TRUE(read("large.bin", big));
  EXPECT_TRUE(big.bytes.owns_data);
  EXPECT_EQ(big.bytes.text(), large);
}

TEST_F(AssetReadTest, LoadersReturnExactlyTheAssetsBytes) {
  std::string big(20000, '\0');
  // As 7 is odd, the low byte of i * 7 takes every value from 0 to 255 before repeating, so the
  // data includes zero bytes and values above 127 that text handling might spoil.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
  // The length is given explicitly; without it the string would end at the first zero byte and
  // hold only "a".
  const std::string five_bytes("a\0b\0c", 5);
  MountZip("a.zip", {{"empty.txt", ""}, {"five.txt", five_bytes}, {"big.bin", big}});
  dir_.WriteFile("folder/disk.bin", big);
  ASSERT_TRUE(MountAssetsFolder(dir_.Join("folder").c_str()));

  EXPECT_EQ(LoadAssetText("empty.txt"), "");
  EXPECT_EQ(LoadAssetText("five.txt"), five_bytes);
  for (const char* name : {"big.bin", "disk.bin"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(LoadAssetText(name), big);
    const ByteBuffer bytes = LoadAssetBytes(name);
    // The content ends at `size`, not at `capacity`: the buffer checked below has room for 24576
    // bytes but holds 20000.
    ASSERT_EQ(bytes.size, big.size());
    // A file and an entry alike are read straight into the buffer's own storage.
    EXPECT_EQ(bytes.capacity, 24576u);
    EXPECT_TRUE(bytes.owns_data);
    EXPECT_EQ(std::memcmp(bytes.data, big.data(), big.size()), 0);
  }

  ByteBuffer empty;
  ASSERT_TRUE(LoadAssetBytesChecked("empty.txt", empty)) << "an empty asset is not a failure";
  EXPECT_EQ(empty.size, 0u);
  ByteBuffer five;
  ASSERT_TRUE(LoadAssetBytesChecked("five.txt", five));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(five.data), five.size), five_bytes);
  LogRecorder log;
  // Passes the buffer that still holds the five bytes loaded above, so a loader that cleared or
  // replaced it on failure would be noticed.
  EXPECT_FALSE(LoadAssetBytesChecked("missing.txt", five));
  EXPECT_EQ(five.size, 5u) << "the out-parameter is kept on failure";
  EXPECT_EQ(log.warnings().size(), 1u);
}

// The loaders read whole assets without a handle: the slot a handle last
// used is still the next one, one generation on.
TEST_F(AssetReadTest, LoadersUseNoHandle) {
  MountZip("a.zip", {{"memory.txt", "from the archive"}, {"empty.txt", ""}});
  dir_.WriteFile("folder/disk.txt", "from the folder");
  ASSERT_TRUE(MountAssetsFolder(dir_.Join("folder").c_str()));
  // Opened and closed just to learn which slot was used last and its generation, the baseline for
  // the comparison after the loads.
  const AssetHandle before = OpenAssetHandle("memory.txt", false);
  ASSERT_NE(before, InvalidAssetHandle);
  CloseAssetHandle(before);
  ByteBuffer bytes;
  for (const char* name : {"memory.txt", "disk.txt", "empty.txt"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(LoadAssetBytesChecked(name, bytes));
    EXPECT_NE(bytes.data, nullptr) << "an empty asset still gets storage";
    EXPECT_EQ(LoadAssetText(name), std::string(reinterpret_cast<const char*>(bytes.data), bytes.size));
  }
  const AssetHandle after = OpenAssetHandle("disk.txt", false);
  EXPECT_EQ(after & 0xFFFFFFFFu, before & 0xFFFFFFFFu);
  // A loader that opened and closed a handle on this slot would have raised the generation once
  // more, for instance from 4 to 6 instead of 5.
  EXPECT_EQ(after >> 32, (before >> 32) + 1);
  EXPECT_EQ(testing::ReadAll(after), "from the folder");
  CloseAssetHandle(after);
}

// A whole read of a folder's file leaves the file's path for a caller that
// asked for it, and for no other; an entry's read leaves none.
TEST_F(AssetReadTest, AWholeReadLeavesTheFilesPathWhenAsked) {
  MountZip("a.zip", {{"a.txt", "archive a"}});
  dir_.WriteFile("folder/b.txt", "folder b");
  ASSERT_TRUE(MountAssetsFolder(dir_.Join("folder").c_str()));
  struct Case {
    const char* name;
    bool wanted;
    std::string where;
  };
  const Case cases[] = {
      {"b.txt", true, dir_.Join("folder") + "/b.txt"},
      {"b.txt", false, ""},
      {"a.txt", true, ""},
  };
  for (const Case& c : cases) {
    for (AssetUse use : {AssetUse::kBytes, AssetUse::kTransientBytes}) {
      SCOPED_TRACE(std::string(c.name) + (c.wanted ? ", wanted" : "") + ", use " + std::to_string(static_cast<int>(use)));
      FoundAsset found;
      // An input although it sits in the result structure: it must be set before the call, which
      // reads it to decide whether to copy the path.
      found.file_path_wanted = c.wanted;
      AssetError error;
      ASSERT_EQ(FindAsset({c.name}, use, false, found, error), AssetFind::kFound);
      EXPECT_EQ(found.where, c.where);
    }
  }
}

TEST_F(AssetReadTest, FolderNamesAreJoinedToThePath) {
  dir_.WriteFile("folder/x.txt", "x");
  dir_.WriteFile("folder/sub/y.txt", "y");
  ASSERT_TRUE(MountAssetsFolder(dir_.Join("folder").c_str()));
  struct Case {
    const char* name;
    const char* text;  // null: not found
  };
  // Names are normalised before they are joined to the folder, so repeated, leading and trailing
  // slashes, backslashes and ".." parts inside it still reach the file. A bare "y.txt" does not
  // match the file in "sub": folders are not searched below the name given.
  const std::vector<Case> cases = {
      {"x.txt", "x"},          {"sub/y.txt", "y"},      {"./x.txt", "x"},       {"sub//y.txt", "y"},
      {"sub\\y.txt", "y"},    {"sub/../x.txt", "x"},   {"sub/./y.txt", "y"},   {"sub/y.txt/", "y"},
      {"/x.txt", "x"},         {"sub", nullptr},        {"y.txt", nullptr},     {"sub/x.txt", nullptr},
  };
  LogRecorder log;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Existence is checked separately because a missing asset also loads as an empty text; each
    // file in the table has content, so the two cannot be confused.
    EXPECT_EQ(AssetExists(c.name), c.text != nullptr);
    EXPECT_EQ(LoadAssetText(c.name), c.text != nullptr ? c.text : "");
  }
}

// Every pair of short texts over the characters the join rules care about:
// where the shortcut applies, its text is the join's, and it applies often.
TEST(JoinsUnchangedTest, AgreesWithJoinPathParts) {
  struct Case {
    const char* path;
    const char* name;
    bool unchanged;
  };
  // A true answer promises that the join is exactly path, slash, name, so the full join can be
  // skipped. Anything the join might rewrite must answer false: dot parts, doubled or trailing
  // slashes, backslashes and empty texts. Letter case matters in a drive, as "d:/games/demo"
  // qualifies and "D:/games/demo" does not.
  const std::vector<Case> cases = {
      {"/home/ana/game/data", "src/pkg017/mod_001.lua", true},
      {"data", "main.lua", true},
      {"d:/games/demo", "x.lua", true},
      {"/a:b", "c", true},
      {"D:/games/demo", "x.lua", false},
      {"/home/ana/", "x.lua", false},
      {"/home//ana", "x.lua", false},
      {"/home/./ana", "x.lua", false},
      {"/home/ana/..", "x.lua", false},
      {"./data", "x.lua", false},
      {"\\\\server\\share", "x.lua", false},
      {"data", "a\\b.lua", false},
      {"data", "/x.lua", false},
      {"data", "x/", false},
      {"data", "x/.", false},
      {"data", "..", false},
      {"", "x.lua", false},
      {"data", "", false},
      {"/", "x.lua", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " + " + c.name);
    EXPECT_EQ(JoinsUnchanged(c.path, c.name), c.unchanged);
    // Only a true answer is compared with the join. A false one merely means that the full join
    // has to be done, not that its text would differ.
    if (c.unchanged) {
      EXPECT_EQ(JoinPathParts(c.path, c.name), std::string(c.path) + "/" + c.name);
    }
  }

  std::vector<std::string> texts = {""};
  // Each text is extended by each of the six characters, shortest texts first. That gives 1 + 6 +
  // 36 + 216 = 259 texts, all those of up to three characters, reached after the first 43 have
  // been extended.
  for (std::size_t from = 0; texts.size() < 259; ++from) {
    for (char c : {'a', 'B', '/', '.', '\\', ':'}) texts.push_back(texts[from] + c);
  }
  // Counts the pairs that take the shortcut. Without this a JoinsUnchanged that refused everything
  // would pass the loop, as refused pairs are skipped.
  std::size_t shortcuts = 0;
  for (const std::string& path : texts) {
    // Pairs each text with each, 259 * 259 = 67081 in all, including the empty path and the empty
    // name.
    for (const std::string& name : texts) {
      if (!JoinsUnchanged(path, name)) continue;
      ++shortcuts;
      // Fatal, so the first wrong pair ends the test with its two texts instead of repeating one
      // fault over thousands of pairs.
      ASSERT_EQ(JoinPathParts(path, name), path + "/" + name) << path << " + " << name;
    }
  }
  EXPECT_GT(shortcuts, 1000u);
}

}  // namespace
}  // namespace zr
