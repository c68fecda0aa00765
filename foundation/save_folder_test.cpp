// The save folder: its name rule, its messages, whole-file writes under
// faults, links planted below it, and temporaries left by dead writers.
#include "foundation/save_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "foundation/path.h"
#include "foundation/platform_test_hooks.h"
#include "tests/support/file_hold.h"
#include "tests/support/temp_dir.h"

namespace zr {
namespace {

using testing::ReadFileBytes;
using testing::TempDir;
using testing::TryCreateSymlink;

// Asks List itself, so the result is what an application would see. A failed List is recorded with
// its message but doesn't stop the test; the caller then compares whatever names were left.
std::vector<std::string> Listed(const SaveFolder& folder, std::string_view under = "") {
  std::vector<std::string> names;
  std::string error;
  EXPECT_TRUE(folder.List(under, names, error)) << error;
  return names;
}

// Every name in the folder on disk, temporaries included.
std::vector<std::string> OnDisk(const std::string& path) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(testing::FsPath(path))) {
    names.push_back(platform::PathText(entry.path().filename()));
  }
  // Directory iteration has no promised order, so the names are sorted before tests compare them
  // with exact vectors.
  std::sort(names.begin(), names.end());
  return names;
}

TEST(SaveName, FollowsThePortableRulesForEachComponent) {
  // The limit is tested on both sides: 200 bytes pass, and 201 (`longest + "a"`) are refused. It
  // counts per component, so two of the longest joined by a slash, 401 bytes in all, still pass.
  const std::string longest(kMaxSaveNameComponentBytes, 'a');
  for (const std::string& name : std::vector<std::string>{"slot1.sav", "a/b/c", "profiles/ana/slot",
                                                         "\xc3\xa9t\xc3\xa9/\xe6\x97\xa5\xe6\x9c\xac", "errors.log",
                                                         "a b", longest, longest + "/" + longest}) {
    EXPECT_TRUE(IsValidSaveName(name)) << name;
  }
  // The refusals fall into groups: empty components (a leading, doubled or trailing slash makes
  // one), a leading dot, drive colons and backslashes, device names in either case and with an
  // extension, a trailing dot or space, reserved punctuation, a control character, and bytes that
  // are not UTF-8.
  for (const std::string& name : std::vector<std::string>{"", "/abs", "a//b", "a/", "..", "a/../b", "./a", ".hidden", "a/.zr-tmp",
                                 ".0123456789abcdef.zr-tmp", "c:x", "d:/x", "a\\b", "con", "a/NUL.txt", "lpt1",
                                 "a.", "a ", "what?", "a*b", "a<b", "a|b", "tab\there", "\xff\xfe",
                                 longest + "a"}) {
    EXPECT_FALSE(IsValidSaveName(name)) << name;
  }
  // The length is passed explicitly because a string built from the bare literal would end at the
  // NUL and be the valid name "a", testing nothing.
  EXPECT_FALSE(IsValidSaveName(std::string("a\0b", 3)));
}

TEST(SaveFolderPath, IsPortableOrInTheUserDataFolder) {
  // Without an identity the portable flag changes nothing: both answers are "", the path that
  // makes a SaveFolder reply with kNoSaveFolderMessage.
  EXPECT_EQ(SaveFolderPath(std::nullopt, false, "/games/demo"), "");
  EXPECT_EQ(SaveFolderPath(std::nullopt, true, "/games/demo"), "");
  // In portable mode the identity only switches saving on; its text does not enter the path. The
  // trailing slash of the application folder must not be doubled.
  EXPECT_EQ(SaveFolderPath(std::string("demo"), true, "/games/demo/"), "/games/demo/save");
  const std::string base = platform::UserDataFolder();
  ASSERT_FALSE(base.empty());
  EXPECT_EQ(SaveFolderPath(std::string("My Game"), false, "/games/demo"), JoinPathParts(base, "My Game"));
}

