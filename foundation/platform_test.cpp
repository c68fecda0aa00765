// Positional reads, directory listings and output files through the platform
// seam.
#include "foundation/platform.h"
#include "foundation/platform_test_hooks.h"

#include <gtest/gtest.h>

#if defined(_WIN32)
#include <windows.h>
#else
#include <sched.h>
#endif

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "foundation/path.h"
#include "tests/support/deep_tree.h"
#include "tests/support/temp_dir.h"

namespace zr::platform {
namespace {

#ifndef _WIN32
// A read the system fails gives its error number: an address no mapping
// covers cannot be read from /proc/self/mem.
TEST(File, AFailedReadGivesTheSystemsErrorNumber) {
  File memory;
  int error = 0;
  if (!memory.Open("/proc/self/mem", error)) GTEST_SKIP() << "/proc/self/mem: " << ErrorText(error);
  char byte = 0;
  EXPECT_EQ(memory.ReadAt(0, &byte, 1, error), 0u);
  EXPECT_EQ(error, EIO);
}
#endif

TEST(File, AReadFaultFailsReadsAsTheSystemWould) {
  zr::testing::TempDir dir;
  const std::string path = dir.WriteFile("f.bin", "0123456789");
  File file;
  int error = 0;
  ASSERT_TRUE(file.Open(path, error));
  SetReadFault([](std::int64_t offset, std::size_t) { return offset >= 5 ? EIO : 0; });
  char buffer[4] = {};
  const std::size_t before = file.ReadAt(1, buffer, 4, error);
  const int before_error = error;
  const std::size_t after = file.ReadAt(5, buffer, 4, error);
  SetReadFault(nullptr);
  EXPECT_EQ(before, 4u);
  EXPECT_EQ(before_error, 0);
  EXPECT_EQ(after, 0u);
  EXPECT_EQ(error, EIO);
}

TEST(File, OwnsItsDescriptorAndReportsTheCause) {
  zr::testing::TempDir dir;
  const std::string path = dir.WriteFile("f.bin", "0123456789");
  int error = -1;
  File file;
  ASSERT_TRUE(file.Open(path, error)) << ErrorText(error);
  EXPECT_EQ(file.Size(error), 10);
  char buffer[16] = {};
  EXPECT_EQ(file.ReadAt(3, buffer, 4, error), 4u);
  EXPECT_EQ(std::string(buffer, 4), "3456");
  EXPECT_EQ(file.ReadAt(8, buffer, 16, error), 2u);  // the end of the file is no error
  EXPECT_EQ(error, 0);
  EXPECT_EQ(file.ReadAt(-1, buffer, 4, error), 0u);
  EXPECT_EQ(error, EINVAL);

  File moved = std::move(file);
  EXPECT_FALSE(file.is_open());
  EXPECT_EQ(moved.ReadAt(0, buffer, 1, error), 1u);

  const struct {
    std::string path;
    int error;
  } refused[] = {{dir.Join("missing"), ENOENT}, {dir.path(), EISDIR}, {path + std::string(1, '\0'), ENOENT},
#ifdef _WIN32  // names become UTF-16 there
                 {dir.Join("bad\xff"), EILSEQ}};
#else  // a path is bytes: this one is simply missing
                 {dir.Join("bad\xff"), ENOENT}};
#endif
  for (const auto& r : refused) {
    File other;
    EXPECT_FALSE(other.Open(r.path, error)) << r.path;
    EXPECT_EQ(error, r.error) << r.path;
    EXPECT_FALSE(other.is_open());
  }
}

TEST(File, OpensAFifoWithoutWaitingForAWriter) {
  zr::testing::TempDir dir;
  const std::string fifo = dir.Join("data.zip");
  if (!zr::testing::TryCreateFifo(fifo)) GTEST_SKIP() << "no FIFOs here";
  // Both ways the archives open a file: an owned descriptor and a stream.
  auto read = std::async(std::launch::async, [&fifo] {
    File file;
    int error = 0;
    char byte = 0;
    std::size_t got = file.Open(fifo, error) ? file.ReadAt(0, &byte, 1, error) : 0;
    if (std::FILE* stream = OpenStream(fifo, "rb", error)) {
      got += std::fread(&byte, 1, 1, stream);
      std::fclose(stream);
    }
    return got;
  });
  if (read.wait_for(std::chrono::seconds(10)) == std::future_status::timeout) {
    // Give the waiting open its writer, so the test can end.
    if (std::FILE* writer = std::fopen(fifo.c_str(), "wb")) std::fclose(writer);
    FAIL() << "opening a FIFO waited for a writer";
  }
  EXPECT_EQ(read.get(), 0u);
}

TEST(ProcessPaths, NameTheWorkingDirectoryAndTheRunningProgram) {
  const std::u8string current = std::filesystem::current_path().u8string();
  EXPECT_EQ(WorkingDirectory(), std::string(current.begin(), current.end()));
  const std::string executable = ExecutablePath();
#if defined(_WIN32)
  EXPECT_TRUE(executable.size() > 3 && executable[1] == ':' && executable[2] == '\\') << executable;
  EXPECT_TRUE(executable.ends_with("\\zr_foundation_tests.exe")) << executable;
#else
  EXPECT_TRUE(executable.starts_with("/")) << executable;
  EXPECT_TRUE(executable.ends_with("/zr_foundation_tests")) << executable;
#endif
}

#ifndef _WIN32
// Where a path leads, links followed one at a time as the kernel follows
// them, judged against a folder without any path having to fit PATH_MAX.
TEST(LeadsInside, FollowsEveryLinkToWhereItEnds) {
  zr::testing::TempDir dir;
  const std::string root = dir.MakeDir("root");
  dir.WriteFile("root/sub/a.txt", "a");
  dir.WriteFile("outside.txt", "o");
  std::filesystem::create_symlink("../outside.txt", root + "/out");
  std::filesystem::create_symlink("..", root + "/sub/up");            // the root itself
  std::filesystem::create_symlink("../..", root + "/sub/upup");       // above it
  std::filesystem::create_symlink(root + "/sub/up/sub/a.txt", root + "/chain");
  std::filesystem::create_symlink("sub/up/../outside.txt", root + "/via");  // ".." after a link: from its target
  std::filesystem::create_symlink("missing", root + "/broken");
  const std::string deep = zr::testing::MakeDeepTree(root, std::string(200, 'd'), 22, "x.txt", "x");
  ASSERT_GT(deep.size(), 4400u);
  struct Cleanup {
    const std::string& root;
    ~Cleanup() { zr::testing::RemoveDeepTree(root, std::string(200, 'd'), 22); }
  } cleanup{root};
  const struct {
    std::string path;
    bool inside;
  } cases[] = {
      {root, true},           {root + "/sub/a.txt", true},   {root + "/out", false},
      {root + "/sub/up", true}, {root + "/sub/upup", false}, {root + "/chain", true},
      {root + "/via", false}, {deep + "/x.txt", true},       {dir.Join("outside.txt"), false},
  };
  for (const auto& c : cases) {
    bool inside = !c.inside;
    int error = 0;
    ASSERT_TRUE(LeadsInside(root, c.path, inside, error)) << c.path << ": " << ErrorText(error);
    EXPECT_EQ(inside, c.inside) << c.path;
  }
  bool inside = false;
  int error = 0;
  EXPECT_FALSE(LeadsInside(root, root + "/broken", inside, error));
  EXPECT_EQ(error, ENOENT);
}
#endif

#ifndef _WIN32
// On Linux a path is bytes: a directory or file whose name is not UTF-8 is as
// good as any other, as the working directory and through every operation.
TEST(ProcessPaths, NamesThatAreNotUtf8AreOrdinary) {
  zr::testing::TempDir dir;
  const std::string folder = dir.MakeDir("w\xff\xfe");
  const std::string file = dir.WriteFile("w\xff\xfe/f\xc3(.bin", "0123");
  EXPECT_EQ(QueryFileStatus(folder).type, ObjectType::kDirectory);
  const FileStatus status = QueryFileStatus(file);
  EXPECT_EQ(status.type, ObjectType::kFile);
  EXPECT_EQ(status.size, 4);
  int error = 0;
  std::FILE* stream = OpenStream(file, "rb", error);
  ASSERT_NE(stream, nullptr) << ErrorText(error);
  std::fclose(stream);
  File opened;
  EXPECT_TRUE(opened.Open(file, error)) << ErrorText(error);
  std::vector<DirectoryEntry> entries;
  ASSERT_TRUE(ListDirectory(folder, entries, error)) << ErrorText(error);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, "f\xc3(.bin");

  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(folder);
  const std::string seen = WorkingDirectory();
  std::filesystem::current_path(before);
  EXPECT_EQ(seen, std::filesystem::canonical(folder).string());
}
#endif

