// Sources mounted over the data, through whole launches in this process: the
// configuration's mounts and their wildcards, zr.assets' mount, unmount,
// mounts and which, and text-only chunks from every loader.
#include "launcher/mounts.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "assets/asset_read.h"
#include "assets/source_mounts.h"
#include "launcher/chunk_mode.h"
#include "launcher/run.h"
#include "tests/support/lua_chunk.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip_writer.h"

namespace zr::launcher_app {
namespace {

using zr::testing::TempDir;

// Runs the launcher with `dir` as the working directory; returns the status
// and what it printed on standard error.
int RunIn(const TempDir& dir, std::string& printed) {
  // The working directory belongs to the whole process, so the old one is kept here and put back
  // after the run. RunLauncher takes no argument; the folder switched to is what points it at the
  // test's own data, patches and save folders.
  const std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(testing::FsPath(dir.path()));
  ::testing::internal::CaptureStderr();
  const int status = RunLauncher();
  // Assigned, not appended: one string can serve several runs in a test and then holds just what
  // the last run printed. The capture has to end here, before any expectation reports, or later
  // output would go into the buffer.
  printed = ::testing::internal::GetCapturedStderr();
  std::filesystem::current_path(previous);
  return status;
}

std::string Zip(const std::vector<testing::ZipEntrySpec>& entries) { return testing::MakeZipBytes(entries); }

// A precompiled chunk returning `value`, as string.dump writes it.
std::string Precompiled(const char* value) {
  // The value is pasted between single quotes in Lua source, so "bin" becomes return 'bin'. It
  // must hold no quote, backslash or line break. The joined string is a temporary that lives until
  // the call returns, which keeps the c_str() pointer valid for it.
  return testing::PrecompiledChunk((std::string("return '") + value + "'").c_str());
}

// A row pairs one pattern with one bare name, with no folders involved, so the matcher's rules are
// pinned apart from any disk access.
TEST(MountPatternTest, MatchesLikeAShellButNeverADotName) {
  struct Case {
    const char* pattern;
    const char* name;
    bool matches;
  };
  // A star takes any run of bytes, the empty one too ("dlc-*" takes "dlc-"), while a question mark
  // needs exactly one character, so "1.?" refuses "1.". In "*a" against "aaa" the star has to take
  // "aa", and in "a*b*c" against "aXbYbZc" the second star has to run past a later b, so stopping
  // at the first fit is not enough. A leading dot must be written in the pattern: "*.zip" refuses
  // ".zip", ".*" takes ".hidden". Case counts.
  const Case cases[] = {
      {"*.zip", "1.1.zip", true},      {"*.zip", "1.1.zip.bak", false}, {"*.zip", ".zip", false},
      {"*", ".hidden", false},         {".*", ".hidden", false},        {"*", "x", true},
      {"?.zip", "1.zip", true},        {"?.zip", "10.zip", false},      {"1.?", "1.", false},
      {"a*b*c", "aXbYbZc", true},      {"a*b*c", "aXbYbZ", false},      {"*a", "aaa", true},
      {"**", "", true},                {"dlc-*", "dlc-", true},         {"DLC-*", "dlc-1", false},
      {"\xC3\xA9*", "\xC3\xA9t\xC3\xA9", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MatchesMountPattern(c.pattern, c.name), c.matches) << c.pattern << " " << c.name;
  }
}

// The folder mixes entries that the pattern's text accepts but that must still be left out, so the
// result depends on what each entry is as well as on its name.
TEST(MountPatternTest, ExpandsToFoldersAndArchivesInByteOrder) {
  TempDir dir;
  const std::string zip = Zip({{"x", "x"}});
  // The files are not created in the expected order, so the order has to come from the expansion.
  // Names compare byte by byte, not as numbers: after "1." the bytes are '0', '1' and '9', which
  // gives 1.09, 1.10, 1.9. Capital B (0x42) comes before small a (0x61).
  dir.WriteFile("patches/1.10.zip", zip);
  dir.WriteFile("patches/1.09.zip", zip);
  dir.WriteFile("patches/1.9.zip", zip);
  dir.WriteFile("patches/B.zip", zip);
  dir.WriteFile("patches/a.zip", zip);
  dir.WriteFile("patches/.partial.zip", zip);
  dir.WriteFile("patches/readme.zip", "not an archive, whatever its name");
  // Four bytes are enough to be listed here, while readme.zip above, with plain text inside, is
  // dropped. Content decides, not the suffix, and a listed target is not yet proved to be a
  // readable archive.
  dir.WriteFile("patches/legacy.zip", "CRAN");
  dir.MakeDir("patches/folder.zip");
  // Opening a named pipe for reading waits for a writer, so an expansion that opened this entry
  // would hang the test. The expected list never names the pipe, so it holds as well where none
  // can be created.
  if (testing::TryCreateFifo(dir.Join("patches/pipe.zip"))) {
    // Left out unopened.
  }
  std::vector<MountTarget> targets;
  std::string reason;
  ASSERT_TRUE(ExpandMountPath(dir.path(), "patches/*.zip", targets, reason));
  std::vector<std::string> shown;
  for (const MountTarget& target : targets) {
    shown.push_back(target.shown);
    // The target carries two spellings: `shown` keeps the path as the configuration would write
    // it, for messages, and `path` is the same entry joined to the base folder.
    EXPECT_EQ(target.path, dir.Join(target.shown));
  }
  EXPECT_EQ(shown, (std::vector<std::string>{"patches/1.09.zip", "patches/1.10.zip", "patches/1.9.zip",
                                             "patches/B.zip", "patches/a.zip", "patches/folder.zip",
                                             "patches/legacy.zip"}));

  // The vector still holds the seven targets from the call above, so finding it empty proves that
  // the call replaces its contents. A missing folder under a pattern counts as no match, not as a
  // failure.
  ASSERT_TRUE(ExpandMountPath(dir.path(), "nothing/*.zip", targets, reason));
  EXPECT_TRUE(targets.empty());
  ASSERT_TRUE(ExpandMountPath(dir.path(), "patches/*.pak", targets, reason));
  EXPECT_TRUE(targets.empty());
  // Only the last component is a pattern.
  ASSERT_TRUE(ExpandMountPath(dir.path(), "*/a.zip", targets, reason));
  // No folder named "*" exists, yet one target comes back: a path whose last component has no
  // wildcard is passed on as written, and whether it exists is left to the mount. The assertion
  // stops the test before targets[0] could be read from an empty vector.
  ASSERT_EQ(targets.size(), 1u);
  EXPECT_EQ(targets[0].path, dir.Join("*/a.zip"));
}

// Each test gets a new instance and so its own temporary folder, but the launches share one
// process and with it the list of mounted sources and the text-only switch.
class MountLaunchTest : public ::testing::Test {
 protected:
  // Runs after each test body while dir_ still exists. A source or switch left behind would change
  // what the next launch in this process finds, so both are checked here even for launches that
  // failed.
  void TearDown() override {
    EXPECT_TRUE(ListMountedSources().empty()) << "a launch left a source mounted";
    EXPECT_FALSE(EveryChunkTextOnly());
  }
  TempDir dir_;
};

TEST_F(MountLaunchTest, ConfiguredMountsAndTheirFailures) {
  const std::string patch = Zip({{"x.txt", "patch"}});
  struct Case {
    const char* mounts;
    const char* printed;
  };
  // Optional forgives an absent path, and a pattern in an absent folder is no failure even without
  // it. The duplicate row spells one file in two ways, so sources are compared after the path is
  // resolved, while the message repeats the path as written. "data" is refused because the data
  // source itself counts as mounted. The index in 'assets.mounts[1]' starts at one, as in Lua.
  const Case cases[] = {
      {R"(["patches/*.zip", {"path": "absent", "optional": true}, {"path": "absent/*"}])", ""},
      {R"(["absent.zip"])", "launcher: failed to mount 'absent.zip': not found\n"},
      {R"(["patches/p.zip", "patches/../patches/p.zip"])", "launcher: already mounted: patches/../patches/p.zip\n"},
      {R"(["data"])", "launcher: already mounted: data\n"},
      {R"(["patches/notes.txt"])", "launcher: failed to mount 'patches/notes.txt': unsupported archive format\n"},
      {R"([{"path": "mod", "base": "save"}])",
       "launcher: failed to mount 'mod': no save folder: the launch configuration sets no 'save.identity'\n"},
      {R"({"path": "x"})", "launcher: 'assets.mounts' must be an array\n"},
      {R"([{"path": "x", "chunks": "bytecode"}])", "launcher: 'assets.mounts[1].chunks' must be \"any\" or \"text\"\n"},
  };
  dir_.WriteFile("patches/p.zip", patch);
  dir_.WriteFile("patches/notes.txt", "notes");
  dir_.WriteFile("data/x.txt", "data");
  // Both the data folder and the patch hold x.txt, so the assertion passes only when the mounted
  // archive is searched before the data. In the failing rows the exact expected text leaves no
  // room for an error from this script.
  dir_.WriteFile("data/main.lua", "assert(require('zr.assets').read('x.txt') == 'patch')");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mounts);
    dir_.WriteFile("data/bootstrap.json",
                   std::string(R"({"entry": "main.lua", "assets": {"mounts": )") + c.mounts + "}}");
    std::string printed;
    // An empty expected text marks a launch that must succeed with status 0; any other text goes
    // with status 1.
    EXPECT_EQ(RunIn(dir_, printed), c.printed[0] == '\0' ? 0 : 1);
    EXPECT_EQ(printed, c.printed);
    // Checked per row, since TearDown would see only the state after the last one. In the
    // duplicate row patches/p.zip is mounted before its second spelling is refused, so a failed
    // launch has to take down what it had already mounted.
    EXPECT_TRUE(ListMountedSources().empty());
  }
}

// What the script sees of the sources, and what it can change.
TEST_F(MountLaunchTest, TheScriptMountsListsLocatesAndUnmounts) {
  // Configured sources are mounted in order and the newest is searched and listed first: 1.zip,
  // 2.zip, then forest gives the listing forest, 2.zip, 1.zip, with the data last. A pattern's
  // matches therefore override each other in byte order. The script does its own checking; a
  // failed assertion in it ends the launch with a status other than 0.
  dir_.WriteFile("data.zip", Zip({{"bootstrap.json", R"({"entry": "main.lua", "assets": {"mounts": [
                                        "patches/*.zip", {"path": "forest", "at": "mods/forest"}]}})"},
                                  {"main.lua", R"lua(
    local assets = require("zr.assets")
    local function check(got, want) assert(got == want, ("%q ~= %q"):format(tostring(got), tostring(want))) end
    local function describe(list)
      local out = {}
      for i, m in ipairs(list) do out[i] = table.concat({m.path, m.kind, m.at, m.chunks}, "|") end
      return table.concat(out, "\n")
    end
    local dir = LAUNCHER_DATA_PACKAGE:match("^(.*)/[^/]*$")
    check(describe(assets.mounts()), table.concat({
      dir .. "/forest|folder|mods/forest|any",
      dir .. "/patches/2.zip|zip||any",
      dir .. "/patches/1.zip|zip||any",
      dir .. "/data.zip|zip||any"}, "\n"))
    check(assets.read("x.txt"), "patch 2")
    check(select(2, assets.which("x.txt")), "x.txt")
    check(assets.which("x.txt"), dir .. "/patches/2.zip")
    check(assets.which("only.txt"), dir .. "/data.zip")
    check(assets.which("mods/forest/init.lua"), dir .. "/forest")
    check(select(2, assets.which("mods\\forest\\init.lua")), "init.lua")
    check(select(2, assets.which("nowhere.txt")), "asset not found: nowhere.txt")
    check(select(2, assets.which("../x")), "invalid asset name: ../x")
    check(require("mods.forest"), "forest")
    check(table.concat(assets.list("mods"), ","), "forest/")

    check(select(2, assets.unmount("data.zip")), "cannot unmount the data source")
    check(select(2, assets.unmount(dir .. "/./data.zip")), "cannot unmount the data source")
    check(select(2, assets.unmount("elsewhere.zip")), "not mounted: elsewhere.zip")
    local stream = assert(assets.open("big.txt"))
    check(stream:read(4), "0123")
    check(assets.unmount("patches/2.zip"), true)
    check(assets.read("x.txt"), "patch 1")
    check(stream:read("a"), ("0123456789"):rep(20000):sub(5))
    stream:close()

    check(assets.mount("patches/2.zip", {at = "again"}), true)
    check(assets.read("again/x.txt"), "patch 2")
    check(select(2, assets.mount("patches/./2.zip")), "already mounted: patches/./2.zip")
    check(select(2, assets.mount("data.zip")), "already mounted: data.zip")
    check(select(2, assets.mount("absent")), "failed to mount 'absent': not found")
    check(assets.mount("absent", {optional = true}), true)
    check(select(2, assets.mount("notes.txt")), "failed to mount 'notes.txt': unsupported archive format")
    check(select(2, assets.mount("x", {base = "save"})),
          "failed to mount 'x': no save folder: the launch configuration sets no 'save.identity'")
    check(assets.mounts()[1].chunks, "text")   -- made at run time: text-only by default
    check(assets.mount(dir .. "/loose", {chunks = "any"}), true)
    check(assets.mounts()[1].chunks, "any")
    for _, bad in ipairs({{base = "disk"}, {base = "app\0"}, {chunks = "b"}, {at = "../up"}, {at = "/abs"},
                          {at = "a\0b"}, {optional = 1}, {at = 5}}) do
      check(pcall(assets.mount, "patches/1.zip", bad), false)
    end
    check(pcall(assets.mount, "patches/1.zip", "text"), false)
  )lua"},
                                  {"x.txt", "data"},
                                  {"only.txt", "data"}}));
  // This makes 200,000 bytes. The script reads four, unmounts the archive and then expects the
  // other 199,996 from the same stream, so an open stream must outlive the unmounting of its
  // source.
  std::string big;
  for (int i = 0; i < 20000; ++i) big += "0123456789";
  dir_.WriteFile("patches/1.zip", Zip({{"x.txt", "patch 1"}}));
  // Both patches hold x.txt: unmounting 2.zip uncovers "patch 1", and mounting it again at "again"
  // leaves that result alone and adds again/x.txt.
  dir_.WriteFile("patches/2.zip", Zip({{"x.txt", "patch 2"}, {"big.txt", big}}));
  dir_.WriteFile("forest/init.lua", "return 'forest'");
  dir_.WriteFile("notes.txt", "notes");
  dir_.MakeDir("loose");
  std::string printed;
  EXPECT_EQ(RunIn(dir_, printed), 0) << printed;
}

// A precompiled chunk from a text-only source fails in every loader with
// Lua's own message; from any other source it still loads.
TEST_F(MountLaunchTest, TextOnlySourcesRefusePrecompiledChunksInEveryLoader) {
  // Neither entry names a base, and patch.zip names no chunk mode, so it shows that configured
  // mounts under the application folder accept precompiled chunks by default. It is mounted second
  // and is thus mounts()[1], with mod as mounts()[2].
  dir_.WriteFile("data/bootstrap.json", R"({"entry": "main.lua", "assets": {"mounts": [
      {"path": "mod", "chunks": "text"}, {"path": "patch.zip"}]}})");
  dir_.WriteFile("data/main.lua", R"lua(
    local assets = require("zr.assets")
    local function check(got, want) assert(got == want, ("%q ~= %q"):format(tostring(got), tostring(want))) end
    local refused = "attempt to load a binary chunk (mode is 't')"
    check(select(2, pcall(require, "bin")),
          "error loading module 'bin' from asset 'bin.lua':\n\t" .. refused)
    check(select(2, assets.load("bin.lua")), refused)
    check(select(2, assets.load("bin.lua", "b")), refused)
    check(select(2, assets.load("text.lua", "b")), "attempt to load a text chunk (mode is 'b')")
    check(assets.load("text.lua", "bt")(), "text")
    check(select(2, pcall(assets.dofile, "bin.lua")), refused)
    check(assets.dofile("text.lua"), "text")
    -- The patch is the game's own: its precompiled chunks load.
    check(require("patched"), "patched")
    check(assets.load("patched.lua")(), "patched")
    check(load(string.dump(function() return "dumped" end))(), "dumped")
    check(assets.mounts()[1].chunks, "any")
    check(assets.mounts()[2].chunks, "text")
  )lua");
  dir_.WriteFile("mod/bin.lua", Precompiled("bin"));
  dir_.WriteFile("mod/text.lua", "return 'text'");
  dir_.WriteFile("patch.zip", Zip({{"patched.lua", Precompiled("patched")}}));
  std::string printed;
  EXPECT_EQ(RunIn(dir_, printed), 0) << printed;

  // The entry script may come from a mounted source, and is refused the same way.
  dir_.WriteFile("mod/main.lua", Precompiled("entry"));
  EXPECT_EQ(RunIn(dir_, printed), 1);
  EXPECT_EQ(printed, "launcher: attempt to load a binary chunk (mode is 't')\n");
}

TEST_F(MountLaunchTest, TextOnlyEverywhereNarrowsLuasOwnLoaders) {
  // The same bytes go to two places: data/bin.lua is reached through the assets, disk.lua through
  // Lua's own loadfile, dofile and file searcher, which look in the working directory.
  const std::string dumped = Precompiled("dumped");
  dir_.WriteFile("data/bin.lua", dumped);
  dir_.WriteFile("disk.lua", dumped);  // for the file searchers' ./?.lua
  dir_.WriteFile("text.lua", "return 'text'");
  // string.dump still works here; only loading its result is refused, whether it comes as a string
  // or in pieces from a function. Asking load for mode "b" gets the same refusal even for text
  // source. The calls with an environment table check that the narrowed load still passes that
  // argument on: {x = 8} must make "return x" give 8.
  dir_.WriteFile("data/main.lua", R"lua(
    local assets = require("zr.assets")
    local function check(got, want) assert(got == want, ("%q ~= %q"):format(tostring(got), tostring(want))) end
    local refused = "attempt to load a binary chunk (mode is 't')"
    local dumped = string.dump(function() return "dumped" end)
    check(select(2, pcall(require, "bin")), "error loading module 'bin' from asset 'bin.lua':\n\t" .. refused)
    check(select(2, assets.load("bin.lua")), refused)
    check(select(2, load(dumped)), refused)
    check(select(2, load(dumped, "x", "bt")), refused)
    check(select(2, load("return 1", "x", "b")), refused)
    check(load("return ...", "x", "bt", {})(7), 7)
    check(load("return x", "=env", "t", {x = 8})(), 8)
    local pieces = {"return ", "'pieces'"}
    check(load(function() return table.remove(pieces, 1) end)(), "pieces")
    local dumped_pieces = {dumped}
    check(select(2, load(function() return table.remove(dumped_pieces, 1) end)), refused)
    check(select(2, loadfile("disk.lua")), refused)
    check(select(2, loadfile("text.lua", "b")), refused)
    check(loadfile("text.lua")(), "text")
    check(select(2, pcall(dofile, "disk.lua")), refused)
    check(dofile("text.lua"), "text")
    local ok, message = pcall(require, "disk")
    check(message:match("error loading module 'disk' from file '[^']*disk.lua':\n\t(.*)$"), refused)
    check(require("text"), "text")
    check(assets.mounts()[1].chunks, "text")
    check(select(2, pcall(load)), "bad argument #1 to 'load' (function expected, got no value)")
  )lua");
  // With no mounts configured, mounts()[1] is the data source. AssetsMounts passes false as its
  // text_only, so the "text" the script expects there can come only from EveryChunkTextOnly().
  dir_.WriteFile("data/bootstrap.json", R"({"entry": "main.lua", "runtime": {"chunks": "text"}})");
  std::string printed;
  EXPECT_EQ(RunIn(dir_, printed), 0) << printed;

  // An entry script read from disk by its absolute path too.
  dir_.WriteFile("data/bootstrap.json",
                 R"({"entry": ")" + dir_.Join("disk.lua") + R"(", "runtime": {"chunks": "text"}})");
  EXPECT_EQ(RunIn(dir_, printed), 1);
  EXPECT_EQ(printed, "launcher: attempt to load a binary chunk (mode is 't')\n");
}

// Below the save folder no link is followed: not by a mount's own path, not
// by a pattern, not by a name looked up in a mounted folder.
TEST_F(MountLaunchTest, SaveFolderMountsFollowNoLink) {
  // forest and lake.zip are both mounted at "mods" and overlap there. lake.zip sorts later and is
  // on top, so require("mods") gives "lake", while tree.lua shows through from forest and init.lua
  // is listed once. notes.txt matches the pattern but is neither folder nor archive, so it adds no
  // mount.
  dir_.WriteFile("save/mods/forest/init.lua", "return 'forest'");
  dir_.WriteFile("save/mods/forest/tree.lua", "return 'tree'");
  dir_.WriteFile("save/mods/forest/bin.lua", Precompiled("bin"));
  dir_.WriteFile("save/mods/lake.zip", Zip({{"init.lua", "return 'lake'"}}));
  dir_.WriteFile("save/mods/notes.txt", "not a mod");
  dir_.WriteFile("elsewhere/init.lua", "return 'elsewhere'");
  dir_.WriteFile("secret.lua", "return 'secret'");
  // True only when both links were made; the script is told through its argument and skips the
  // link checks otherwise. The count of three mounts holds either way, since a linked folder must
  // not be picked up by the pattern.
  const bool links = testing::TryCreateSymlink(dir_.Join("elsewhere"), dir_.Join("save/mods/linked")) &&
                     testing::TryCreateSymlink(dir_.Join("secret.lua"), dir_.Join("save/mods/forest/evil.lua"));
  // Optional excuses only an absent path: mounting forest a second time still returns nil although
  // `at` differs. Unmounting uses the absolute path because AssetsUnmount resolves names without
  // the save base. Once forest is gone, mods/tree.lua is too, as lake.zip holds only init.lua.
  dir_.WriteFile("data/main.lua", R"lua(
    local assets = require("zr.assets")
    local function check(got, want) assert(got == want, ("%q ~= %q"):format(tostring(got), tostring(want))) end
    local save = LAUNCHER_DATA_DIR:match("^(.*)/data$") .. "/save"
    local mounts = assets.mounts()
    check(#mounts, 3)  -- lake.zip and forest (byte order, the later first), then the data
    check(mounts[1].path, save .. "/mods/lake.zip")
    check(mounts[2].path, save .. "/mods/forest")
    check(mounts[1].chunks .. mounts[2].chunks, "texttext")  -- the save folder's default
    check(require("mods"), "lake")
    check(require("mods.tree"), "tree")
    check(select(2, assets.load("mods/bin.lua")), "attempt to load a binary chunk (mode is 't')")
    check(table.concat(assets.list("mods"), ","), "bin.lua,init.lua,tree.lua")
    if ... == "links" then
      check(select(2, assets.read("mods/evil.lua")),
            "failed to read asset 'mods/evil.lua': Too many levels of symbolic links")
      check(select(2, assets.mount("mods/linked", {base = "save"})),
            "failed to mount 'mods/linked': Too many levels of symbolic links")
      check(select(2, assets.mount("mods/forest/evil.lua", {base = "save"})),
            "failed to mount 'mods/forest/evil.lua': Too many levels of symbolic links")
    end
    check(select(2, assets.mount("../data", {base = "save"})),
          "failed to mount '../data': not a relative path inside the save folder")
    check(select(2, assets.mount("mods//forest", {base = "save"})), "already mounted: mods//forest")
    check(assets.mount("mods/forest/", {base = "save", optional = true, at = "x"}), nil)
    check(assets.mount("mods/absent", {base = "save", optional = true}), true)
    check(assets.unmount(save .. "/mods/forest"), true)
    check(assets.exists("mods/tree.lua"), false)
  )lua");
  dir_.WriteFile("data/bootstrap.json", std::string(R"({"entry": "main.lua", "args": [")") +
                                            (links ? "links" : "no links") + R"("],
      "save": {"identity": "game", "portable": true},
      "assets": {"mounts": [{"path": "mods/*", "base": "save", "at": "mods"}]}})");
  std::string printed;
  EXPECT_EQ(RunIn(dir_, printed), 0) << printed;

  // A launch whose save folder was never made: nothing there to mount.
  TempDir fresh;
  fresh.WriteFile("data/main.lua", "");
  // The pattern and the plain path meet the same missing folder but end differently: the pattern
  // matches nothing and passes, while the plain path, not being optional, fails the launch. The
  // printed line therefore names only 'mods/x'.
  fresh.WriteFile("data/bootstrap.json", R"({"entry": "main.lua", "save": {"identity": "game", "portable": true},
      "assets": {"mounts": [{"path": "mods/*", "base": "save"}, {"path": "mods/x", "base": "save"}]}})");
  EXPECT_EQ(RunIn(fresh, printed), 1);
  EXPECT_EQ(printed, "launcher: failed to mount 'mods/x': not found\n");
}

}  // namespace
}  // namespace zr::launcher_app