// Without an identity, and for names that break the rule, every call fails
// with its message before touching the disk.
TEST(SaveFolder, RefusesWithoutAFolderOrAValidName) {
  const SaveFolder none("");
  TempDir dir;
  // Only the path is named here. The folder is left unmade so that its absence at the end proves
  // the refused calls created nothing.
  const SaveFolder folder(dir.Join("game"));
  std::string bytes;
  std::int64_t size = 0;
  std::vector<std::string> names;
  PendingSave pending;
  const auto all = [&](const SaveFolder& f, const std::string& name) {
    // One slot per call, so a call that fails without setting its message shows up as an empty
    // string instead of inheriting the text of the call before it.
    std::vector<std::string> errors(9);
    f.Read(name, bytes, errors[0]);
    f.Size(name, size, errors[1]);
    f.Write(name, "x", errors[2]);
    f.Append(name, "x", errors[3]);
    f.Remove(name, errors[4]);
    // The tested name is the source; the target is valid, so the message can only be about `name`.
    f.Rename(name, "other", errors[5]);
    f.MakeFolder(name, errors[6]);
    f.BeginWrite(name, pending, errors[7]);
    f.List(name, names, errors[8]);
    return errors;
  };
  // "slot" is a valid name, so the missing folder is the one reason left to refuse it. The next
  // line turns this round: a usable folder with a bad name.
  for (const std::string& error : all(none, "slot")) EXPECT_EQ(error, kNoSaveFolderMessage);
  for (const std::string& error : all(folder, "../escape")) EXPECT_EQ(error, "invalid save name: ../escape");
  EXPECT_FALSE(folder.Exists("../escape"));
  EXPECT_FALSE(std::filesystem::exists(testing::FsPath(dir.Join("game"))));
  // This is where "../escape" would land if the name were joined to the folder's path unchecked:
  // beside "game", not in it.
  EXPECT_FALSE(std::filesystem::exists(testing::FsPath(dir.Join("escape"))));
}

TEST(SaveFolder, ReadsWhatItWroteAndAnswersForWhatIsNotThere) {
  TempDir dir;
  // Two levels are missing, so the first write has to make "share" as well as "game".
  const SaveFolder folder(dir.Join("share/game"));
  std::string bytes;
  std::string error;
  // Nothing made until the first write.
  EXPECT_FALSE(folder.Read("slot", bytes, error));
  // A save folder not yet made reads as a save that isn't there, not as "save folder unavailable":
  // a first launch is no error of the folder.
  EXPECT_EQ(error, "save not found: slot");
  EXPECT_EQ(Listed(folder), std::vector<std::string>{});
  EXPECT_FALSE(std::filesystem::exists(testing::FsPath(dir.Join("share"))));

  // The NUL in the middle checks that data is carried by length. Treated as a C string, the three
  // bytes would come back as one.
  ASSERT_TRUE(folder.Write("profiles/ana/slot", std::string("a\0b", 3), error)) << error;
  ASSERT_TRUE(folder.Read("profiles/ana/slot", bytes, error)) << error;
  EXPECT_EQ(bytes, std::string("a\0b", 3));
#ifndef _WIN32
  // Exact equality with owner_all also requires that group and others have no access, which is
  // mode 0700.
  EXPECT_EQ(std::filesystem::status(folder.path()).permissions(), std::filesystem::perms::owner_all);
#endif
  ASSERT_TRUE(folder.Write("empty", "", error));
  // An empty save is a file that exists, so the read succeeds. It must also clear `bytes`, which
  // still holds three bytes from the read above.
  ASSERT_TRUE(folder.Read("empty", bytes, error));
  EXPECT_EQ(bytes, "");
  std::int64_t size = -1;
  ASSERT_TRUE(folder.Size("profiles/ana/slot", size, error));
  EXPECT_EQ(size, 3);
  EXPECT_TRUE(folder.Exists("profiles/ana/slot"));
  EXPECT_FALSE(folder.Exists("profiles/ana"));  // files only
  EXPECT_FALSE(folder.Exists("nothing"));

  // A missing leaf and a missing parent both give "save not found". Something of the wrong kind
  // gives the system's reason instead: "profiles" is a folder where a file is wanted, and "empty"
  // is a file where "empty/slot" needs a folder.
  const struct {
    std::string name;
    std::string read_error;
  } absent[] = {
      {"nothing", "save not found: nothing"},
      {"nowhere/slot", "save not found: nowhere/slot"},
      {"profiles", "failed to read save 'profiles': " + platform::ErrorText(EISDIR)},
      {"empty/slot", "failed to read save 'empty/slot': " + platform::ErrorText(ENOTDIR)},
  };
  for (const auto& c : absent) {
    EXPECT_FALSE(folder.Read(c.name, bytes, error));
    EXPECT_EQ(error, c.read_error);
  }
  EXPECT_FALSE(folder.Size("profiles", size, error));
  EXPECT_EQ(error, "failed to read save 'profiles': " + platform::ErrorText(EISDIR));
  EXPECT_FALSE(folder.Remove("nothing", error));
  EXPECT_EQ(error, "save not found: nothing");
  // The message names the source, the one that is missing, and not the target.
  EXPECT_FALSE(folder.Rename("nothing", "x", error));
  EXPECT_EQ(error, "save not found: nothing");
}

