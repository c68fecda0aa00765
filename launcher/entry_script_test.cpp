// Running the entry script: where it comes from, what it receives, and the
// one line every failure leaves on standard error.
#include "launcher/entry_script.h"

#include <gtest/gtest.h>

#include <lua.hpp>
#include <string>
#include <vector>

#include "assets/registry.h"
#include "launcher/lua_host.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip_writer.h"

namespace zr::launcher_app {
namespace {

using zr::testing::TempDir;

// Spoils the first content byte of entry `index` while leaving every header, and so the recorded
// checksum, as it was. The entry must not be empty, or the byte changed would belong to whatever
// follows it; an index past the last entry throws from at().
std::string DamageStoredEntry(std::string bytes, std::size_t index) {
  const std::uint64_t header = testing::ReadZipLayout(bytes).local_header_offsets.at(index);
  // A local header has 30 fixed bytes, then the name and an extra field whose lengths sit at
  // offsets 26 and 28. For "main.lua" with no extra field the data starts at header + 38.
  const std::uint64_t data = header + 30 + testing::GetU16(bytes, header + 26) + testing::GetU16(bytes, header + 28);
  // XOR with a nonzero value always changes the byte: the 'r' of "return" (0x72) becomes '('
  // (0x28).
  bytes[data] = static_cast<char>(bytes[data] ^ 0x5A);
  return bytes;
}

// The values on the stack from `from` to the top, as text joined by '|'.
std::string StackText(lua_State* state, int from) {
  std::string text;
  for (int i = from; i <= lua_gettop(state); ++i) {
    if (i > from) text += '|';
    size_t size = 0;
    const char* value = luaL_tolstring(state, i, &size);
    // Copied by size before the pop, since the pointer is only good while the converted string is
    // on the stack. An empty string still leaves its separators, as in "one||three".
    text.append(value, size);
    // luaL_tolstring pushed a string; unless it is popped, the top grows on each pass and the loop
    // never ends.
    lua_settop(state, -2);
  }
  return text;
}

// Gives each test its own Lua state and folder. Mounting does not go through the Lua state, so the
// destructor undoes it by path, using whichever field of mounted_ the helper filled.
class EntryScriptTest : public ::testing::Test {
 protected:
  EntryScriptTest() : state_(luaL_newstate()) { OpenStandardLibraries(state_); }
  ~EntryScriptTest() override {
    lua_close(state_);
    if (!mounted_.data_dir.empty()) UnmountAssetsFolder(mounted_.data_dir.c_str());
    if (!mounted_.data_package.empty()) UnmountArchive(mounted_.data_package.c_str());
  }

  void MountFolder(const std::vector<std::pair<std::string, std::string>>& files) {
    const std::string data = dir_.MakeDir("data");
    for (const auto& [name, text] : files) dir_.WriteFile("data/" + name, text);
    // A failed ASSERT leaves only this helper. mounted_ is then still unset, so the destructor
    // does not unmount what was never mounted.
    ASSERT_TRUE(MountAssetsFolder(data.c_str()));
    mounted_ = {AssetsSource::Folder, dir_.path(), data, ""};
  }
  void MountZip(const std::string& bytes) {
    const std::string archive = dir_.WriteFile("data.zip", bytes);
    ASSERT_TRUE(MountArchive(archive.c_str()));
    mounted_ = {AssetsSource::Zip, dir_.path(), "", archive};
  }

  // RunEntryScript with what it printed on standard error.
  bool Run(const LauncherConfig& config, std::string& printed) {
    ::testing::internal::CaptureStderr();
    // The result is kept rather than asserted here, so the capture is ended whether the script ran
    // or failed.
    const bool ran = RunEntryScript(state_, mounted_, config);
    printed = ::testing::internal::GetCapturedStderr();
    return ran;
  }

  LauncherConfig Entry(const std::string& entry, std::vector<std::string> args = {}) {
    LauncherConfig config;
    config.entry = entry;
    config.args = std::move(args);
    return config;
  }

