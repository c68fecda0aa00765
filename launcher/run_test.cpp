// The run sequence in this process: the switches it applies, and that every
// exit path leaves nothing mounted, no resolver and no archive root behind.
#include "launcher/run.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <lua.hpp>
#include <new>
#include <string>
#include <vector>

#include "assets/asset_read.h"
#include "assets/registry.h"
#include "foundation/path.h"
#include "foundation/platform.h"
#include "launcher/process_state.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip_writer.h"
#include "zr/version.h"

namespace {
// Set when memory has run out for the whole process, not only for Lua.
bool g_heap_exhausted = false;
}  // namespace

// The sanitizers keep operator new for themselves; there only Lua's memory runs out.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kHeapCanRunOut = false;
#else
constexpr bool kHeapCanRunOut = true;

void* operator new(std::size_t size) {
  if (g_heap_exhausted) throw std::bad_alloc();
  if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
  throw std::bad_alloc();
}
// Not inlined, so the compiler never pairs a new-expression with free().
[[gnu::noinline]] void operator delete(void* block) noexcept { std::free(block); }
[[gnu::noinline]] void operator delete(void* block, std::size_t) noexcept { std::free(block); }
#endif

namespace zr::launcher_app {
namespace {

using zr::testing::TempDir;

// Runs the launcher with `dir` as the working directory; returns the status
// and what it printed on standard error.
int RunIn(const TempDir& dir, std::string& printed) {
  const std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  ::testing::internal::CaptureStderr();
  const int status = RunLauncher();
  printed = ::testing::internal::GetCapturedStderr();
  std::filesystem::current_path(previous);
  return status;
}

TEST(RunLauncherTest, HiDPIFlagFollowsTheConfiguration) {
  struct Case {
    const char* config;
    bool disabled;
  };
  const Case cases[] = {
      {R"({"entry": "main.lua", "runtime": {"hidpi": false}})", true},
      {R"({"entry": "main.lua", "runtime": {"hidpi": true}})", false},
      {R"({"entry": "main.lua", "runtime": {}})", false},
      {R"({"entry": "main.lua"})", false},
      {R"({"entry": "missing.lua", "runtime": {"hidpi": false}})", true},  // set before the script
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.config);
    SetHiDPIDisabled(!c.disabled);
    TempDir dir;
    dir.WriteFile("data/bootstrap.json", c.config);
    dir.WriteFile("data/main.lua", "");
    std::string printed;
    RunIn(dir, printed);
    EXPECT_EQ(IsHiDPIDisabled(), c.disabled);
  }
  SetHiDPIDisabled(false);
}

TEST(RunLauncherTest, EveryExitPathLeavesNothingBehind) {
  struct Case {
    const char* name;
    const char* config;
    const char* script;
    int status;
    const char* printed_start;
  };
  const Case cases[] = {
      {"no configuration", nullptr, "", 1, "launcher: asset not found: "},
      {"bad configuration", R"({"entry": 5})", "", 1, "launcher: configuration must define"},
      {"missing script", R"({"entry": "nope.lua"})", "", 1, "launcher: entry script not found"},
      {"failing script", R"({"entry": "main.lua"})", "error('x')", 1, "launcher: "},
      {"script runs", R"({"entry": "main.lua", "assets": {"archive_root": "game"}})", "return 1", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::vector<testing::ZipEntrySpec> entries = {{"game/main.lua", c.script}, {"sub/x.lua", "return 1"}};
    if (c.config != nullptr) entries.push_back({"bootstrap.json", c.config});
    dir.WriteFile("data.zip", testing::MakeZipBytes(entries));
    std::string printed;
    EXPECT_EQ(RunIn(dir, printed), c.status);
    EXPECT_TRUE(printed.starts_with(c.printed_start)) << printed;

    EXPECT_FALSE(AssetExists("sub/x.lua"));  // the archive is unmounted
    EXPECT_EQ(ModuleArchiveRoot(), "");
    // With the resolver gone, a folder under the logical data folder is a
    // plain (absent) directory, not a view into the archive.
    const std::string folder = dir.Join("data/sub");
    ASSERT_TRUE(MountAssetsFolder(folder.c_str()));
    EXPECT_FALSE(AssetExists("x.lua"));
    UnmountAssetsFolder(folder.c_str());
  }
}

TEST(RunLauncherTest, EmptyWorkingDirectory) {
  TempDir dir;
  std::string printed;
  EXPECT_EQ(RunIn(dir, printed), 1);
  // This test program's own folder holds no data either.
  const std::string own_folder = NormalizePath(DirectoryPart(platform::ExecutablePath()));
  EXPECT_EQ(printed,
            "launcher: missing data source in current working directory: expected data/, data.zip, data.gsa, or "
            "data.nac (nor in the launcher's folder '" + own_folder + "')\n");
}

TEST(RunLauncherTest, ALaunchTellsItsVersion) {
  TempDir dir;
  dir.WriteFile("data/bootstrap.json", R"({"entry": "main.lua"})");
  dir.WriteFile("data/main.lua", "assert(LAUNCHER_VERSION == '" ZR_VERSION "', LAUNCHER_VERSION)");
  std::string printed;
  EXPECT_EQ(RunIn(dir, printed), 0) << printed;
}

TEST(RunLauncherTest, AnEmptyDataFolderNamesTheArchiveItHides) {
  TempDir dir;
  dir.MakeDir("data");
  dir.WriteFile("data.zip", testing::MakeZipBytes({{"bootstrap.json", R"({"entry": "main.lua"})"}}));
  std::string printed;
  EXPECT_EQ(RunIn(dir, printed), 1);
  EXPECT_EQ(printed,
            "launcher: asset not found: bootstrap.json or launcher.json; data.zip lies beside the data/ folder, "
            "which is used first: remove or rename data/\n");
}

TEST(PrintLauncherErrorTest, OneLineWithTheMessageBytes) {
  ::testing::internal::CaptureStderr();
  PrintLauncherError(std::string("a\0b", 3));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), std::string("launcher: a\0b\n", 14));
}