TEST(SaveFolder, ListsSortedWithFoldersMarkedAndNoTemporaries) {
  TempDir dir;
  const SaveFolder folder(dir.path());
  std::string error;
  for (const char* name : {"b", "a/x", "C", "errors.log"}) ASSERT_TRUE(folder.Write(name, "1", error)) << error;
  // Planted after the last write, because a write into this folder may sweep temporaries that dead
  // writers left.
  dir.WriteFile(".1234.zr-tmp", "left by a writer");
  // Byte order puts capitals first: 'C' is 0x43 and 'a' is 0x61. A case-blind sort would give a/,
  // b, C.
  EXPECT_EQ(Listed(folder), (std::vector<std::string>{"C", "a/", "b", "errors.log"}));
  EXPECT_EQ(Listed(folder, "a"), std::vector<std::string>{"x"});
  // IsValidSaveName refuses "a/", but List takes it, so a folder name can be passed back just as
  // List returned it.
  EXPECT_EQ(Listed(folder, "a/"), std::vector<std::string>{"x"});
  std::vector<std::string> names;
  EXPECT_FALSE(folder.List("nothing", names, error));
  EXPECT_EQ(error, "save not found: nothing");
  // Listing a file is a failure, not an empty result, so a caller can tell the two apart.
  EXPECT_FALSE(folder.List("b", names, error));
  EXPECT_EQ(error, "failed to read save 'b': " + platform::ErrorText(ENOTDIR));
}

TEST(SaveFolder, RemovesRenamesMakesFoldersAndAppends) {
  TempDir dir;
  const SaveFolder folder(dir.path());
  std::string error;
  std::string bytes;
  ASSERT_TRUE(folder.Write("a", "first", error));
  ASSERT_TRUE(folder.Write("b", "second", error));
  // "b" already exists: the rename replaces "second" with "first" instead of failing.
  ASSERT_TRUE(folder.Rename("a", "b", error)) << error;
  ASSERT_TRUE(folder.Read("b", bytes, error));
  EXPECT_EQ(bytes, "first");
  ASSERT_TRUE(folder.Rename("b", "deep/er/c", error)) << error;
  ASSERT_TRUE(folder.MakeFolder("made/here", error)) << error;
  ASSERT_TRUE(folder.MakeFolder("made/here", error)) << error;  // there already
  // MakeFolder accepts a folder that is already there, but a file under that name is in the way
  // and gives EEXIST.
  EXPECT_FALSE(folder.MakeFolder("deep/er/c", error));
  EXPECT_EQ(error, "failed to write save 'deep/er/c': " + platform::ErrorText(EEXIST));
  // Neither "a" nor "b" is left, so both renames moved their file and did not copy it.
  EXPECT_EQ(Listed(folder), (std::vector<std::string>{"deep/", "made/"}));
  // Remove is not recursive: the folder is refused while "c" is in it, then goes once "c" has been
  // removed.
  EXPECT_FALSE(folder.Remove("deep/er", error));
  EXPECT_EQ(error, "failed to write save 'deep/er': " + platform::ErrorText(ENOTEMPTY));
  EXPECT_TRUE(folder.Remove("deep/er/c", error));
  EXPECT_TRUE(folder.Remove("deep/er", error));
  // Removing the last entry does not remove the parent: "deep" stays as an empty folder.
  EXPECT_EQ(Listed(folder, "deep"), std::vector<std::string>{});

  ASSERT_TRUE(folder.Append("log", "one\n", error));
  ASSERT_TRUE(folder.Append("log", "two\n", error));
  EXPECT_EQ(ReadFileBytes(dir.Join("log")), "one\ntwo\n");
  EXPECT_FALSE(folder.Append("made", "x", error));
  EXPECT_EQ(error, "failed to write save 'made': " + platform::ErrorText(EISDIR));
}

