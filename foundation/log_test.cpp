// Tests of the log entry points, its settings and the default sink's lines.
#include "foundation/log.h"

#include <gtest/gtest.h>

#include <atomic>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace zr {
namespace {

// Checks the log through two receivers: a hook that stores what it is given in a vector, and the
// default sink with standard output captured. The entry points are tested mostly through the
// first; the printed line, the level words, the mask and the details block through the second.
// Hook, mask and detail flag are process-wide, so the fixture puts them back after each test. The
// last test swaps two hooks while three threads log and counts the calls that arrive with the
// wrong user pointer.
struct Entry {
  std::string message;
  int level;
  std::string details;  // "<null>" when none was given
  void* user;
};

// `user` must point to a vector of Entry that is still alive. Nothing locks the vector, and the
// log runs hooks outside its mutex, so this hook suits tests that log from one thread.
void Record(const char* message, int level, const char* details, void* user) {
  static_cast<std::vector<Entry>*>(user)->push_back(
      {message, level, details != nullptr ? details : "<null>", user});
}

// Restores the process-wide settings whatever a test changed.
class LogTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // The tests' vectors are locals, already gone when this runs; dropping the hook here keeps a
    // later entry from reaching a dead one.
    SetLogHook(nullptr, nullptr);
    SetLogLevel(0xFFFFFFFFu);
    SetLogIsDetailed(false);
  }

  // What the default sink prints for one call, captured at the descriptor.
  static std::string DefaultLine(const char* message, int level, const char* details) {
    ::testing::internal::CaptureStdout();
    // Calling the sink directly bypasses whatever hook is installed, but the mask and the detail
    // flag still apply.
    DefaultLogHook(message, level, details, nullptr);
    return ::testing::internal::GetCapturedStdout();
  }
};

TEST_F(LogTest, DefaultSettings) {
  EXPECT_EQ(GetLogLevel(), 0xFFFFFFFFu);
  EXPECT_FALSE(GetLogIsDetailed());
}

TEST_F(LogTest, EntryPointsForwardLevelDetailsAndUserToTheHook) {
  std::vector<Entry> entries;
  SetLogHook(&Record, &entries);
  SetLogLevel(0);  // the mask belongs to the default sink only
  Log("m1");
  Warn("m2", "d2");
  Error("m3");
  Debug("m4", "d4");
  ASSERT_EQ(entries.size(), 4u);
  // Plain numbers instead of the enumerators, so that renumbering a level fails here.
  const int levels[] = {1, 2, 4, 8};
  const char* details[] = {"<null>", "d2", "<null>", "d4"};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(entries[i].message, "m" + std::to_string(i + 1));
    EXPECT_EQ(entries[i].level, levels[i]);
    EXPECT_EQ(entries[i].details, details[i]);
    EXPECT_EQ(entries[i].user, &entries);
  }
}

TEST_F(LogTest, NullHookRestoresTheDefaultSink) {
  std::vector<Entry> entries;
  SetLogHook(&Record, &entries);
  SetLogHook(nullptr, nullptr);
  ::testing::internal::CaptureStdout();
  Warn("back to default");
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_TRUE(entries.empty());
  EXPECT_NE(out.find(") WARNING: back to default\n"), std::string::npos) << out;
}

TEST_F(LogTest, DefaultLineIsTimeStampLevelWordAndMessage) {
  const std::string line = DefaultLine("Failed to open asset 'ui/logo.png' (file not found)", kLogWarning, nullptr);
  // The seconds have no fixed width, the other three groups are padded to three digits:
  // 12345678901 ns prints as (12:345:678:901). regex_match must cover the whole line, so extra
  // output fails too.
  const std::regex shape(R"(\(\d+:\d{3}:\d{3}:\d{3}\) WARNING: Failed to open asset 'ui/logo\.png' \(file not found\)\n)");
  EXPECT_TRUE(std::regex_match(line, shape)) << line;
}