// An installed fault fails the opens it names, with its error number, and
// nothing else; clearing it restores them.
TEST(OpenFault, FailsTheOpensItNames) {
  zr::testing::TempDir dir;
  const std::string blocked = dir.WriteFile("blocked", "x");
  const std::string other = dir.WriteFile("other", "y");
  SetOpenFault([&](const std::string& path) { return path == blocked ? EACCES : 0; });
  int error = 0;
  EXPECT_EQ(OpenStream(blocked, "rb", error), nullptr);
  EXPECT_EQ(error, EACCES);
  File file;
  EXPECT_FALSE(file.Open(blocked, error));
  EXPECT_EQ(error, EACCES);
  EXPECT_TRUE(file.Open(other, error));
  EXPECT_EQ(QueryFileStatus(blocked).type, ObjectType::kFile);  // it is still there
  SetOpenFault(nullptr);
  std::FILE* stream = OpenStream(blocked, "rb", error);
  ASSERT_NE(stream, nullptr);
  std::fclose(stream);
}

TEST(ListDirectory, GivesEachEntryWithWhatItLeadsTo) {
  zr::testing::TempDir dir;
  dir.WriteFile("f.txt", "x");
  dir.MakeDir("sub");
  const bool links = zr::testing::TryCreateSymlink("f.txt", dir.Join("link")) &&
                     zr::testing::TryCreateSymlink("missing", dir.Join("dangling"));
  const bool pipes = zr::testing::TryCreateFifo(dir.Join("pipe"));
  std::vector<DirectoryEntry> entries;
  int error = 0;
  ASSERT_TRUE(ListDirectory(dir.path(), entries, error)) << error;
  std::sort(entries.begin(), entries.end(),
            [](const DirectoryEntry& a, const DirectoryEntry& b) { return a.name < b.name; });
  std::vector<std::pair<std::string, ObjectType>> got;
  for (const DirectoryEntry& entry : entries) got.emplace_back(entry.name, entry.type);
  std::vector<std::pair<std::string, ObjectType>> want;
  if (links) want.emplace_back("dangling", ObjectType::kMissing);
  want.emplace_back("f.txt", ObjectType::kFile);
  if (links) want.emplace_back("link", ObjectType::kFile);
  if (pipes) want.emplace_back("pipe", ObjectType::kOther);
  want.emplace_back("sub", ObjectType::kDirectory);
  EXPECT_EQ(got, want);

  entries.clear();
  EXPECT_FALSE(ListDirectory(dir.Join("nope"), entries, error));
  EXPECT_EQ(error, ENOENT);
  EXPECT_FALSE(ListDirectory(dir.Join("f.txt"), entries, error));
  EXPECT_EQ(error, ENOTDIR);
}

