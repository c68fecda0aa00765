// Folders walked without following links, temporaries put in place whole,
// and the write faults, through the platform seam.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/platform.h"
#include "foundation/platform_test_hooks.h"
#include "tests/support/file_hold.h"
#include "tests/support/temp_dir.h"

namespace zr::platform {
namespace {

using zr::testing::ReadFileBytes;
using zr::testing::TempDir;
using zr::testing::TryCreateSymlink;

// A failed open is only recorded, because gtest's ASSERT macros need a function that returns void.
// The caller still gets the Folder back, so a test runs on after this failure.
Folder OpenFolder(const std::string& path) {
  Folder folder;
  int error = 0;
  EXPECT_TRUE(folder.Open(path, error)) << path << ": " << ErrorText(error);
  return folder;
}

// Sorted, so that comparisons do not depend on the order in which the system lists entries. Every
// listed name is kept, so comparing the whole vector also shows up a leftover temporary.
std::vector<std::string> Names(const Folder& folder) {
  std::vector<DirectoryEntry> entries;
  int error = 0;
  EXPECT_TRUE(folder.List(entries, error)) << ErrorText(error);
  std::vector<std::string> names;
  for (const DirectoryEntry& entry : entries) names.push_back(entry.name);
  std::sort(names.begin(), names.end());
  return names;
}

// Writes `bytes` to `name` in `folder` as a save is written; the error
// number, 0 on success.
int WriteWhole(const Folder& folder, const std::string& name, const std::string& bytes) {
  TemporaryFile temporary;
  int error = 0;
  if (!folder.CreateTemporary(temporary, error)) return error;
  // The order matters: the bytes are synced before the commit gives them the name, and the folder
  // is synced last so that the rename itself lasts. The chain stops at the first failing step, so
  // `error` holds that step's number.
  if (!temporary.file.Write(bytes.data(), bytes.size(), error) || !temporary.file.Sync(error) ||
      !folder.Commit(temporary, name, error) || !folder.Sync(error)) {
    // Also reached when only the folder sync failed, after the commit has already put the new file
    // in place. Discard must therefore accept a committed temporary and leave the named file
    // alone.
    folder.Discard(temporary);
    return error;
  }
  return 0;
}

TEST(Folder, ReplacesAFileWholeAndLeavesNoTemporary) {
  TempDir dir;
  dir.WriteFile("save/slot", "old");
  const Folder folder = OpenFolder(dir.Join("save"));
  TemporaryFile temporary;
  int error = 0;
  ASSERT_TRUE(folder.CreateTemporary(temporary, error)) << ErrorText(error);
  ASSERT_TRUE(temporary.file.Write("new bytes", 9, error));
  // Until the commit the name keeps the old file.
  EXPECT_EQ(ReadFileBytes(dir.Join("save/slot")), "old");
  ASSERT_TRUE(temporary.file.Sync(error));
  ASSERT_TRUE(folder.Commit(temporary, "slot", error)) << ErrorText(error);
  // Commit closes the file, and the same object is then used for a second CreateTemporary below.
  EXPECT_FALSE(temporary.file.is_open());
  ASSERT_TRUE(folder.Sync(error));
  EXPECT_EQ(ReadFileBytes(dir.Join("save/slot")), "new bytes");
  EXPECT_EQ(Names(folder), std::vector<std::string>{"slot"});

  // A discarded temporary leaves nothing behind.
  ASSERT_TRUE(folder.CreateTemporary(temporary, error));
  ASSERT_TRUE(temporary.file.Write("x", 1, error));
  folder.Discard(temporary);
  EXPECT_EQ(Names(folder), std::vector<std::string>{"slot"});

  // A folder in the way is not replaced.
  dir.MakeDir("save/sub");
  // The refusal also passes through Discard in WriteWhole, so the listing that follows must show
  // no temporary beside the two real entries.
  EXPECT_EQ(WriteWhole(folder, "sub", "x"), EISDIR);
  EXPECT_EQ(Names(folder), (std::vector<std::string>{"slot", "sub"}));
}

TEST(Folder, RefusesNamesThatAreNotOneComponent) {
  TempDir dir;
  const Folder folder = OpenFolder(dir.path());
  // The last name is built with an explicit length of 3. From the bare literal the string would
  // end at the zero byte and become "a", which is a valid single component.
  for (const std::string& name : std::vector<std::string>{"", ".", "..", "a/b", std::string("a\0b", 3)}) {
    Folder child;
    File file;
    FileStatus status;
    OutputFile output;
    int error = 0;
    EXPECT_FALSE(folder.OpenChild(name, child, error));
    EXPECT_EQ(error, EINVAL) << name;
    EXPECT_FALSE(folder.OpenRead(name, file, status, error));
    EXPECT_FALSE(folder.OpenAppend(name, output, error));
    EXPECT_FALSE(folder.MakeChild(name, 0700, error));
    EXPECT_FALSE(folder.Remove(name, error));
    // Remove is the last call, so this checks its error number. The three calls before it are
    // checked only by their return value.
    EXPECT_EQ(error, EINVAL) << name;
  }
}

TEST(Folder, WalksAndCreatesEachComponent) {
  TempDir dir;
  const Folder root = OpenFolder(dir.path());
  Folder parent;
  std::string leaf;
  int error = 0;
  // With the fourth argument false, missing folders are not made and the walk ends with ENOENT.
  // The same path succeeds once it is true, and the last component comes back in `leaf` without
  // being created.
  EXPECT_FALSE(WalkToParent(root, "a/b/c.txt", false, parent, leaf, error));
  EXPECT_EQ(error, ENOENT);
  ASSERT_TRUE(WalkToParent(root, "a/b/c.txt", true, parent, leaf, error)) << ErrorText(error);
  EXPECT_EQ(leaf, "c.txt");
  EXPECT_EQ(WriteWhole(parent, leaf, "deep"), 0);
  EXPECT_EQ(ReadFileBytes(dir.Join("a/b/c.txt")), "deep");
  ASSERT_TRUE(WalkToParent(root, "top", false, parent, leaf, error));
  // A path of one component has no folder to enter, so the parent is the root itself, even though
  // `parent` still held a/b from the earlier walk.
  EXPECT_EQ(parent.path(), root.path());
  // A file where a folder is expected.
  EXPECT_FALSE(WalkToParent(root, "a/b/c.txt/d", true, parent, leaf, error));
  // Permission to create folders does not help here: c.txt exists as a file, so it is neither
  // entered nor replaced.
  EXPECT_EQ(error, ENOTDIR);
}

TEST(Folder, RemovesFilesAndEmptyFoldersAndRenamesOverFiles) {
  TempDir dir;
  dir.WriteFile("f", "1");
  dir.WriteFile("g", "2");
  dir.WriteFile("full/x", "3");
  dir.MakeDir("empty");
  const Folder folder = OpenFolder(dir.path());
  int error = 0;
  ASSERT_TRUE(folder.Rename("f", folder, "g", error)) << ErrorText(error);
  EXPECT_EQ(ReadFileBytes(dir.Join("g")), "1");
  EXPECT_TRUE(folder.Remove("g", error));
  EXPECT_TRUE(folder.Remove("empty", error));
  EXPECT_FALSE(folder.Remove("full", error));
  // Compared by text, so a different number that ErrorText words in the same way would pass too.
  EXPECT_EQ(ErrorText(error), ErrorText(ENOTEMPTY));
  EXPECT_FALSE(folder.Remove("missing", error));
  EXPECT_EQ(error, ENOENT);
  // "f" went with the rename, "g" and "empty" with Remove; "full" outlives the refused removal.
  EXPECT_EQ(Names(folder), std::vector<std::string>{"full"});

  const EntryStatus status = folder.Status("full");
  EXPECT_EQ(status.type, ObjectType::kDirectory);
  EXPECT_EQ(folder.Status("nothing").error_number, ENOENT);
}

TEST(Folder, AppendsAndCreatesExclusively) {
  TempDir dir;
  const Folder folder = OpenFolder(dir.path());
  int error = 0;
  // Each pass opens the log afresh. The first open has to create it, as the folder starts empty,
  // and the second has to add at the end rather than truncate.
  for (const char* part : {"one ", "two"}) {
    OutputFile file;
    ASSERT_TRUE(folder.OpenAppend("log", file, error)) << ErrorText(error);
    ASSERT_TRUE(file.Write(part, std::char_traits<char>::length(part), error));
  }
  EXPECT_EQ(ReadFileBytes(dir.Join("log")), "one two");
  OutputFile file;
  EXPECT_FALSE(folder.CreateExclusive("log", file, error));
  EXPECT_EQ(error, EEXIST);
  ASSERT_TRUE(folder.CreateExclusive("new", file, error));
  // Starts at -1, a value no successful seek gives, so the 2 expected below must have come from
  // Seek.
  std::int64_t position = -1;
  ASSERT_TRUE(file.Write("abcdef", 6, error));
  // Offset 2 is the "c" of "abcdef". The one-byte write replaces it and moves nothing after it,
  // giving "abXdef".
  ASSERT_TRUE(file.Seek(2, SEEK_SET, position, error));
  ASSERT_TRUE(file.Write("X", 1, error));
  file.Close();
  EXPECT_EQ(position, 2);
  EXPECT_EQ(ReadFileBytes(dir.Join("new")), "abXdef");
}

// Each step of a whole-file write fails with the error the fault gives, and
// the name keeps its old content whole until the rename.
TEST(Folder, AFaultAtEachStepFailsItWithTheSystemsReason) {
  TempDir dir;
  const Folder folder = OpenFolder(dir.path());
  ASSERT_EQ(WriteWhole(folder, "slot", "old"), 0);
  const struct {
    WriteStep step;
    int error;
    const char* content_after;
  } cases[] = {
      {WriteStep::kCreate, EROFS, "old"},  {WriteStep::kWrite, ENOSPC, "old"}, {WriteStep::kSync, EIO, "old"},
      {WriteStep::kRename, EROFS, "old"},  {WriteStep::kFolderSync, EIO, "new"},
  };
  for (const auto& c : cases) {
    // Every case starts from "old" again, since a case that fails after the rename leaves "new"
    // behind.
    ASSERT_EQ(WriteWhole(folder, "slot", "old"), 0);
    // Returning 0 lets a step go ahead, so just the step under test fails. The lambda refers to
    // `c` and must be cleared before the loop moves on.
    SetWriteFault([&](WriteStep step, std::string_view) { return step == c.step ? c.error : 0; });
    const int error = WriteWhole(folder, "slot", "new");
    SetWriteFault(nullptr);
    EXPECT_EQ(error, c.error) << static_cast<int>(c.step);
    // The folder sync comes after the rename, so that case reports EIO although the name already
    // holds "new". An error from a whole-file write does not prove that the old content is still
    // there.
    EXPECT_EQ(ReadFileBytes(dir.Join("slot")), c.content_after) << static_cast<int>(c.step);
    EXPECT_EQ(Names(folder), std::vector<std::string>{"slot"}) << static_cast<int>(c.step);
  }
  EXPECT_EQ(ErrorText(ENOSPC), "No space left on device");
  EXPECT_EQ(ErrorText(EROFS), "Read-only file system");
}

// A temporary whose writer died is removed at the next sweep; one still held
// by a writer is left alone.
TEST(Folder, SweepsOnlyTemporariesNoOneHolds) {
  TempDir dir;
  dir.WriteFile(".0123456789abcdef.zr-tmp", "left by a crash");
  dir.WriteFile(".kept", "not ours");
  dir.WriteFile("slot.zr-tmp", "not hidden, not ours");
  // Kept behind a pointer so that the hold can be dropped in the middle of the test while the file
  // stays on disk.
  auto held = std::make_unique<zr::testing::HeldFile>(dir.WriteFile(".fedcba9876543210.zr-tmp", "being written"));
  ASSERT_TRUE(held->held());
  const Folder folder = OpenFolder(dir.path());
  // A temporary of this process's own is held too.
  TemporaryFile own;
  int error = 0;
  ASSERT_TRUE(folder.CreateTemporary(own, error));
  folder.RemoveStaleTemporaries();
  std::vector<std::string> expected = {".fedcba9876543210.zr-tmp", ".kept", "slot.zr-tmp"};
  // The name is empty when the temporary was made as an unnamed file; such a file does not appear
  // in the listing, so there is nothing to expect.
  if (!own.name.empty()) expected.push_back(own.name);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(Names(folder), expected);
  // Dropping the hold changes neither the name nor the content, yet the next sweep must now take
  // the file: being held is what protected it.
  held.reset();
  folder.Discard(own);
  folder.RemoveStaleTemporaries();
  // These two survive both sweeps by name alone: ".kept" lacks the suffix and "slot.zr-tmp" lacks
  // the leading dot.
  EXPECT_EQ(Names(folder), (std::vector<std::string>{".kept", "slot.zr-tmp"}));
}

// Writers in two threads replacing one name through named temporaries (as on
// a file system without unnamed files), each sweeping the folder before it
// writes: no sweep removes the other's temporary, so every write succeeds.
TEST(Folder, SweepsNeverTakeATemporaryBeingWritten) {
  TempDir dir;
  const Folder folder = OpenFolder(dir.path());
  // An unnamed create reaches the hook with an empty name and is refused, which makes
  // CreateTemporary fall back to a named file. The hook is set before the second thread starts and
  // cleared after it has ended, so it does not change while they write.
  SetWriteFault([](WriteStep step, std::string_view name) { return step == WriteStep::kCreate && name.empty() ? EOPNOTSUPP : 0; });
  const auto writer = [&](char letter) {
    // One repeated letter over 64 KiB makes a mixed or cut-off file show in the final comparison.
    const std::string bytes(64 * 1024, letter);
    int failures = 0;
    for (int i = 0; i < 200; ++i) {
      folder.RemoveStaleTemporaries();
      TemporaryFile temporary;
      int error = 0;
      // An empty name counts as a failure too: it would mean the fallback was not used and the
      // sweeps had nothing to threaten.
      if (!folder.CreateTemporary(temporary, error) || temporary.name.empty() ||
          !temporary.file.Write(bytes.data(), bytes.size(), error) || !folder.Commit(temporary, "slot", error)) {
        ++failures;
        folder.Discard(temporary);
      }
    }
    return failures;
  };
  auto other = std::async(std::launch::async, writer, 'B');
  const int failures = writer('A');
  // Waits for the other thread, which uses `folder` by reference, before the hook is cleared and
  // the results are read.
  const int other_failures = other.get();
  SetWriteFault(nullptr);
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(other_failures, 0);
  const std::string content = ReadFileBytes(dir.Join("slot"));
  // Which thread commits last is not fixed, so either letter is accepted, but only as a whole
  // file.
  EXPECT_TRUE(content == std::string(64 * 1024, 'A') || content == std::string(64 * 1024, 'B'));
  EXPECT_EQ(Names(folder), std::vector<std::string>{"slot"});
}

TEST(Folder, TemporaryNames) {
  // A temporary name is a dot, at least one more character, then the suffix at the very end.
  // ".x.zr-tmp" passes, so sixteen hex digits are not required; "..zr-tmp" fails because nothing
  // stands between the dot and the suffix.
  for (const char* name : {".0123456789abcdef.zr-tmp", ".x.zr-tmp"}) EXPECT_TRUE(IsTemporaryName(name)) << name;
  for (const char* name : {".zr-tmp", "..zr-tmp", "a.zr-tmp", ".a.zr-tmpx", ".a"}) {
    EXPECT_FALSE(IsTemporaryName(name)) << name;
  }
}

// A link planted at any component below the opened folder is never followed:
// nothing is read or written through it, and the file it leads to is intact.
TEST(Folder, NeverFollowsALinkBelowTheRoot) {
  TempDir dir;
  const std::string outside = dir.WriteFile("outside/target", "precious");
  dir.MakeDir("outside/dir");
  dir.MakeDir("root/a/b");
  if (!TryCreateSymlink(dir.Join("outside/dir"), dir.Join("root/a/link_dir")) ||
      !TryCreateSymlink(outside, dir.Join("root/a/b/link_file"))) {
    GTEST_SKIP() << "no symbolic links here";
  }
  ASSERT_TRUE(TryCreateSymlink(dir.Join("root"), dir.Join("root_link")));
  // The root itself may be a link: it is the folder the caller trusts.
  const Folder root = OpenFolder(dir.Join("root_link"));
  Folder parent;
  std::string leaf;
  int error = 0;
  // The second path would create "new" inside outside/dir if the link were followed; the emptiness
  // check at the end of the test would reveal it.
  for (const char* walked : {"a/link_dir/x", "a/link_dir/new/x"}) {
    EXPECT_FALSE(WalkToParent(root, walked, true, parent, leaf, error)) << walked;
    EXPECT_EQ(error, ELOOP) << walked;
  }
  // The walk succeeds because it stops before the last component. Refusing a link there is left to
  // the calls that open the leaf.
  ASSERT_TRUE(WalkToParent(root, "a/b/link_file", true, parent, leaf, error));
  File file;
  FileStatus status;
  OutputFile output;
  EXPECT_FALSE(parent.OpenRead(leaf, file, status, error));
  EXPECT_EQ(error, ELOOP);
  EXPECT_EQ(ErrorText(error), "Too many levels of symbolic links");
  EXPECT_FALSE(parent.OpenAppend(leaf, output, error));
  EXPECT_EQ(error, ELOOP);
  // EEXIST rather than ELOOP: the link itself already occupies the name, whatever it leads to.
  EXPECT_FALSE(parent.CreateExclusive(leaf, output, error));
  EXPECT_EQ(error, EEXIST);
  const EntryStatus link = parent.Status(leaf);
  // Status describes the link and not its target, which is why the type is kOther although the
  // target is a regular file.
  EXPECT_TRUE(link.link);
  EXPECT_EQ(link.type, ObjectType::kOther);
  // Replacing the link replaces the link itself.
  EXPECT_EQ(WriteWhole(parent, leaf, "saved"), 0);
  EXPECT_EQ(ReadFileBytes(outside), "precious");
  EXPECT_EQ(ReadFileBytes(dir.Join("root/a/b/link_file")), "saved");
  EXPECT_EQ(parent.Status(leaf).link, false);
  EXPECT_TRUE(std::filesystem::is_empty(zr::testing::FsPath(dir.Join("outside/dir"))));
}

#ifndef _WIN32
TEST(CreateFolderPath, MakesMissingParentsPrivate) {
  TempDir dir;
  int error = 0;
  const std::string path = dir.Join("a/b/c");
  ASSERT_TRUE(CreateFolderPath(path, 0700, error)) << ErrorText(error);
  ASSERT_TRUE(CreateFolderPath(path, 0700, error));  // there already
  for (const char* part : {"a", "a/b", "a/b/c"}) {
    // owner_all is exactly 0700. Each level is checked, since a mode applied to the last folder
    // alone would leave its new parents open to others.
    EXPECT_EQ(std::filesystem::status(dir.Join(part)).permissions(), std::filesystem::perms::owner_all) << part;
  }
  dir.WriteFile("file", "");
  // An existing last component counts as success only if it is a folder.
  EXPECT_FALSE(CreateFolderPath(dir.Join("file"), 0700, error));
  EXPECT_EQ(error, ENOTDIR);
  EXPECT_FALSE(CreateFolderPath(dir.Join("file/x"), 0700, error));
  EXPECT_EQ(error, ENOTDIR);
}

// An absolute XDG_DATA_HOME wins, then an absolute HOME with "/.local/share" added, then the home
// in the password database. Empty and relative values are passed over like unset ones, and a
// trailing slash on HOME must not produce a double one.
TEST(UserDataFolder, FollowsTheBaseDirectoryRules) {
  using zr::testing::ScopedVariable;
  const std::string password_home = zr::testing::PasswordHome();
  const struct {
    const char* data_home;
    const char* home;
    std::string expected;
  } cases[] = {
      {"/x/data", "/home/ana", "/x/data"},
      {"relative/data", "/home/ana", "/home/ana/.local/share"},  // only an absolute value counts
      {"", "/home/ana/", "/home/ana/.local/share"},
      {nullptr, "/home/ana", "/home/ana/.local/share"},
      {nullptr, nullptr, password_home == "/" ? "/.local/share" : password_home + "/.local/share"},
      {nullptr, "", password_home == "/" ? "/.local/share" : password_home + "/.local/share"},
      {nullptr, "relative/home", password_home == "/" ? "/.local/share" : password_home + "/.local/share"},
  };
  for (const auto& c : cases) {
    // A null value stands for an unset variable, which the table keeps apart from an empty one.
    // Both variables are set in every case, so the environment of the test run has no say.
    ScopedVariable data_home("XDG_DATA_HOME", c.data_home);
    ScopedVariable home("HOME", c.home);
    EXPECT_EQ(UserDataFolder(), c.expected) << (c.data_home ? c.data_home : "(unset)") << " "
                                            << (c.home ? c.home : "(unset)");
  }
}
#endif

}  // namespace
}  // namespace zr::platform
