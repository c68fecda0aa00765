// errors.log in the save folder: what an entry holds, that entries follow
// one another, and that the log stays bounded however often a game fails.
#include "launcher/failure_report.h"

#include <gtest/gtest.h>

#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "foundation/platform_test_hooks.h"
#include "launcher/process_state.h"
#include "tests/support/temp_dir.h"

namespace zr::launcher_app {
namespace {

const std::regex kEntryHead(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ zr-launcher [0-9A-Za-z.+-]+\n)");

// The entries of an errors.log, each without its head line: the text as
// given and the empty line that ends it.
std::vector<std::string> Entries(const std::string& log) {
  std::vector<std::string> entries;
  for (std::sregex_iterator it(log.begin(), log.end(), kEntryHead), end; it != end; ++it) {
    const std::size_t from = static_cast<std::size_t>(it->position() + it->length());
    auto next = std::next(it);
    const std::size_t to = next == end ? log.size() : static_cast<std::size_t>(next->position());
    entries.push_back(log.substr(from, to - from));
  }
  return entries;
}

TEST(ErrorLogTest, EachFailureIsOneEntryAfterTheLast) {
  testing::TempDir dir;
  const std::string folder = dir.Join("saves/stargame");  // made by the first write
  const std::string first = "launcher: main.lua:1: boom\nstack traceback:\n\t[C]: in ?\n";
  const std::string second = "launcher: no usable data source in current working directory: data.zip: caf\xE9\n";
  AppendToErrorLog(folder, first);
  AppendToErrorLog(folder, second);
  const std::string log = testing::ReadFileBytes(folder + "/errors.log");
  ASSERT_TRUE(std::regex_search(log, kEntryHead, std::regex_constants::match_continuous)) << log;
  EXPECT_EQ(Entries(log), (std::vector<std::string>{first + "\n", second + "\n"}));
}

TEST(ErrorLogTest, AFolderThatCannotBeWrittenIsIgnored) {
  testing::TempDir dir;
  const std::string file = dir.WriteFile("stargame", "a file where the folder would be");
  AppendToErrorLog(file, "launcher: boom\n");
  EXPECT_EQ(testing::ReadFileBytes(file), "a file where the folder would be");
}

// A game that fails on every start for years keeps a log the player can
// still send: the newest entries, never more than the limit. Each append is
// a flushed whole-file replace, which wine makes slow: there 1,500 failures
// (three times the limit) stand for the 10,000.
TEST(ErrorLogTest, StaysUnderItsLimitAfterTenThousandFailures) {
#if defined(_WIN32)
  constexpr int kFailures = 1500;
#else
  constexpr int kFailures = 10000;
#endif
  testing::TempDir dir;
  const std::string folder = dir.Join("stargame");
  const std::string traceback = "stack traceback:\n" + std::string(480, '.') + "\n\t[C]: in ?\n";
  std::string last;
  for (int i = 0; i < kFailures; ++i) {
    last = "launcher: main.lua:1: failure number " + std::to_string(i) + "\n" + traceback;
    AppendToErrorLog(folder, last);
  }
  const std::string log = testing::ReadFileBytes(folder + "/errors.log");
  EXPECT_LE(log.size(), kErrorLogLimit);
  EXPECT_GT(log.size(), kErrorLogLimit - 200);
  EXPECT_TRUE(log.ends_with(last + "\n"));
  EXPECT_EQ(Entries(log).back(), last + "\n");
}

#if defined(_WIN32)
// The windowed launcher started from a desktop has no standard error: the
// failure is shown in the box, unless the configuration turned it off.
TEST(FailureBoxTest, ShownUnlessTheConfigurationSaysNo) {
  for (const bool allowed : {true, false}) {
    SCOPED_TRACE(allowed ? "failure_dialog true" : "failure_dialog false");
    std::vector<std::string> shown;
    platform::WindowsStandIns stand_ins;
    stand_ins.windowed = true;
    stand_ins.standard_error = false;
    stand_ins.message_box = [&shown](const std::string&, const std::string& text) { shown.push_back(text); };
    platform::SetWindowsStandIns(stand_ins);
    FailureAudience audience;
    audience.dialog_allowed = allowed;
    SetFailureAudience(audience);
    PrintLauncherError("failed to read entry script: caf\xE9.lua: boom");
    SetFailureAudience(FailureAudience{});
    platform::SetWindowsStandIns({});
    const std::string line = "launcher: failed to read entry script: caf\xEF\xBF\xBD.lua: boom\n";
    EXPECT_EQ(shown, allowed ? std::vector<std::string>{line} : std::vector<std::string>{});
  }
}
#endif

}  // namespace
}  // namespace zr::launcher_app