  TempDir dir_;
  MountedAssets mounted_;
  lua_State* state_;
};

TEST_F(EntryScriptTest, FolderEntryIsNamedByItsFilePath) {
  MountFolder({{"main.lua", "return arg[0], debug.getinfo(1, 'S').source, #arg, select('#', ...), ..."}});
  std::string printed;
  ASSERT_TRUE(Run(Entry("main.lua", {"one", "", "three"}), printed));
  EXPECT_EQ(printed, "");
  const std::string path = dir_.Join("data/main.lua");
  // The script's results stay on the stack from index 1: arg[0], the chunk name with its '@', both
  // counts, then the varargs. The empty second argument is counted and passed on like the others.
  EXPECT_EQ(StackText(state_, 1), path + "|@" + path + "|3|3|one||three");
}

TEST_F(EntryScriptTest, ArchiveEntryUnderTheArchiveRoot) {
  MountZip(testing::MakeZipBytes({{"game/main.lua", "return arg[0], select('#', ...)"}}));
  LauncherConfig config = Entry("main.lua");
  config.archive_root = "game";
  std::string printed;
  ASSERT_TRUE(Run(config, printed));
  // With archive_root "game" the entry "main.lua" resolves to the stored name "game/main.lua",
  // shown after the archive's path and a colon.
  EXPECT_EQ(StackText(state_, 1), mounted_.data_package + ":game/main.lua|0");
}

TEST_F(EntryScriptTest, AbsoluteEntryIsReadFromDiskEvenWhenAnAssetMatches) {
  MountFolder({{"main.lua", "return 'from assets'"}});
  const std::string disk = dir_.WriteFile("elsewhere/main.lua", "return 'from disk', arg[0]");
  std::string printed;
  ASSERT_TRUE(Run(Entry(disk), printed));
  EXPECT_EQ(StackText(state_, 1), "from disk|" + disk);
}

TEST_F(EntryScriptTest, EmptyAndPreambledEntriesRun) {
  MountFolder({{"empty.lua", ""}, {"marked.lua", "\xEF\xBB\xBF#!/usr/bin/env lua\nreturn 'ran'"}});
  std::string printed;
  // An empty chunk returns nothing, so the stack is still empty and 'ran' from the next run lands
  // at index 1.
  EXPECT_TRUE(Run(Entry("empty.lua"), printed));
  ASSERT_TRUE(Run(Entry("marked.lua"), printed));
  EXPECT_EQ(StackText(state_, 1), "ran");
}

TEST_F(EntryScriptTest, EachFailurePrintsOneLine) {
  MountFolder({
      {"syntax.lua", "x = = 1"},
      {"runtime.lua", "local t = nil\nreturn t.field"},
      {"second.lua", "#!/usr/bin/env lua\nerror('on line two')"},
      {"table.lua", "error(setmetatable({}, {__tostring = function() return 'hidden' end}))"},
      {"nil.lua", "error(nil)"},
      {"number.lua", "error(42)"},
  });
  const std::string data = dir_.Join("data/");
  struct Case {
    const char* entry;
    std::string start;  // what the output begins with
    bool traceback;
  };
  const Case cases[] = {
      {"missing.lua", "launcher: entry script not found in mounted assets: missing.lua\n", false},
      {"syntax.lua", "launcher: " + data + "syntax.lua:1: unexpected symbol near '='\n", false},
      {"runtime.lua", "launcher: " + data + "runtime.lua:2: attempt to index a nil value (local 't')\n", true},
      {"second.lua", "launcher: " + data + "second.lua:2: on line two\n", true},
      {"table.lua", "launcher: (error object is a table value)\n", true},
      {"nil.lua", "launcher: (error object is a nil value)\n", true},
      {"number.lua", "launcher: 42\n", true},
      {"/nonexistent-zr/main.lua", "launcher: cannot open /nonexistent-zr/main.lua", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    std::string printed;
    EXPECT_FALSE(Run(Entry(c.entry), printed));
    EXPECT_TRUE(printed.starts_with(c.start)) << printed;
    EXPECT_EQ(printed.find("stack traceback:") != std::string::npos, c.traceback) << printed;
    // The search starts at 1 to pass over the prefix at position 0; another match would mean the
    // error was reported twice.
    EXPECT_EQ(printed.find("launcher: ", 1), std::string::npos) << printed;  // one report
    EXPECT_TRUE(printed.ends_with("\n"));
    // All cases share one state, so each failure must pop its error value.
    EXPECT_EQ(lua_gettop(state_), 0);
  }
}

TEST_F(EntryScriptTest, ErrorRaisedInsideTheSearcherIsAnOrdinaryFailure) {
  MountFolder({{"main.lua", "return package.searchers[2]({})"}});
  // The searcher wants a module name and gets a table. Its argument error is raised inside the
  // protected call of the chunk, so it comes back as a failed run with a traceback.
  std::string printed;
  EXPECT_FALSE(Run(Entry("main.lua"), printed));
  EXPECT_NE(printed.find("bad argument #1"), std::string::npos) << printed;
  EXPECT_NE(printed.find("stack traceback:"), std::string::npos) << printed;
}

TEST_F(EntryScriptTest, UnreadableEntryIsAFailureNotAnEmptyChunk) {
  MountZip(DamageStoredEntry(testing::MakeZipBytes({{"main.lua", "return 'intact'", false}}), 0));
  std::string printed;
  EXPECT_FALSE(Run(Entry("main.lua"), printed));
  // The entry is found but its read fails, which takes the kFailed branch; nothing is compiled.
  EXPECT_EQ(printed, "launcher: failed to read entry script: " + mounted_.data_package + ":main.lua: CRC-32 check failed\n");
}

TEST_F(EntryScriptTest, TooManyArgumentsFailInsteadOfEndingTheProcess) {
  MountFolder({{"main.lua", "return 'ran'"}});
  std::string printed;
  // The varargs need 1,000,003 free slots, more than Lua's default stack limit of 1,000,000, so
  // lua_checkstack refuses before the chunk is called.
  EXPECT_FALSE(Run(Entry("main.lua", std::vector<std::string>(1000000, "a")), printed));
  EXPECT_EQ(printed, "launcher: too many launcher arguments\n");
  EXPECT_EQ(lua_gettop(state_), 0);
}

TEST(SetArgTableTest, ReplacesTheGlobal) {
  lua_State* state = luaL_newstate();
  luaL_openlibs(state);
  luaL_dostring(state, "arg = 5");
  SetArgTable(state, "main.lua", {"a", "b"});
  luaL_dostring(state, "return arg[0], arg[1], arg[2], #arg, arg[3]");
  EXPECT_EQ(StackText(state, 1), "main.lua|a|b|2|nil");
  // luaL_dostring leaves its results on the stack; they are cleared so the next StackText from 1
  // sees only the new ones.
  lua_settop(state, 0);
  // A fresh table is built each time, so "a" and "b" do not linger and #arg, which does not count
  // index 0, is 0.
  SetArgTable(state, "other.lua", {});
  luaL_dostring(state, "return arg[0], #arg");
  EXPECT_EQ(StackText(state, 1), "other.lua|0");
  lua_close(state);
}

TEST(CallEntryChunkTest, ChunkGetsArgumentsAndKeepsItsResults) {
  lua_State* state = luaL_newstate();
  luaL_openlibs(state);
  lua_pushinteger(state, 7);  // a slot in use below the chunk stays untouched
  ASSERT_EQ(luaL_loadstring(state, "return select('#', ...), ..."), LUA_OK);
  EXPECT_TRUE(CallEntryChunk(state, "main.lua", {"x", "--assets-source=zip"}));
  // The handler is slipped in at index 2, under the chunk, and removed after the call, so the
  // results begin right above the 7.
  EXPECT_EQ(StackText(state, 1), "7|2|x|--assets-source=zip");
  lua_close(state);
}

}  // namespace
}  // namespace zr::launcher_app