// A folder larger than one read of the system's listing gives every name
// once, whatever number of reads it takes.
TEST(ListDirectory, GivesEveryNameOfALargeFolderOnce) {
  zr::testing::TempDir dir;
  std::vector<std::string> want;
  for (int i = 0; i < 1500; ++i) {
    std::string name = "entry-" + std::to_string(i) + "-";
    name.resize(60, 'x');
    want.push_back(name);
    dir.WriteFile(name, "");
  }
  std::sort(want.begin(), want.end());
  std::vector<DirectoryEntry> entries;
  int error = 0;
  ASSERT_TRUE(ListDirectory(dir.path(), entries, error)) << ErrorText(error);
  std::vector<std::string> got;
  for (const DirectoryEntry& entry : entries) {
    EXPECT_EQ(entry.type, ObjectType::kFile) << entry.name;
    got.push_back(entry.name);
  }
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, want);
}

// The names in `folder`, sorted.
std::vector<std::string> NamesIn(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(zr::testing::FsPath(folder))) {
    const std::u8string name = entry.path().filename().u8string();
    names.emplace_back(name.begin(), name.end());
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST(PendingFile, AppearsWholeUnderItsNameOrNotAtAll) {
  zr::testing::TempDir dir;
  const std::string old_target = dir.WriteFile("out/old.bin", "old");
  const std::string new_target = dir.Join("out/new.bin");
  for (const std::string& target : {old_target, new_target}) {
    const bool existed = std::filesystem::exists(target);
    const std::string before = zr::testing::ReadFileBytes(target);
    PendingFile file;
    int error = 0;
    ASSERT_TRUE(CreatePendingFile(target, file, error)) << ErrorText(error);
    ASSERT_NE(file.stream, nullptr);
    ASSERT_GE(std::fputs("fresh", file.stream), 0);
    ASSERT_TRUE(SyncPendingFile(file, error)) << ErrorText(error);
    // Nothing changes before the commit.
    EXPECT_EQ(std::filesystem::exists(target), existed);
    EXPECT_EQ(zr::testing::ReadFileBytes(target), before);
    ASSERT_TRUE(CommitPendingFile(file, target, error)) << target << ": " << ErrorText(error);
    EXPECT_EQ(file.stream, nullptr);
    EXPECT_EQ(zr::testing::ReadFileBytes(target), "fresh");
    DiscardPendingFile(file);  // after a commit: nothing to do
    EXPECT_EQ(zr::testing::ReadFileBytes(target), "fresh");
  }
  EXPECT_EQ(NamesIn(dir.Join("out")), (std::vector<std::string>{"new.bin", "old.bin"}));

  // Discarded, it leaves the folder as it was.
  PendingFile file;
  int error = 0;
  ASSERT_TRUE(CreatePendingFile(old_target, file, error));
  std::fputs("never", file.stream);
  DiscardPendingFile(file);
  EXPECT_EQ(file.stream, nullptr);
  EXPECT_EQ(zr::testing::ReadFileBytes(old_target), "fresh");
  EXPECT_EQ(NamesIn(dir.Join("out")), (std::vector<std::string>{"new.bin", "old.bin"}));

  // No folder to put it in.
  EXPECT_FALSE(CreatePendingFile(dir.Join("missing/x.bin"), file, error));
  EXPECT_EQ(error, ENOENT);
  EXPECT_EQ(file.stream, nullptr);
}

// A folder or a read-only file under the target's name is never replaced,
// and the refused commit leaves only what was there.
TEST(PendingFile, NeverReplacesAFolderOrAReadOnlyFile) {
  zr::testing::TempDir dir;
  const std::string folder = dir.MakeDir("out/data.zip");
  dir.WriteFile("out/data.zip/main.lua", "kept");
  const std::string read_only = dir.WriteFile("out/locked.zip", "old");
#if defined(_WIN32)
  const std::wstring wide_read_only = zr::testing::FsPath(read_only).wstring();
  ASSERT_TRUE(SetFileAttributesW(wide_read_only.c_str(), FILE_ATTRIBUTE_READONLY));
  // As Windows answers: a read-only file is not replaced (wine replaces it).
  WindowsStandIns stand_ins;
  stand_ins.move_file = [](const std::wstring&, const std::wstring& to,
                           std::uint32_t flags) -> std::optional<std::uint32_t> {
    const DWORD attributes = GetFileAttributesW(to.c_str());
    if ((flags & MOVEFILE_REPLACE_EXISTING) != 0 && attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
      return ERROR_ACCESS_DENIED;
    }
    return std::nullopt;
  };
  SetWindowsStandIns(stand_ins);
  const int read_only_error = kSystemErrorBase + ERROR_ACCESS_DENIED;
#else
  std::filesystem::permissions(read_only, std::filesystem::perms::owner_read | std::filesystem::perms::group_read);
  const int read_only_error = EACCES;
#endif
  const struct {
    std::string target;
    int error;
  } refused[] = {{folder, EISDIR}, {read_only, read_only_error}};
  for (const auto& r : refused) {
    PendingFile file;
    int error = 0;
    ASSERT_TRUE(CreatePendingFile(r.target, file, error)) << ErrorText(error);
    std::fputs("new", file.stream);
    EXPECT_FALSE(CommitPendingFile(file, r.target, error)) << r.target;
    EXPECT_EQ(error, r.error) << r.target << ": " << ErrorText(error);
    DiscardPendingFile(file);
  }
#if defined(_WIN32)
  SetWindowsStandIns({});
  SetFileAttributesW(wide_read_only.c_str(), FILE_ATTRIBUTE_NORMAL);
#endif
  EXPECT_EQ(NamesIn(dir.Join("out")), (std::vector<std::string>{"data.zip", "locked.zip"}));
  EXPECT_EQ(NamesIn(folder), std::vector<std::string>{"main.lua"});
  EXPECT_EQ(zr::testing::ReadFileBytes(read_only), "old");
}

#if defined(_WIN32)
// A file held open cannot be replaced in place on Windows, only renamed: the
// commit moves it aside and deletes it, and nothing is left once it closes.
TEST(PendingFile, ReplacesAHeldFileLeavingNothingBehind) {
  zr::testing::TempDir dir;
  const std::string target = dir.WriteFile("out/data.zip", "old");
  WindowsStandIns stand_ins;
  stand_ins.move_file = [](const std::wstring&, const std::wstring& to,
                           std::uint32_t flags) -> std::optional<std::uint32_t> {
    // What Windows answers for replacing a file that is open.
    if ((flags & MOVEFILE_REPLACE_EXISTING) != 0 && GetFileAttributesW(to.c_str()) != INVALID_FILE_ATTRIBUTES) {
      return ERROR_ACCESS_DENIED;
    }
    return std::nullopt;
  };
  SetWindowsStandIns(stand_ins);
  {
    File held;
    int error = 0;
    ASSERT_TRUE(held.Open(target, error));
    PendingFile file;
    ASSERT_TRUE(CreatePendingFile(target, file, error)) << ErrorText(error);
    std::fputs("new", file.stream);
    EXPECT_TRUE(CommitPendingFile(file, target, error)) << ErrorText(error);
    char old[3] = {};
    EXPECT_EQ(held.ReadAt(0, old, 3, error), 3u);  // the application reads on
    EXPECT_EQ(std::string(old, 3), "old");
  }
  SetWindowsStandIns({});
  EXPECT_EQ(zr::testing::ReadFileBytes(target), "new");
  EXPECT_EQ(NamesIn(dir.Join("out")), std::vector<std::string>{"data.zip"});
}

// What a pending file looks like to others: hidden until it takes its name,
// then an ordinary file; an old file that cannot be deleted after a replace
// (its holder shares no deleting) stays hidden, and the replace still holds.
TEST(PendingFile, IsHiddenUntilCommittedAndSoIsAnOldFileLeftAside) {
  zr::testing::TempDir dir;
  const std::string target = dir.WriteFile("out/data.zip", "old");
  const auto attributes = [](const std::string& path) {
    return GetFileAttributesW(zr::testing::FsPath(path).wstring().c_str());
  };
  int deletes = 0;
  WindowsStandIns stand_ins;
  stand_ins.move_file = [](const std::wstring&, const std::wstring& to,
                           std::uint32_t flags) -> std::optional<std::uint32_t> {
    if ((flags & MOVEFILE_REPLACE_EXISTING) != 0 && GetFileAttributesW(to.c_str()) != INVALID_FILE_ATTRIBUTES) {
      return ERROR_ACCESS_DENIED;  // as for a file that is open
    }
    return std::nullopt;
  };
  stand_ins.delete_file = [&deletes](const std::wstring&) -> std::optional<std::uint32_t> {
    ++deletes;
    return ERROR_SHARING_VIOLATION;
  };
  SetWindowsStandIns(stand_ins);
  PendingFile file;
  int error = 0;
  ASSERT_TRUE(CreatePendingFile(target, file, error)) << ErrorText(error);
  EXPECT_NE(attributes(file.temporary_path) & FILE_ATTRIBUTE_HIDDEN, 0u);
  std::fputs("new", file.stream);
  EXPECT_TRUE(CommitPendingFile(file, target, error)) << ErrorText(error);
  SetWindowsStandIns({});
  EXPECT_EQ(deletes, 1);
  EXPECT_EQ(zr::testing::ReadFileBytes(target), "new");
  EXPECT_EQ(attributes(target) & FILE_ATTRIBUTE_HIDDEN, 0u);
  const std::vector<std::string> names = NamesIn(dir.Join("out"));
  ASSERT_EQ(names.size(), 2u);
  const std::string aside = dir.Join("out/" + (names[0] == "data.zip" ? names[1] : names[0]));
  EXPECT_NE(attributes(aside) & FILE_ATTRIBUTE_HIDDEN, 0u) << aside;
  EXPECT_EQ(zr::testing::ReadFileBytes(aside), "old");
}

// A name that is not UTF-16 text is listed, marked, with U+FFFD in its place;
// a good pair of surrogates stays whole.
TEST(ListDirectory, MarksANameThatIsNotUtf16) {
  zr::testing::TempDir dir;
  dir.WriteFile("a.txt", "a");
  WindowsStandIns stand_ins;
  stand_ins.found_name = [](int call) -> std::optional<std::u16string> {
    if (call == 1) return std::u16string(u"bad") + char16_t(0xD800) + u".txt";
    if (call == 2) return std::u16string(u"pair\U0001F600.txt");
    return std::nullopt;
  };
  SetWindowsStandIns(stand_ins);
  std::vector<DirectoryEntry> entries;
  int error = 0;
  const bool listed = ListDirectory(dir.path(), entries, error);
  SetWindowsStandIns({});
  ASSERT_TRUE(listed) << ErrorText(error);
  std::vector<std::pair<std::string, bool>> seen;
  for (const DirectoryEntry& entry : entries) seen.emplace_back(entry.name, entry.name_unusable);
  const auto has = [&seen](const std::string& name, bool unusable) {
    return std::find(seen.begin(), seen.end(), std::make_pair(name, unusable)) != seen.end();
  };
  EXPECT_TRUE(has("bad\xEF\xBF\xBD.txt", true));
  EXPECT_TRUE(has("pair\xF0\x9F\x98\x80.txt", false));
}
#endif

// Only a windowed program that has no standard error (started without a
// console) needs the dialog; a console program always has its console.
// On Linux only for an application that came with the program (whether
// standard error is a terminal is the launcher's end-to-end tests' part).
TEST(FailureDialog, OnlyForAWindowedProgramWithoutStandardError) {
  EXPECT_FALSE(FailureNeedsDialog(false));
#if defined(_WIN32)
  const HANDLE kept = GetStdHandle(STD_ERROR_HANDLE);
  for (const bool windowed : {false, true}) {
    for (HANDLE absent : {HANDLE{nullptr}, INVALID_HANDLE_VALUE}) {
      for (const bool shipped : {false, true}) {
        WindowsStandIns stand_ins;
        stand_ins.windowed = windowed;
        SetWindowsStandIns(stand_ins);
        SetStdHandle(STD_ERROR_HANDLE, absent);
        const bool needed = FailureNeedsDialog(shipped);
        SetStdHandle(STD_ERROR_HANDLE, kept);
        const bool with_standard_error = FailureNeedsDialog(shipped);
        SetWindowsStandIns({});
        EXPECT_EQ(needed, windowed);
        EXPECT_FALSE(with_standard_error);
      }
    }
  }
  EXPECT_FALSE(FailureNeedsDialog(true));  // this test program is a console one
#endif
}

#if defined(_WIN32)
// The dialog is titled with the program's own file name, so a renamed
// launcher (a game's executable) shows the game's name.
TEST(FailureDialog, IsTitledWithTheProgramsFileName) {
  const struct {
    const char* path;
    const char* title;
  } cases[] = {{"C:\\Games\\Star Quest\\Star Quest.exe", "Star Quest"},
               {"c:/games/quest/QUEST.EXE", "QUEST"},
               {"\\\\?\\C:\\x\\日本.exe", "日本"},
               {"C:\\x\\launcher.exe.bak", "launcher.exe.bak"},
               {"C:\\x\\.exe", ".exe"}};
  for (const auto& c : cases) EXPECT_EQ(ProgramTitle(c.path), c.title) << c.path;

  std::string title, text;
  WindowsStandIns stand_ins;
  stand_ins.message_box = [&](const std::string& t, const std::string& m) {
    title = t;
    text = m;
  };
  SetWindowsStandIns(stand_ins);
  ShowFailureDialog("launcher: missing data source\n");
  EXPECT_EQ(title, "zr_foundation_tests");
  EXPECT_EQ(text, "launcher: missing data source\n");
  // One byte of an 8-bit string no longer costs the whole text.
  ShowFailureDialog("launcher: failed to read entry script: caf\xE9.lua: No such file\n");
  EXPECT_EQ(text, "launcher: failed to read entry script: caf\xEF\xBF\xBD.lua: No such file\n");
  SetWindowsStandIns({});
}

// Every absolute path reaches the system in the form no length limit applies
// to; relative ones are left to the system.
TEST(SystemPathForm, IsNormalisedWithBackslashesAndTheLongPathPrefix) {
  const struct {
    const char* path;
    const char16_t* form;
  } cases[] = {
      {"c:/games/demo/data.zip", u"\\\\?\\c:\\games\\demo\\data.zip"},
      {"C:\\games\\.\\x\\..\\demo\\", u"\\\\?\\C:\\games\\demo"},
      {"c:/../../x//y", u"\\\\?\\c:\\x\\y"},
      {"c:/", u"\\\\?\\c:\\"},
      {"//server/share/game/data.zip", u"\\\\?\\UNC\\server\\share\\game\\data.zip"},
      {"\\\\server\\share", u"\\\\?\\UNC\\server\\share"},
      {"\\\\?\\C:\\already\\there", u"\\\\?\\C:\\already\\there"},
      {"data/main.lua", u"data/main.lua"},
      {"c:relative", u"c:relative"},
      {"/rooted", u"/rooted"},
      {"c:/日本/€.zip", u"\\\\?\\c:\\日本\\€.zip"},
      // Trailing dots and spaces go, as the system's own parsing drops them.
      {"c:/games. /data.zip. ", u"\\\\?\\c:\\games\\data.zip"},
      // A share's ".." stops at the share.
      {"//server/share/../../x", u"\\\\?\\UNC\\server\\share\\x"},
      {"\\\\?\\UNC\\server\\share\\..\\x", u"\\\\?\\UNC\\server\\share\\x"},
      // Literal and device paths stay what they are, in any separators.
      {"//?/C:/Games/game.exe", u"\\\\?\\C:\\Games\\game.exe"},
      {"\\\\?\\C:\\Games\\..\\..\\data.zip", u"\\\\?\\C:\\data.zip"},
      {"\\\\?\\C:\\keep. ", u"\\\\?\\C:\\keep. "},
      {"\\\\?\\C:", u"\\\\?\\C:\\"},
      {"\\\\.\\pipe\\x", u"\\\\.\\pipe\\x"},
      {"//./pipe/x", u"\\\\.\\pipe\\x"},
      {"\\\\.\\COM1", u"\\\\.\\COM1"},
  };
  for (const auto& c : cases) EXPECT_TRUE(SystemPathForm(c.path) == c.form) << c.path;
  // A program started by its literal path names the files beside it in that form.
  const std::string program = "\\\\?\\C:\\Games\\game.exe";
  EXPECT_TRUE(SystemPathForm(JoinPathParts(DirectoryPart(program), "data.zip")) == u"\\\\?\\C:\\Games\\data.zip")
      << JoinPathParts(DirectoryPart(program), "data.zip");
}

// Past 260 characters files open, list and are replaced like any others.
TEST(SystemPathForm, LongPathsWork) {
  zr::testing::TempDir dir;
  std::string folder = dir.path();
  while (folder.size() < 300) folder += "/" + std::string(40, 'd');
  std::filesystem::create_directories(zr::testing::FsPath(folder));
  const std::string path = folder + "/data.zip";
  PendingFile pending;
  int error = 0;
  ASSERT_TRUE(CreatePendingFile(path, pending, error)) << ErrorText(error);
  std::fputs("long", pending.stream);
  ASSERT_TRUE(CommitPendingFile(pending, path, error)) << ErrorText(error);
  EXPECT_EQ(QueryFileStatus(path).size, 4);
  File file;
  ASSERT_TRUE(file.Open(path, error)) << ErrorText(error);
  std::vector<DirectoryEntry> entries;
  ASSERT_TRUE(ListDirectory(folder, entries, error)) << ErrorText(error);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, "data.zip");
}

