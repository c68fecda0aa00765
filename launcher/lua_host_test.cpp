// The Lua host: package paths, the searcher's place and results, chunks read
// from the assets, and a state that ignores the environment.
#include "launcher/lua_host.h"

#include <gtest/gtest.h>

#include <lua.hpp>
#include <memory>
#include <string>
#include <vector>

#include "assets/registry.h"
#include "assets/registry_test_helper.h"
#include "launcher/process_state.h"
#include "tests/support/file_hold.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip_writer.h"

namespace zr::launcher_app {
namespace {

using zr::testing::TempDir;

// Owns one Lua state with the standard libraries opened through OpenStandardLibraries and nothing
// more: a test that wants package paths or the asset searcher installs them through get(). Copying
// is deleted because two owners would each call lua_close on the same state.
class LuaState {
 public:
  LuaState() : state_(luaL_newstate()) { OpenStandardLibraries(state_); }
  ~LuaState() { lua_close(state_); }
  LuaState(const LuaState&) = delete;
  LuaState& operator=(const LuaState&) = delete;
  lua_State* get() const { return state_; }

  // Runs `code`; its one result as a string, or "ERROR: <message>".
  std::string Eval(const std::string& code) const {
    // The stack height is restored at the end on success and failure alike, so a test may keep its
    // own values below and call Eval repeatedly.
    const int top = lua_gettop(state_);
    std::string result;
    // A failed load skips the call, and either failure leaves one message on top. The call asks
    // for exactly one result, so Lua drops extra ones and supplies nil when there is none.
    if (luaL_loadstring(state_, code.c_str()) != LUA_OK || lua_pcall(state_, 0, 1, 0) != LUA_OK) {
      result = std::string("ERROR: ") + lua_tostring(state_, -1);
    } else {
      size_t size = 0;
      // luaL_tolstring also turns booleans and nil into text, which is why tests compare with
      // "true". The length is kept because string.dump output holds zero bytes that a C string
      // would be cut at.
      const char* text = luaL_tolstring(state_, -1, &size);
      result.assign(text, size);
      lua_settop(state_, -2);
    }
    lua_settop(state_, top);
    return result;
  }