// Lua's allocation with a budget: once `left` is spent every request fails,
// as it would when memory runs out.
struct Budget {
  std::size_t left;
};
void* BudgetedAlloc(void* user, void* block, std::size_t old_size, std::size_t new_size) {
  auto* budget = static_cast<Budget*>(user);
  if (block == nullptr) old_size = 0;
  if (new_size == 0) {
    budget->left += old_size;
    std::free(block);
    return nullptr;
  }
  if (new_size > old_size && new_size - old_size > budget->left) return nullptr;
  void* grown = std::realloc(block, new_size);
  if (grown != nullptr) budget->left = budget->left + old_size - new_size;
  return grown;
}

// Memory that runs out is the whole process's: once Lua's budget is spent,
// every C++ allocation fails too.
void* ExhaustingAlloc(void* user, void* block, std::size_t old_size, std::size_t new_size) {
  void* result = BudgetedAlloc(user, block, old_size, new_size);
  if (result == nullptr && new_size != 0) g_heap_exhausted = true;
  return result;
}

// A data folder holding main.lua, mounted while this lives, and its launch.
class FolderLaunch {
 public:
  FolderLaunch(const std::string& script, std::vector<std::string> args) {
    dir_.WriteFile("data/main.lua", script);
    mounted_.source = AssetsSource::Folder;
    mounted_.working_dir = dir_.path();
    mounted_.data_dir = dir_.Join("data");
    is_mounted_ = MountAssetsFolder(mounted_.data_dir.c_str());
    config_.entry = "main.lua";
    config_.args = std::move(args);
    root_ = dir_.path() + "/";
  }
  ~FolderLaunch() { UnmountAssetsFolder(mounted_.data_dir.c_str()); }
  FolderLaunch(const FolderLaunch&) = delete;
  FolderLaunch& operator=(const FolderLaunch&) = delete;