// Device names are a matter of the names inside a folder, never of the
// folder's own path: the opens take every path literally, and NamesDevice
// tells a caller which relative names Windows would open as a device.
TEST(DeviceNames, AreJudgedInsideAFolderNeverInItsPath) {
  for (const char* name : {"aux.lua", "nul/main.lua", "lib\\CON.txt", "Con.Quest/x.lua", "CONIN$", "lpt\xc2\xb3.x"}) {
    EXPECT_TRUE(NamesDevice(name)) << name;
  }
  for (const char* name : {"", "main.lua", "lib/aux_tools.lua", "com0/x", "conin/x"}) {
    EXPECT_FALSE(NamesDevice(name)) << name;
  }
  zr::testing::TempDir dir;
  const std::string game = dir.Join("Con.Quest");
  // Only the long-path form makes such a folder and file; they are listed and opened as what they are.
  const std::wstring folder = std::wstring(L"\\\\?\\") + zr::testing::FsPath(game).make_preferred().wstring();
  // (std::filesystem, which takes the short form, spins on it under wine.)
  ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
  for (const wchar_t* name : {L"\\main.lua", L"\\aux.lua"}) {
    const HANDLE handle = CreateFileW((folder + name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    CloseHandle(handle);
  }
  for (const std::string& path : {game + "/main.lua", game + "/aux.lua"}) {
    EXPECT_EQ(QueryFileStatus(path).type, ObjectType::kFile) << path;
    int error = 0;
    File file;
    EXPECT_TRUE(file.Open(path, error)) << path << ": " << ErrorText(error);
  }
  std::vector<DirectoryEntry> entries;
  int error = 0;
  EXPECT_TRUE(ListDirectory(game, entries, error));
  DeleteFileW((folder + L"\\aux.lua").c_str());
  DeleteFileW((folder + L"\\main.lua").c_str());
  RemoveDirectoryW(folder.c_str());
  std::vector<std::string> names;
  for (const DirectoryEntry& entry : entries) names.push_back(entry.name);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"aux.lua", "main.lua"}));
}