TEST(SaveFolder, AppendKeepingLastCutsFromTheFront) {
  TempDir dir;
  const SaveFolder folder(dir.path());
  std::string error;
  // Each step builds on the file the last one left, with 7 bytes kept. "abcdef" plus "gh" makes 8,
  // so the 'a' is dropped. The ten digits alone exceed the limit, so nothing old survives and the
  // digits lose their own first three.
  const struct {
    const char* add;
    const char* content;
  } steps[] = {{"abc", "abc"}, {"def", "abcdef"}, {"gh", "bcdefgh"}, {"0123456789", "3456789"}};
  for (const auto& step : steps) {
    ASSERT_TRUE(folder.AppendKeepingLast("errors.log", step.add, 7, error)) << error;
    EXPECT_EQ(ReadFileBytes(dir.Join("errors.log")), step.content) << step.add;
  }
}

// A failure at any step of a whole-file write, before the rename, leaves
// the old file whole and no temporary; the message carries the system's
// reason. The folder's flush comes after the rename: the new file is there.
TEST(SaveFolder, AFaultAtEachStepKeepsTheOldFileWhole) {
  TempDir dir;
  const SaveFolder folder(dir.Join("game"));
  std::string error;
  ASSERT_TRUE(folder.Write("slot", "old", error));
  const struct {
    platform::WriteStep step;
    int error_number;
    const char* kept;
  } cases[] = {
      {platform::WriteStep::kCreate, EROFS, "old"},     {platform::WriteStep::kCreate, EACCES, "old"},
      {platform::WriteStep::kWrite, ENOSPC, "old"},     {platform::WriteStep::kSync, EIO, "old"},
      {platform::WriteStep::kRename, EROFS, "old"},     {platform::WriteStep::kFolderSync, EIO, "new"},
  };
  for (const auto& c : cases) {
    // Puts "old" back before the fault is set, so no case depends on what the one before it left.
    ASSERT_TRUE(folder.Write("slot", "old", error));
    // The hook is asked at the steps of a write; a nonzero answer fails that step with this errno,
    // and 0 lets it run.
    platform::SetWriteFault([&](platform::WriteStep step, std::string_view) {
      return step == c.step ? c.error_number : 0;
    });
    const bool written = folder.Write("slot", "new", error);
    // Cleared before the checks, so no later write meets the fault and the lambda, which holds `c`
    // by reference, is not left installed after the loop.
    platform::SetWriteFault(nullptr);
    // False is also right for the folder's flush, where "new" is already in place: a failed Write
    // does not by itself mean that the old content is still there.
    EXPECT_FALSE(written);
    EXPECT_EQ(error, "failed to write save 'slot': " + platform::ErrorText(c.error_number));
    EXPECT_EQ(ReadFileBytes(dir.Join("game/slot")), c.kept);
    EXPECT_EQ(OnDisk(folder.path()), std::vector<std::string>{"slot"});
  }
  // The cases above build their expected text with ErrorText too, so they would miss a change in
  // its wording. These literals pin it.
  EXPECT_EQ(platform::ErrorText(ENOSPC), "No space left on device");
  EXPECT_EQ(platform::ErrorText(EROFS), "Read-only file system");
}