TEST_F(LogTest, OneLevelWordWinsForCombinedLevels) {
  struct Case {
    int level;
    const char* word;
  };
  // The word is picked in the order error, warning, debug: 4 | 2 gives "ERROR: ", and a plain
  // message has no word.
  const Case cases[] = {
      {kLogMessage, ""},          {kLogWarning, "WARNING: "}, {kLogError, "ERROR: "},
      {kLogDebug, "DEBUG: "},     {kLogError | kLogWarning, "ERROR: "},
      {kLogWarning | kLogDebug, "WARNING: "}, {kLogDebug | kLogMessage, "DEBUG: "},
  };
  for (const Case& c : cases) {
    const std::string line = DefaultLine("m", c.level, nullptr);
    // The time stamp varies, so the comparison starts just after its closing ") ".
    const std::size_t close = line.find(") ");
    ASSERT_NE(close, std::string::npos) << line;
    EXPECT_EQ(line.substr(close + 2), std::string(c.word) + "m\n") << c.level;
  }
}

TEST_F(LogTest, MaskSilencesOnlyTheDefaultSink) {
  // Clears one bit, leaving 0xFFFFFFFD: level 2 now gives 0 and is dropped, while 2 | 4 still
  // shares bit 4.
  SetLogLevel(0xFFFFFFFFu & ~std::uint32_t{kLogWarning});
  EXPECT_EQ(DefaultLine("quiet", kLogWarning, nullptr), "");
  EXPECT_NE(DefaultLine("loud", kLogError, nullptr), "");
  // A level sharing any bit with the mask is printed.
  EXPECT_NE(DefaultLine("both", kLogWarning | kLogError, nullptr), "");

  std::vector<Entry> entries;
  SetLogHook(&Record, &entries);
  Warn("still delivered");
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].message, "still delivered");
}

TEST_F(LogTest, DetailsBlockOnlyWhenDetailedAndGiven) {
  EXPECT_EQ(DefaultLine("m", kLogWarning, "d").find("Details"), std::string::npos);
  SetLogIsDetailed(true);
  EXPECT_TRUE(GetLogIsDetailed());
  const std::string line = DefaultLine("m", kLogWarning, "d");
  const std::size_t close = line.find(") ");
  ASSERT_NE(close, std::string::npos) << line;
  EXPECT_EQ(line.substr(close + 2), "WARNING: m\n  Details:\nd\n");
  const std::string bare = DefaultLine("m", kLogWarning, nullptr);
  EXPECT_EQ(bare.substr(bare.find(") ") + 2), "WARNING: m\n");
}

// Each hook checks that it is called with its own user pointer: swapping
// the sink while other threads log must never pair one hook with the other's
// user.
TEST_F(LogTest, HookAndUserChangeTogetherWhileOthersLog) {
  // Atomic because several loggers can be inside the same hook at once.
  struct Side {
    std::atomic<int> calls{0};
    std::atomic<int> mismatches{0};
  };
  // Static, so the lambdas can use them without a capture; only a lambda without captures converts
  // to the plain function pointer LogHook.
  static Side first;
  static Side second;
  const auto check_first = [](const char*, int, const char*, void* user) {
    first.calls++;
    if (user != &first) first.mismatches++;
  };
  const auto check_second = [](const char*, int, const char*, void* user) {
    second.calls++;
    if (user != &second) second.mismatches++;
  };
  // Installed before the threads start, so that none of their entries is printed by the default
  // sink.
  SetLogHook(check_first, &first);
  std::atomic<bool> stop{false};
  std::vector<std::thread> loggers;
  for (int t = 0; t < 3; ++t) {
    loggers.emplace_back([&] {
      while (!stop.load()) Log("x");
    });
  }
  for (int i = 0; i < 2000; ++i) {
    if (i % 2 == 0) {
      SetLogHook(check_second, &second);
    } else {
      SetLogHook(check_first, &first);
    }
  }
  stop = true;
  // The threads read `stop` by reference, so they must end before it goes out of scope; joining
  // also makes the counts final.
  for (std::thread& logger : loggers) logger.join();
  EXPECT_EQ(first.mismatches.load(), 0);
  EXPECT_EQ(second.mismatches.load(), 0);
}

}  // namespace
}  // namespace zr