// A listing whose next call fails (a share dropping away) ends there with the
// system's reason, instead of repeating the last entry for ever.
TEST(ListDirectory, StopsAtTheFirstFailureOfTheNextName) {
  zr::testing::TempDir dir;
  dir.WriteFile("a.txt", "a");
  dir.WriteFile("b.txt", "b");
  int calls = 0;
  WindowsStandIns stand_ins;
  stand_ins.find_next_file = [&calls](int call) -> std::optional<std::uint32_t> {
    ++calls;
    if (call == 2) return ERROR_NETNAME_DELETED;
    return std::nullopt;
  };
  SetWindowsStandIns(stand_ins);
  std::vector<DirectoryEntry> entries{{"kept", ObjectType::kFile}};
  int error = 0;
  const bool listed = ListDirectory(dir.path(), entries, error);
  SetWindowsStandIns({});
  EXPECT_FALSE(listed);
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(error, kSystemErrorBase + ERROR_NETNAME_DELETED);
  EXPECT_EQ(entries.size(), 1u);  // untouched on failure
}

// A temporary file name for os.tmpname: a new file in the user's temporary
// folder, not in the root of the current drive.
TEST(TemporaryFileName, IsANewFileInTheUsersTemporaryFolder) {
  int error = 0;
  const std::string first = TemporaryFileName(error);
  const std::string second = TemporaryFileName(error);
  ASSERT_FALSE(first.empty()) << ErrorText(error);
  EXPECT_NE(first, second);
  std::string folder = PathText(std::filesystem::temp_directory_path());
  while (folder.ends_with("\\") || folder.ends_with("/")) folder.pop_back();
  EXPECT_EQ(PathText(zr::testing::FsPath(first).parent_path()), folder);
  EXPECT_EQ(QueryFileStatus(first).type, ObjectType::kFile);
  EXPECT_EQ(QueryFileStatus(first).size, 0);
  std::filesystem::remove(zr::testing::FsPath(first));
  std::filesystem::remove(zr::testing::FsPath(second));
}
#endif