TEST(SaveFolder, APendingWriteIsPublishedOnlyByItsCommit) {
  TempDir dir;
  const SaveFolder folder(dir.path());
  std::string error;
  ASSERT_TRUE(folder.Write("slot", "old", error));
  {
    PendingSave pending;
    ASSERT_TRUE(folder.BeginWrite("slot", pending, error)) << error;
    ASSERT_TRUE(pending.Write("never", error));
    // Moves the bytes out of the buffer, so the discard has a temporary with content to remove and
    // not just memory to drop.
    ASSERT_TRUE(pending.Flush(error));
  }  // dropped: discarded
  EXPECT_EQ(ReadFileBytes(dir.Join("slot")), "old");
  EXPECT_EQ(OnDisk(dir.path()), std::vector<std::string>{"slot"});

  PendingSave pending;
  ASSERT_TRUE(folder.BeginWrite("slot", pending, error));
  const std::string big(100 * 1024, 'x');
  ASSERT_TRUE(pending.Write("head", error));
  ASSERT_TRUE(pending.Write(big, error));
  std::int64_t position = -1;
  // Going back to the start and writing "HEAD" overwrites four bytes and must not cut off the
  // rest: the result is "HEAD" followed by all 102,400 x's.
  ASSERT_TRUE(pending.Seek(0, SEEK_SET, position, error));
  EXPECT_EQ(position, 0);
  ASSERT_TRUE(pending.Write("HEAD", error));
  EXPECT_FALSE(pending.Seek(-1, SEEK_SET, position, error));  // refused, the write goes on
  EXPECT_EQ(ReadFileBytes(dir.Join("slot")), "old");
  ASSERT_TRUE(pending.Commit(error)) << error;
  EXPECT_FALSE(pending.active());
  EXPECT_EQ(ReadFileBytes(dir.Join("slot")), "HEAD" + big);
  // After Commit the object takes no more bytes, yet it still knows its name, which the message
  // needs.
  EXPECT_FALSE(pending.Write("late", error));
  EXPECT_EQ(error, "failed to write save 'slot': " + platform::ErrorText(EBADF));

  // A finished PendingSave can be started again, here on the same name.
  ASSERT_TRUE(folder.BeginWrite("slot", pending, error));
  ASSERT_TRUE(pending.Write("aborted", error));
  pending.Abort();
  EXPECT_EQ(ReadFileBytes(dir.Join("slot")), "HEAD" + big);
}

// A temporary left by a writer that died is swept by the next write into its
// folder; those in other folders wait for a write there.
TEST(SaveFolder, TheNextWriteSweepsDeadWritersTemporaries) {
  TempDir dir;
  dir.WriteFile(".0000000000000001.zr-tmp", "dead");
  dir.WriteFile("sub/.0000000000000002.zr-tmp", "dead");
  const SaveFolder folder(dir.path());
  std::string error;
  ASSERT_TRUE(folder.Write("slot", "1", error));
  // Checked with OnDisk, because List hides temporaries and would pass even if nothing had been
  // swept.
  EXPECT_EQ(OnDisk(dir.path()), (std::vector<std::string>{"slot", "sub"}));
  EXPECT_EQ(OnDisk(dir.Join("sub")), std::vector<std::string>{".0000000000000002.zr-tmp"});
  ASSERT_TRUE(folder.Write("sub/slot", "2", error));
  EXPECT_EQ(OnDisk(dir.Join("sub")), std::vector<std::string>{"slot"});
}

// A link planted at any component below the save folder is never read or
// written through; the folder itself may be a link.
TEST(SaveFolder, NeverFollowsALinkInsideTheFolder) {
  TempDir dir;
  const std::string outside_file = dir.WriteFile("outside/slot", "precious");
  dir.MakeDir("real/a/b");
  if (!TryCreateSymlink(dir.Join("real"), dir.Join("game"))) GTEST_SKIP() << "no symbolic links here";
  const SaveFolder folder(dir.Join("game"));  // a link: the player moved the saves
  std::string error;
  ASSERT_TRUE(folder.Write("a/b/slot", "mine", error)) << error;
  EXPECT_EQ(ReadFileBytes(dir.Join("real/a/b/slot")), "mine");

  const std::string loop = "Too many levels of symbolic links";
  ASSERT_TRUE(TryCreateSymlink(dir.Join("outside"), dir.Join("real/x")));
  ASSERT_TRUE(TryCreateSymlink(dir.Join("outside"), dir.Join("real/a/y")));
  ASSERT_TRUE(TryCreateSymlink(outside_file, dir.Join("real/a/b/z")));
  // The link is met as the first component, then further down, then with a missing folder behind
  // it: for "a/y/new/slot" a write that followed the link would create "new" inside "outside".
  for (const char* through : {"x/slot", "a/y/slot", "a/y/new/slot"}) {
    std::string bytes;
    EXPECT_FALSE(folder.Read(through, bytes, error));
    EXPECT_EQ(error, "failed to read save '" + std::string(through) + "': " + loop);
    EXPECT_FALSE(folder.Write(through, "stolen", error));
    EXPECT_EQ(error, "failed to write save '" + std::string(through) + "': " + loop);
    EXPECT_FALSE(folder.Append(through, "stolen", error));
    EXPECT_FALSE(folder.MakeFolder(through, error));
    // The source exists and is an ordinary file, so the refusal can only come from the target's
    // path.
    EXPECT_FALSE(folder.Rename("a/b/slot", through, error));
    EXPECT_FALSE(folder.Exists(through));
  }
  std::string bytes;
  // From here the link is the last component itself, pointing at a file, so the walk to its parent
  // succeeds and the open has to refuse it.
  EXPECT_FALSE(folder.Read("a/b/z", bytes, error));
  EXPECT_EQ(error, "failed to read save 'a/b/z': " + loop);
  EXPECT_FALSE(folder.Append("a/b/z", "stolen", error));
  EXPECT_EQ(error, "failed to write save 'a/b/z': " + loop);
  EXPECT_FALSE(folder.Exists("a/b/z"));
  std::int64_t size = 0;
  EXPECT_FALSE(folder.Size("a/b/z", size, error));
  EXPECT_EQ(error, "failed to read save 'a/b/z': " + loop);
  // Replacing the link, or removing it, acts on the link alone.
  ASSERT_TRUE(folder.Write("a/b/z", "replaced", error));
  // The rename replaces the directory entry, not what it points to, so "z" is now a plain file.
  // The check of `outside_file` below proves the old target was untouched.
  EXPECT_EQ(ReadFileBytes(dir.Join("real/a/b/z")), "replaced");
  EXPECT_TRUE(folder.Remove("a/y", error)) << error;
  EXPECT_EQ(ReadFileBytes(outside_file), "precious");
  // A folder or temporary made through one of the links would show up here beside "slot".
  EXPECT_EQ(OnDisk(dir.Join("outside")), std::vector<std::string>{"slot"});
}

