// Precompiled Lua chunks that are cut short or carry a damaged header, as the
// entry script and as a required module. The real launcher runs each one in
// a child process: every case must end in a Lua error on standard error and
// exit status 1, never in a signal.
#include <gtest/gtest.h>

#include <lua.hpp>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip_writer.h"

namespace zr {
namespace {

using testing::MakeZipBytes;
using testing::ReadFileBytes;
using testing::TempDir;
using testing::ZipEntrySpec;

// Signature, version, format, LUAC_DATA, three type sizes, LUAC_INT, LUAC_NUM.
constexpr std::size_t kHeaderSize = 4 + 1 + 1 + 6 + 3 + 8 + 8;

// A chunk with constants of each kind, a nested function and an upvalue.
std::string DumpChunk() {
  lua_State* state = luaL_newstate();
  luaL_openlibs(state);
  const char* script =
      "local source = \"local t = {1, 2.5, 'three', true} "
      "local function twice(x) return x * 2 end "
      "return twice(#t)\" "
      "return string.dump(load(source), true)";
  std::string chunk;
  if (luaL_dostring(state, script) == LUA_OK) {
    std::size_t size = 0;
    const char* bytes = lua_tolstring(state, -1, &size);
    chunk.assign(bytes, size);
  }
  lua_close(state);
  return chunk;
}

struct Outcome {
  testing::ChildOutcome child;
  bool exited = false;
  int status = -1;  // exit status, or the signal when !exited
  std::string error_output;
};

// Runs the launcher in `folder`; its standard error goes to the file `errors`.
Outcome RunLauncherIn(const std::string& folder, const std::string& errors) {
  Outcome outcome;
  outcome.child = testing::RunChild(ZR_LAUNCHER_PATH, {}, folder, "", errors);
  outcome.exited = outcome.child.exited;
  outcome.status = outcome.child.status;
  outcome.error_output = ReadFileBytes(errors);
  return outcome;
}

// A launcher that never started says nothing about the chunk: reported as
// such, never as the chunk's result.
void ExpectLuaFailure(const Outcome& outcome, const std::string& label) {
  ASSERT_TRUE(outcome.child.started) << label << ": the launcher " << outcome.child.Describe();
  EXPECT_TRUE(outcome.exited) << label << ": " << outcome.child.Describe() << "\n" << outcome.error_output;
  EXPECT_EQ(outcome.status, 1) << label << "\n" << outcome.error_output;
  EXPECT_EQ(outcome.error_output.rfind("launcher: ", 0), 0u) << label << "\n" << outcome.error_output;
}

// A child that never starts is tried again, then reported as not started,
// never as an exit status the tests would read as the launcher's answer.
TEST(ChildProcessTest, AProgramThatDoesNotStartIsToldApartFromItsResult) {
  TempDir dir;
  const testing::ChildOutcome missing = testing::RunChild(dir.Join("no-such-program"), {}, dir.path(), "", "");
  EXPECT_FALSE(missing.started);
  EXPECT_NE(missing.failure.find("did not start"), std::string::npos) << missing.failure;
  EXPECT_NE(missing.failure.find("; tried again: did not start"), std::string::npos) << missing.failure;
  const testing::ChildOutcome ran = testing::RunChild(ZR_LAUNCHER_PATH, {}, dir.path(), "", "");
  EXPECT_TRUE(ran.started) << ran.Describe();
  EXPECT_TRUE(ran.exited) << ran.Describe();
  EXPECT_EQ(ran.status, 1) << "no data in an empty folder";
}

class DamagedChunkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    chunk_ = DumpChunk();
    ASSERT_GT(chunk_.size(), kHeaderSize);
    ASSERT_EQ(chunk_.compare(0, 4, "\x1bLua"), 0);
  }

  // The chunk as the entry script of a data folder.
  Outcome RunAsEntry(const std::string& bytes) {
    TempDir app;
    app.WriteFile("data/bootstrap.json", R"({"entry":"main.lua"})");
    app.WriteFile("data/main.lua", bytes);
    return RunLauncherIn(app.path(), app.Join("stderr.txt"));
  }

  // The chunk as a module in data.zip, required by a text entry script. No
  // data folder exists, so only the asset searcher can find the module.
  Outcome RunAsModule(const std::string& bytes) {
    TempDir app;
    std::vector<ZipEntrySpec> entries(3);
    entries[0].name = "bootstrap.json";
    entries[0].data = R"({"entry":"main.lua"})";
    entries[1].name = "main.lua";
    entries[1].data = "return require('damaged')";
    entries[2].name = "damaged.lua";
    entries[2].data = bytes;
    app.WriteFile("app/data.zip", MakeZipBytes(entries));
    return RunLauncherIn(app.Join("app"), app.Join("stderr.txt"));
  }

  std::string chunk_;
};

TEST_F(DamagedChunkTest, IntactChunkRunsBothWays) {
  for (const Outcome& outcome : {RunAsEntry(chunk_), RunAsModule(chunk_)}) {
    ASSERT_TRUE(outcome.child.started) << outcome.child.Describe();
    EXPECT_TRUE(outcome.exited);
    EXPECT_EQ(outcome.status, 0) << outcome.error_output;
  }
}

TEST_F(DamagedChunkTest, EveryTruncationIsALuaError) {
  // Length 0 is an empty text chunk, which is valid.
  for (std::size_t keep = 1; keep < chunk_.size(); ++keep) {
    ExpectLuaFailure(RunAsEntry(chunk_.substr(0, keep)), "entry cut to " + std::to_string(keep));
  }
  for (std::size_t keep : {std::size_t{1}, std::size_t{4}, kHeaderSize - 1, kHeaderSize, kHeaderSize + 1,
                           chunk_.size() / 2, chunk_.size() - 1}) {
    ExpectLuaFailure(RunAsModule(chunk_.substr(0, keep)), "module cut to " + std::to_string(keep));
  }
}

TEST_F(DamagedChunkTest, EveryPatchedHeaderByteIsALuaError) {
  for (std::size_t at = 0; at < kHeaderSize; ++at) {
    std::string patched = chunk_;
    patched[at] = static_cast<char>(patched[at] ^ 0x5A);
    ExpectLuaFailure(RunAsEntry(patched), "entry with header byte " + std::to_string(at) + " patched");
    ExpectLuaFailure(RunAsModule(patched), "module with header byte " + std::to_string(at) + " patched");
  }
}

}  // namespace
}  // namespace zr