#if defined(_WIN32)
// A file the program holds open may be read, renamed and deleted by others,
// never rewritten: a copy over a mounted archive is refused and the program
// keeps reading what it opened.
TEST(File, SharesReadingAndDeletingButNotWriting) {
  zr::testing::TempDir dir;
  const std::string path = dir.WriteFile("data.zip", "0123456789");
  const std::wstring wide = zr::testing::FsPath(path).wstring();
  int error = 0;
  File held;
  ASSERT_TRUE(held.Open(path, error)) << ErrorText(error);

  File reader;
  EXPECT_TRUE(reader.Open(path, error)) << ErrorText(error);
  const HANDLE writer = CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  const DWORD refused = GetLastError();
  if (writer != INVALID_HANDLE_VALUE) CloseHandle(writer);
  EXPECT_EQ(writer, INVALID_HANDLE_VALUE);
  EXPECT_EQ(refused, static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  EXPECT_FALSE(CopyFileW(zr::testing::FsPath(dir.WriteFile("v2.zip", "abcdefghij")).c_str(), wide.c_str(), FALSE));

  const std::wstring aside = zr::testing::FsPath(dir.Join("old.zip")).wstring();
  ASSERT_TRUE(MoveFileExW(wide.c_str(), aside.c_str(), 0)) << GetLastError();
  EXPECT_TRUE(DeleteFileW(aside.c_str())) << GetLastError();
  char buffer[10] = {};
  EXPECT_EQ(held.ReadAt(0, buffer, sizeof buffer, error), sizeof buffer);
  EXPECT_EQ(std::string(buffer, sizeof buffer), "0123456789");
}

// A failure the program does not tell apart by number carries the system's
// code, and its text is the system's message with that code.
TEST(ErrorText, GivesTheSystemsReasonWithItsCode) {
  zr::testing::TempDir dir;
  const std::string path = dir.WriteFile("locked.bin", "x");
  const HANDLE exclusive = CreateFileW(zr::testing::FsPath(path).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                       FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(exclusive, INVALID_HANDLE_VALUE);
  int error = 0;
  File file;
  EXPECT_FALSE(file.Open(path, error));
  CloseHandle(exclusive);
  EXPECT_EQ(error, kSystemErrorBase + ERROR_SHARING_VIOLATION);
  const std::string text = ErrorText(error);
  EXPECT_TRUE(text.ends_with(" (error 32)") && text.size() > 11 && text[text.size() - 12] != '.') << text;

  // Windows' own English text, as wine words it differently.
  WindowsStandIns stand_ins;
  stand_ins.format_message = [](std::uint32_t code) {
    return code == 32 ? u"The process cannot access the file because it is being used by another process.\r\n"
                      : std::u16string();
  };
  SetWindowsStandIns(stand_ins);
  const std::string shown = ErrorText(error);
  const std::string unknown = ErrorText(kSystemErrorBase + 12345);
  SetWindowsStandIns({});
  EXPECT_EQ(shown, "The process cannot access the file because it is being used by another process (error 32)");
  EXPECT_EQ(unknown, "unknown system error (error 12345)");

  // What callers tell apart stays an errno value.
  File missing;
  EXPECT_FALSE(missing.Open(dir.Join("missing/file"), error));
  EXPECT_EQ(error, ENOENT);
}
#endif

// A process limited to fewer processors than the machine has (taskset, a
// container) counts only those, so its pools do not oversubscribe them.
TEST(Processors, TheAffinityMaskLimitsTheUsableCount) {
  EXPECT_GE(UsableProcessorCount(), 1u);
#if defined(_WIN32)
  DWORD_PTR process = 0, system = 0;
  ASSERT_TRUE(GetProcessAffinityMask(GetCurrentProcess(), &process, &system));
  const DWORD_PTR one = process & (~process + 1);  // the lowest processor allowed
  ASSERT_TRUE(SetProcessAffinityMask(GetCurrentProcess(), one));
  const unsigned limited = UsableProcessorCount();
  SetProcessAffinityMask(GetCurrentProcess(), process);
  EXPECT_EQ(limited, 1u);
#else
  // The mask is per thread on Linux: a thread of our own narrows its mask.
  auto limited = std::async(std::launch::async, [] {
    cpu_set_t set;
    CPU_ZERO(&set);
    const int cpu = sched_getcpu();
    CPU_SET(cpu < 0 ? 0 : cpu, &set);
    if (sched_setaffinity(0, sizeof set, &set) != 0) return 0u;
    return UsableProcessorCount();
  });
  EXPECT_EQ(limited.get(), 1u);
#endif
}

}  // namespace
}  // namespace zr::platform