// A link swapped in for a folder while saves are written into it, again and
// again: every write lands in the real folder or fails; none goes through.
TEST(SaveFolder, ALinkSwappedInDuringWritesIsNeverWrittenThrough) {
  TempDir dir;
  dir.MakeDir("outside");
  dir.MakeDir("game/level");
  // Exchanges the two paths twice: this proves the exchange works on this system and leaves
  // "level" as the real folder again before the race starts.
  if (!TryCreateSymlink(dir.Join("outside"), dir.Join("game/link")) ||
      !testing::ExchangePaths(dir.Join("game/level"), dir.Join("game/link")) ||
      !testing::ExchangePaths(dir.Join("game/level"), dir.Join("game/link"))) {
    GTEST_SKIP() << "no symbolic links or no exchanging rename here";
  }
  const SaveFolder folder(dir.Join("game"));
  std::atomic<bool> stop = false;
  std::atomic<int> swaps = 0;
  // "level" is the real folder or the link at every moment, never missing.
  std::thread swapper([&] {
    while (!stop) {
      if (testing::ExchangePaths(dir.Join("game/level"), dir.Join("game/link"))) ++swaps;
      std::this_thread::yield();
    }
  });
  int written = 0;
  for (int i = 0; i < 300; ++i) {
    std::string error;
    if (folder.Write("level/slot", "save " + std::to_string(i), error)) {
      ++written;
    } else {
      // The link is the one acceptable reason to fail. As the exchange never leaves "level"
      // missing, another message would be a real fault.
      EXPECT_EQ(error, "failed to write save 'level/slot': Too many levels of symbolic links");
    }
    std::string bytes;
    // The result is ignored, since the read may meet either the folder or the link; it only adds
    // reads to the race.
    folder.Read("level/slot", bytes, error);
  }
  // The loop above uses EXPECT and not ASSERT, so the test can't return before this join;
  // destroying a thread still joinable would end the process.
  stop = true;
  swapper.join();
  EXPECT_EQ(OnDisk(dir.Join("outside")), std::vector<std::string>{});
  // Without one successful swap the loop would have raced against nothing and proved nothing.
  EXPECT_GT(swaps, 0);
  // How many of the racing writes met the real folder depends on the
  // scheduler (a write walks the folder more than once); with the real folder
  // back in place a write must succeed.
  if (std::filesystem::is_symlink(dir.Join("game/level"))) {
    // An odd number of swaps leaves the link at "level"; one more puts the real folder back.
    ASSERT_TRUE(testing::ExchangePaths(dir.Join("game/level"), dir.Join("game/link")));
  }
  std::string error;
  EXPECT_TRUE(folder.Write("level/slot", "after the swaps", error)) << error << " (" << written << " racing writes)";
  EXPECT_EQ(OnDisk(dir.Join("outside")), std::vector<std::string>{});
}