 private:
  lua_State* state_;
};

std::string PackageField(lua_State* state, const char* field) {
  lua_getglobal(state, "package");
  lua_getfield(state, -1, field);
  // The text belongs to Lua, so it is copied before the two pushed values are popped. A numeric
  // field is converted on the stack only; the table keeps its number.
  const char* text = lua_tostring(state, -1);
  std::string value = text != nullptr ? text : "(not a string)";
  lua_settop(state, -3);
  return value;
}

// A copy of a ZIP whose stored entry `index` fails its CRC check on reading.
std::string DamageStoredEntry(std::string bytes, std::size_t index) {
  const std::uint64_t header = testing::ReadZipLayout(bytes).local_header_offsets.at(index);
  // A ZIP local header has 30 fixed bytes, with the name length at offset 26 and the extra field
  // length at 28. For "bad.lua" without an extra field the data begins 37 bytes after the header.
  const std::uint64_t data = header + 30 + testing::GetU16(bytes, header + 26) + testing::GetU16(bytes, header + 28);
  // XOR with a non-zero value always changes the byte: the 'r' of "return" becomes '('. Sizes and
  // headers stay as they were, so the archive can still be opened and only the checksum disagrees.
  bytes[data] = static_cast<char>(bytes[data] ^ 0x5A);
  return bytes;
}

// A cpath as written for Linux, with the native modules of the platform built.
std::string Native(std::string cpath) {
#if defined(_WIN32)
  // Searching again from the same position ends, because ".dll" contains no ".so".
  for (std::size_t at = cpath.find(".so"); at != std::string::npos; at = cpath.find(".so", at)) {
    cpath.replace(at, 3, ".dll");
  }
#endif
  return cpath;
}

// Nothing of what was there before stays: not Lua's compiled-in system
// folders, not whatever a script or the environment put there.
TEST(PackagePathsTest, NameOnlyTheLauncherLocationsTheExecutableAndTheWorkingDirectory) {
  // One start has strings in both fields, the other has nil and a table, so the result must not
  // depend on what the fields held.
  for (const char* previous : {"package.path, package.cpath = '/usr/share/lua/5.4/?.lua', '/usr/lib/?.so'",
                               "package.path, package.cpath = nil, {}"}) {
    SCOPED_TRACE(previous);
    LuaState lua;
    ASSERT_EQ(lua.Eval(std::string(previous) + "; return 0"), "0");
    const int top = lua_gettop(lua.get());
    ConfigurePackagePaths(lua.get(), "/opt/app/", "/home/ana/game/data");
    EXPECT_EQ(lua_gettop(lua.get()), top);
    // Lua tries templates from left to right, so the order is part of the contract. One root is
    // given with a trailing slash and the other without; both must yield a single separator.
    EXPECT_EQ(PackageField(lua.get(), "path"),
              "/opt/app/?.lua;/opt/app/?/init.lua;/opt/app/corvane/?.lua;/opt/app/corvane/?/init.lua;"
              "/home/ana/game/data/?.lua;/home/ana/game/data/?/init.lua;"
              "/opt/app/lua/?.lua;/opt/app/lua/?/init.lua;./?.lua;./?/init.lua");
    EXPECT_EQ(PackageField(lua.get(), "cpath"), Native("/opt/app/?.so;/opt/app/loadall.so;./?.so"));
  }
}

// An application shipped with the program never loads a module planted in
// the folder it was started in.
TEST(PackagePathsTest, WithoutTheWorkingDirectory) {
  LuaState lua;
  ConfigurePackagePaths(lua.get(), "/opt/app/", "/opt/app/data", false);
  EXPECT_EQ(PackageField(lua.get(), "path"),
            "/opt/app/?.lua;/opt/app/?/init.lua;/opt/app/corvane/?.lua;/opt/app/corvane/?/init.lua;"
            "/opt/app/data/?.lua;/opt/app/data/?/init.lua;/opt/app/lua/?.lua;/opt/app/lua/?/init.lua");
  EXPECT_EQ(PackageField(lua.get(), "cpath"), Native("/opt/app/?.so;/opt/app/loadall.so"));
}

// Backslashes become '/', the drive letter becomes lower case, and the trailing separator is not
// doubled: "D:\Games\App\" gives "d:/Games/App/?.so" before Native adjusts the suffix.
TEST(PackagePathsTest, EntriesAreNormalisedPaths) {
  LuaState lua;
  ConfigurePackagePaths(lua.get(), "D:\\Games\\App\\", "D:\\Games\\App\\data");
  EXPECT_EQ(PackageField(lua.get(), "cpath"), Native("d:/Games/App/?.so;d:/Games/App/loadall.so;./?.so"));
}

TEST(PackagePathsTest, PrependKeepsAStringOrNumberAndDropsTheRest) {
  const struct {
    const char* previous;
    // Each prepended entry brings its own ';', so a dropped previous value leaves "a;b;" with the
    // separator at the end.
    const char* result;
  } cases[] = {{"'OLD'", "a;b;OLD"}, {"5", "a;b;5"}, {"nil", "a;b;"}, {"{}", "a;b;"}};
  for (const auto& c : cases) {
    LuaState lua;
    ASSERT_EQ(lua.Eval(std::string("package.path = ") + c.previous + " return 0"), "0");
    PrependPackagePath(lua.get(), "path", {"a", "b"});
    EXPECT_EQ(PackageField(lua.get(), "path"), c.result) << c.previous;
  }
}

TEST(InstallAssetModuleSearcherTest, GoesSecondAndShiftsTheRestAndTheHintGoesLast) {
  LuaState lua;
  lua_State* L = lua.get();
  ASSERT_EQ(lua.Eval("before = {table.unpack(package.searchers)} return #before"), "4");
  const int top = lua_gettop(L);
  InstallAssetModuleSearcher(L);
  EXPECT_EQ(lua_gettop(L), top);
  EXPECT_EQ(lua.Eval("local s = package.searchers "
                     "return #s == 6 and s[1] == before[1] and s[3] == before[2] and s[4] == before[3] "
                     "and s[5] == before[4]"),
            "true");
  lua_getglobal(L, "package");
  lua_getfield(L, -1, "searchers");
  lua_rawgeti(L, -1, 2);
  EXPECT_EQ(lua_tocfunction(L, -1), &AssetModuleSearcher);
  lua_rawgeti(L, -2, 6);
  EXPECT_EQ(lua_tocfunction(L, -1), &AssetHintSearcher);
  lua_settop(L, top);
}

// Assets in a mounted folder, a Lua state with the searcher installed.
class AssetModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    assets_ = dir_.MakeDir("assets");
    // Both ui/widgets.lua and ui/widgets/init.lua exist, so the tests can tell which candidate is
    // tried first.
    Write("ui/widgets.lua", "return 'widgets file', ...");
    Write("ui/widgets/init.lua", "return 'widgets init'");
    Write("tools/init.lua", "return 'tools init'");
    Write("game/hud.lua", "return 'hud under game'");
    Write("broken.lua", "return +");
    Write("shadow.lua", "return 'from assets'");
    // The disk folder lies beside the mounted one, so its files can be reached only through
    // package.path.
    dir_.WriteFile("disk/shadow.lua", "return 'from disk'");
    dir_.WriteFile("disk/onlydisk.lua", "return 'disk only'");
    ASSERT_TRUE(MountAssetsFolder(assets_.c_str()));
    InstallAssetModuleSearcher(lua_.get());
    ASSERT_EQ(lua_.Eval("package.path = '" + dir_.Join("disk/?.lua") + "' return 0"), "0");
  }
  void TearDown() override {
    // The mount and the archive root are process-wide and outlive the Lua state, so leaving either
    // would change what later tests find.
    UnmountAssetsFolder(assets_.c_str());
    SetModuleArchiveRoot("");
  }
  void Write(const std::string& name, const std::string& text) { dir_.WriteFile("assets/" + name, text); }