  bool is_mounted() const { return is_mounted_; }
  LaunchState launch() const { return {mounted_, config_, config_path_, root_, mounted_.data_dir}; }

 private:
  TempDir dir_;
  MountedAssets mounted_;
  LauncherConfig config_;
  const std::string config_path_ = "bootstrap.json";
  std::string root_;
  bool is_mounted_ = false;
};

struct BudgetedRun {
  bool created = false;  // the state could be made at all
  bool ran = false;
  bool threw = false;
  std::string printed;  // standard error
};

// SetUpAndRunScript in a state made with `alloc` and `limit` bytes of budget.
BudgetedRun RunOnBudget(lua_Alloc alloc, std::size_t limit, const LaunchState& launch) {
  BudgetedRun run;
  Budget budget{limit};
  lua_State* state = lua_newstate(alloc, &budget);
  g_heap_exhausted = false;
  if (state == nullptr) return run;
  run.created = true;
  ::testing::internal::CaptureStderr();
  try {
    run.ran = SetUpAndRunScript(state, launch);
  } catch (const std::bad_alloc&) {
    run.threw = true;
  }
  g_heap_exhausted = false;
  run.printed = ::testing::internal::GetCapturedStderr();
  lua_close(state);
  g_heap_exhausted = false;  // closing runs finalizers, which may find no memory
  return run;
}

std::vector<lua_Alloc> Allocators() {
  std::vector<lua_Alloc> allocs = {BudgetedAlloc};
  if (kHeapCanRunOut) allocs.push_back(ExhaustingAlloc);
  return allocs;
}

const char* Describe(lua_Alloc alloc) { return alloc == BudgetedAlloc ? "Lua's memory" : "all memory"; }

// Whatever step of the set-up runs out of memory, the run ends with one
// "launcher: " line and false, never with Lua's panic ending the process.
TEST(SetUpAndRunScriptTest, ASetUpStepThatFailsEndsInOneLine) {
  const FolderLaunch folder("ran = require('zr.assets') ~= nil", {"one", "two"});
  ASSERT_TRUE(folder.is_mounted());
  for (lua_Alloc alloc : Allocators()) {
    const char* what = Describe(alloc);
    int failures = 0;
    bool ran_once = false;
    for (std::size_t limit = 4096; limit <= 96 * 1024 && !ran_once; limit += 1024) {
      const BudgetedRun run = RunOnBudget(alloc, limit, folder.launch());
      if (!run.created) continue;
      EXPECT_FALSE(run.threw) << what << ", " << limit;
      if (run.ran) {
        EXPECT_EQ(run.printed, "") << what << ", " << limit;
        ran_once = true;
      } else {
        ++failures;
        EXPECT_TRUE(run.printed.starts_with("launcher: ")) << what << ", " << limit << ": " << run.printed;
        EXPECT_EQ(run.printed.find("launcher: ", 1), std::string::npos) << what << ", " << limit << ": " << run.printed;
      }
    }
    EXPECT_TRUE(ran_once) << what;
    EXPECT_GT(failures, 0) << what;
  }
}

// A script that grows a table until memory runs out ends with Lua's own
// message, also when no C++ allocation succeeds any more either.
TEST(SetUpAndRunScriptTest, AScriptThatRunsOutOfMemoryEndsWithLuasMessage) {
  const FolderLaunch folder("local t = {} for i = 1, 1e9 do t[#t + 1] = {i} end", {});
  ASSERT_TRUE(folder.is_mounted());
  for (lua_Alloc alloc : Allocators()) {
    SCOPED_TRACE(Describe(alloc));
    const BudgetedRun run = RunOnBudget(alloc, 512 * 1024, folder.launch());
    ASSERT_TRUE(run.created);
    EXPECT_FALSE(run.ran);
    EXPECT_FALSE(run.threw);
    EXPECT_EQ(run.printed, "launcher: not enough memory\n");
  }
}

}  // namespace
}  // namespace zr::launcher_app