// Names outside ASCII and a folder deeper than 260 characters, as Windows
// keeps them; elsewhere the same names work as bytes.
TEST(SaveFolder, KeepsNonAsciiNamesAndLongPaths) {
  TempDir dir;
  // Each long component has 150 characters, within the usual limit for a single name; it is the
  // whole path, over 300, that passes 260.
  const std::string deep = dir.Join(std::string(150, 'd') + "/" + std::string(150, 'e') + "/game");
  ASSERT_GT(deep.size(), 300u);
  const SaveFolder folder(deep);
  const std::string name = "\xc3\xa9t\xc3\xa9/\xe6\x97\xa5\xe6\x9c\xac.sav";
  std::string error;
  ASSERT_TRUE(folder.Write(name, "progress", error)) << error;
  // The second write has a file to replace, so the rename over an old file is tried at this depth
  // too.
  ASSERT_TRUE(folder.Write(name, "more progress", error)) << error;
  std::string bytes;
  ASSERT_TRUE(folder.Read(name, bytes, error)) << error;
  EXPECT_EQ(bytes, "more progress");
  EXPECT_EQ(Listed(folder), std::vector<std::string>{"\xc3\xa9t\xc3\xa9/"});
  EXPECT_EQ(Listed(folder, "\xc3\xa9t\xc3\xa9"), std::vector<std::string>{"\xe6\x97\xa5\xe6\x9c\xac.sav"});
  EXPECT_TRUE(folder.Remove(name, error)) << error;
}

#if defined(_WIN32)
// A save another program holds open without delete sharing cannot be
// replaced: the write fails in the system's words and the old file stays.
TEST(SaveFolder, ASaveHeldOpenIsNotReplaced) {
  TempDir dir;
  const SaveFolder folder(dir.path());
  std::string error;
  ASSERT_TRUE(folder.Write("slot", "old", error));
  {
    // The hold ends with this block, so the checks below can read the file again.
    testing::HeldFile held(dir.Join("slot"));
    ASSERT_TRUE(held.held());
    EXPECT_FALSE(folder.Write("slot", "new", error));
  }
  EXPECT_TRUE(error.starts_with("failed to write save 'slot': ")) << error;
  EXPECT_NE(error.find("(error "), std::string::npos) << error;  // the system's own message and code
  EXPECT_EQ(ReadFileBytes(dir.Join("slot")), "old");
  EXPECT_EQ(OnDisk(dir.path()), std::vector<std::string>{"slot"});
}
#endif

#ifndef _WIN32
TEST(SaveFolder, AFolderThatMayNotBeWrittenGivesTheSystemsReason) {
  if (testing::RunningAsRoot()) GTEST_SKIP() << "root writes anywhere; the end-to-end test runs as another user";
  TempDir dir;
  const SaveFolder folder(dir.Join("locked/game"));
  std::string error;
  dir.MakeDir("locked");
  // Read and search permission without write: "locked" can be entered but "game" can't be made in
  // it. The failure comes before the save's name matters, so the message is about the folder.
  std::filesystem::permissions(testing::FsPath(dir.Join("locked")), std::filesystem::perms::owner_read |
                                                                        std::filesystem::perms::owner_exec);
  EXPECT_FALSE(folder.Write("slot", "x", error));
  EXPECT_EQ(error, "save folder unavailable: " + dir.Join("locked/game") + ": Permission denied");
  std::filesystem::permissions(testing::FsPath(dir.Join("locked")), std::filesystem::perms::owner_all);
  // The same SaveFolder object succeeds once the permission is back, so the earlier failure was
  // not remembered.
  ASSERT_TRUE(folder.Write("slot", "x", error));
  // Now the folder exists and opens, but no temporary can be created in it, so the message changes
  // to the one that names the save.
  std::filesystem::permissions(testing::FsPath(dir.Join("locked/game")), std::filesystem::perms::owner_read |
                                                                             std::filesystem::perms::owner_exec);
  EXPECT_FALSE(folder.Write("slot", "y", error));
  EXPECT_EQ(error, "failed to write save 'slot': Permission denied");
  EXPECT_EQ(ReadFileBytes(dir.Join("locked/game/slot")), "x");
  // Gives write permission back, without which the entries in this folder could not be deleted
  // during cleanup.
  std::filesystem::permissions(testing::FsPath(dir.Join("locked/game")), std::filesystem::perms::owner_all);
}
#endif

}  // namespace
}  // namespace zr