  // The searcher called directly: "loader <asset name> <loader source>" or
  // "message <text>".
  std::string SearchFor(const std::string& name) {
    // Calling the searcher directly avoids package.loaded, so one name can be looked up again
    // under another root. The '@' in the source marks a file name to Lua, which is why errors read
    // "broken.lua:1:".
    return lua_.Eval("local a, b = package.searchers[2]('" + name +
                     "') if type(a) == 'function' then return 'loader ' .. b .. ' ' .. "
                     "debug.getinfo(a, 'S').source end return 'message ' .. a");
  }

  TempDir dir_;
  std::string assets_;
  LuaState lua_;
};

TEST_F(AssetModuleTest, ResultsForEachKindOfCandidate) {
  struct Case {
    const char* module;
    const char* root;
    const char* expected;
  };
  // The two "hud" rows differ only in the root: the file exists only under game/, so an empty root
  // must give the not-found message. A missing module is a returned string, while a broken one
  // raises.
  const Case cases[] = {
      {"ui.widgets", "", "loader ui/widgets.lua @ui/widgets.lua"},  // file before init.lua
      {"tools", "", "loader tools/init.lua @tools/init.lua"},
      {"hud", "game", "loader game/hud.lua @game/hud.lua"},
      {"hud", "", "message no asset module 'hud'"},
      {"ui.missing", "", "message no asset module 'ui.missing'"},
      {"broken", "", "ERROR: error loading module 'broken' from asset 'broken.lua':\n\tbroken.lua:1: unexpected symbol near '+'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.module);
    SetModuleArchiveRoot(c.root);
    EXPECT_EQ(SearchFor(c.module), c.expected);
  }
}

// Finding and reading a module, whichever of its candidates holds it, takes
// the asset-system lock once.
TEST_F(AssetModuleTest, OneLockRoundTripPerModule) {
  SetModuleArchiveRoot("game");
  for (const char* module : {"ui.widgets", "tools", "hud"}) {
    SCOPED_TRACE(module);
    // The counter keeps running, so only the difference counts. Looking a module up and reading it
    // under separate locks would give 2 or more.
    const std::uint64_t before = RegistryTestHelper::LockCount();
    EXPECT_EQ(lua_.Eval(std::string("return type(package.searchers[2]('") + module + "'))"), "function");
    EXPECT_EQ(RegistryTestHelper::LockCount() - before, 1u);
  }
}

// The hint for a module the assets hold under a name no look-up reaches is
// the last line of require's message, worked out only once every searcher
// failed: a module a file searcher loads costs the asset search and no scan.
TEST_F(AssetModuleTest, TheHintComesOnlyWhenEverySearcherFailed) {
  const std::string zip = dir_.WriteFile(
      "stored.zip", testing::MakeZipBytes({{"hinted\\mod.lua", "return 'unreachable'", false},
                                           {"other\\mod.lua", "return 'unreachable'", false}}));
  ASSERT_TRUE(MountArchive(zip.c_str()));
  dir_.WriteFile("disk/hinted/mod.lua", "return 'on disk'");
  const std::uint64_t before = RegistryTestHelper::LockCount();
  EXPECT_EQ(lua_.Eval("return require('hinted.mod')"), "on disk");
  EXPECT_EQ(RegistryTestHelper::LockCount() - before, 1u) << "a hint was worked out";
  const std::string missing = lua_.Eval("return select(2, pcall(require, 'none.mod'))");
  EXPECT_EQ(missing.find("(the archive"), std::string::npos) << missing;
  const std::string hinted = lua_.Eval("return select(2, pcall(require, 'other.mod'))");
  UnmountArchive(zip.c_str());
  const std::string hint =
      "\n\tno asset module 'other.mod' (the archive stores it as 'other\\mod.lua', which cannot be found; repack it "
      "with zr-pack)";
  EXPECT_TRUE(hinted.ends_with(hint)) << hinted;
  EXPECT_NE(hinted.find("\n\tno asset module 'other.mod'\n\tno file '"), std::string::npos) << hinted;
}

// The root changes after the searcher was installed and used in the same state, so a value
// remembered from either moment would fail here.
TEST_F(AssetModuleTest, ArchiveRootIsReadOnEveryCall) {
  EXPECT_EQ(SearchFor("hud"), "message no asset module 'hud'");
  SetModuleArchiveRoot("game");
  EXPECT_EQ(SearchFor("hud"), "loader game/hud.lua @game/hud.lua");
}

TEST_F(AssetModuleTest, RequireUsesAssetsBeforeFilesAndFallsBackToThem) {
  EXPECT_EQ(lua_.Eval("return select(2, require('ui.widgets'))"), "ui/widgets.lua");  // the loader data
  // Both copies exist; the asset one wins because its searcher stands before Lua's file searcher.
  EXPECT_EQ(lua_.Eval("return require('shadow')"), "from assets");
  EXPECT_EQ(lua_.Eval("return require('onlydisk')"), "disk only");

  const std::string missing = lua_.Eval("return select(2, pcall(require, 'ui.none'))");
  // The asset searcher's text must come directly before the file searcher's, which shows both the
  // order and that a miss lets require go on.
  EXPECT_NE(missing.find("\n\tno asset module 'ui.none'\n\tno file '"), std::string::npos) << missing;
  // A module that does not compile raises at once: a copy on disk never loads instead.
  dir_.WriteFile("disk/broken.lua", "return 'stray copy'");
  EXPECT_EQ(lua_.Eval("return select(2, pcall(require, 'broken'))"),
            "error loading module 'broken' from asset 'broken.lua':\n\tbroken.lua:1: unexpected symbol near '+'");
}

TEST_F(AssetModuleTest, ChunksStartAsTheyWouldFromDisk) {
  Write("shebang.lua", "#!/usr/bin/env lua\r\nerror('on line two')");
  Write("marked.lua", "\xEF\xBB\xBFreturn 'marked'");
  EXPECT_EQ(lua_.Eval("return select(2, pcall(require, 'shebang'))"), "shebang.lua:2: on line two");
  EXPECT_EQ(lua_.Eval("return require('marked')"), "marked");

  std::string dumped = lua_.Eval("return string.dump(function() return 'precompiled' end)");
  Write("dumped.lua", dumped);
  // Here the line end must go as well: Lua recognises a precompiled chunk by its very first byte.
  Write("dumped_after_comment.lua", "#!/usr/bin/env lua\n" + dumped);
  EXPECT_EQ(lua_.Eval("return require('dumped')"), "precompiled");
  EXPECT_EQ(lua_.Eval("return require('dumped_after_comment')"), "precompiled");
}

// A module is compiled from the bytes its read left in the thread's buffer.
// Finalisers that read another asset on this thread while it is compiled
// (here a module of the same size, which would land in the same buffer) must
// not change those bytes, and the compile leaves the collector as it was.
TEST_F(AssetModuleTest, FinalisersReadingAssetsDuringACompileLeaveTheModulesBytesAlone) {
  std::string module = "local t = {}\n";
  for (int i = 0; i < 1500; ++i) module += "t.field_" + std::to_string(i) + " = 'value " + std::to_string(i) + "'\n";
  module += "return t.field_1499";
  Write("long.lua", module);
  Write("junk.lua", std::string(module.size(), '@'));
  // A collection cycle runs every few allocations, and each runs a finaliser
  // that reads; a bounded number of reads keeps the test quick under wine.
  const std::string finalisers =
      "collectgarbage('incremental', 10, 1000) "
      "local reads = 0 "
      "local function plant() setmetatable({}, {__gc = function() "
      "  if reads < 150 then reads = reads + 1 pcall(package.searchers[2], 'junk') plant() end end}) end "
      "for i = 1, 4 do plant() end ";
  EXPECT_EQ(lua_.Eval(finalisers + "return package.searchers[2]('long')()"), "value 1499");
  EXPECT_EQ(lua_.Eval("collectgarbage('stop') package.searchers[2]('long') return collectgarbage('isrunning')"),
            "false");
  EXPECT_EQ(lua_.Eval("collectgarbage('restart') package.searchers[2]('long') return collectgarbage('isrunning')"),
            "true");
}

TEST(ChunkBodyTest, SkipsTheMarkAndACommentLine) {
  const std::string dumped = "\x1bLua\x54";
  struct Case {
    std::string bytes;
    std::string body;
  };
  // A text chunk keeps the '\n' after a dropped comment, though not the '\r' before it; a
  // precompiled chunk loses both. A '#' counts only as the first byte after an optional mark, so "
  // #not first" stays whole.
  const Case cases[] = {
      {"", ""},
      {"print(1)", "print(1)"},
      {"\xEF\xBB\xBFprint(1)", "print(1)"},
      {"#!/usr/bin/lua\nprint(1)", "\nprint(1)"},
      {"\xEF\xBB\xBF# comment\r\nprint(1)", "\nprint(1)"},
      {"# only a comment", ""},
      {" #not first", " #not first"},
      {"\xEF\xBBprint(1)", "\xEF\xBBprint(1)"},  // not a whole mark
      {dumped, dumped},
      {"\xEF\xBB\xBF" + dumped, dumped},
      {"#!/usr/bin/lua\n" + dumped, dumped},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(ChunkBody(c.bytes), c.body);
  }
}

TEST(AssetModuleReadFailureTest, UnreadableModuleRaisesWithTheReason) {
  TempDir dir;
  const std::string archive = dir.WriteFile(
      "data.zip", DamageStoredEntry(testing::MakeZipBytes({{"bad.lua", "return 'intact'", false}}), 0));
  // Mounting succeeds despite the damage, which shows up only when the entry is read.
  ASSERT_TRUE(MountArchive(archive.c_str()));
  LuaState lua;
  InstallAssetModuleSearcher(lua.get());
  EXPECT_EQ(lua.Eval("return select(2, pcall(require, 'bad'))"),
            "error loading module 'bad' from asset 'bad.lua':\n\tCRC-32 check failed");
  UnmountArchive(archive.c_str());
}

TEST(AssetModuleSearcherTest, NonStringNameRaisesTheArgumentError) {
  LuaState lua;
  InstallAssetModuleSearcher(lua.get());
  const std::string message = lua.Eval("return select(2, pcall(package.searchers[2], {}))");
  // Only parts of the message are matched, because Lua also puts a function name into it.
  EXPECT_NE(message.find("bad argument #1"), std::string::npos) << message;
  EXPECT_NE(message.find("string expected, got table"), std::string::npos) << message;
}

// A require made while the asset system is busy on this thread (here from a
// resolver, which runs under the asset lock) meets the lock's deadlock error;
// the searcher turns it into a Lua error instead of letting it cross Lua.
TEST(AssetModuleSearcherTest, OwnExceptionBecomesALuaError) {
  LuaState lua;
  InstallAssetModuleSearcher(lua.get());
  std::string inner;
  // The lambda runs inside MountAssetsFolder below and holds `lua` and `inner` by reference, so it
  // must be cleared before they go out of scope.
  SetAssetsFolderResolver([&](const std::string&, AssetsFolderResolution&) {
    inner = lua.Eval("return select(2, pcall(require, 'ui.widgets'))");
    return false;
  });
  TempDir dir;
  const std::string absent = dir.Join("absent");
  EXPECT_TRUE(MountAssetsFolder(absent.c_str()));  // declined: mounted as a plain folder
  ClearAssetsFolderResolver();
  UnmountAssetsFolder(absent.c_str());
  // If the resolver never ran, `inner` is still empty and this check fails too.
  EXPECT_NE(inner.find("cannot search asset modules for 'ui.widgets': "), std::string::npos) << inner;
}

TEST(OpenStandardLibrariesTest, EnvironmentPathsAreIgnored) {
  std::vector<std::unique_ptr<testing::ScopedVariable>> decoys;
  for (const char* name : {"LUA_PATH", "LUA_PATH_5_4", "LUA_CPATH", "LUA_CPATH_5_4"}) {
    decoys.push_back(std::make_unique<testing::ScopedVariable>(name, "/decoy/?.lua;;"));
  }
  lua_State* plain = luaL_newstate();  // shows the variables are really there
  luaL_openlibs(plain);
  EXPECT_NE(PackageField(plain, "path").find("/decoy/"), std::string::npos);
  lua_close(plain);

  LuaState lua;
  EXPECT_EQ(PackageField(lua.get(), "path").find("/decoy/"), std::string::npos);
  EXPECT_EQ(PackageField(lua.get(), "cpath").find("/decoy/"), std::string::npos);
  EXPECT_EQ(lua.Eval("return debug.getregistry().LUA_NOENV"), "true");
}

}  // namespace
}  // namespace zr::launcher_app
