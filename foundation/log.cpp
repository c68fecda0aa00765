// The process-wide log settings, the four entry points and the default sink.
#include "foundation/log.h"

#include <atomic>
#include <chrono>
#include <mutex>

#include "foundation/format.h"
#include "foundation/platform.h"

namespace zr {

namespace {

// The sink: a hook and the user pointer it is called with, read and written
// as one pair under the mutex. The hook itself runs outside it, so a hook may
// log or replace the sink.
struct LogSink {
  LogHook hook = &DefaultLogHook;
  void* user = nullptr;
};
std::mutex g_sink_mutex;
LogSink g_sink;

// Written only by the main thread, read by every thread that logs; atomics
// keep those reads well defined without a lock.
std::atomic<std::uint32_t> g_log_level{0xFFFFFFFFu};
std::atomic<bool> g_log_detailed{false};

void Forward(const std::string& message, int level, const char* details) {
  LogSink sink;
  {
    const std::lock_guard<std::mutex> lock(g_sink_mutex);
    sink = g_sink;
  }
  sink.hook(message.c_str(), level, details, sink.user);
}

const char* LevelWord(int level) {
  if ((level & kLogError) != 0) return "ERROR: ";
  if ((level & kLogWarning) != 0) return "WARNING: ";
  if ((level & kLogDebug) != 0) return "DEBUG: ";
  return "";
}

std::string TimeStamp() {
  const std::int64_t t = std::chrono::duration_cast<std::chrono::nanoseconds>(
                             std::chrono::steady_clock::now().time_since_epoch())
                             .count();
  return Format("%1:%2:%3:%4")
      .Arg(t / 1000000000)
      .Arg(static_cast<int>((t / 1000000) % 1000), 3, '0')
      .Arg(static_cast<int>((t / 1000) % 1000), 3, '0')
      .Arg(static_cast<int>(t % 1000), 3, '0')
      .text;
}

}  // namespace

void Log(const std::string& message, const char* details) { Forward(message, kLogMessage, details); }
void Warn(const std::string& message, const char* details) { Forward(message, kLogWarning, details); }
void Error(const std::string& message, const char* details) { Forward(message, kLogError, details); }
void Debug(const std::string& message, const char* details) { Forward(message, kLogDebug, details); }

void SetLogHook(LogHook hook, void* user) {
  const std::lock_guard<std::mutex> lock(g_sink_mutex);
  g_sink = LogSink{hook != nullptr ? hook : &DefaultLogHook, user};
}

void SetLogLevel(std::uint32_t mask) { g_log_level.store(mask, std::memory_order_relaxed); }
std::uint32_t GetLogLevel() { return g_log_level.load(std::memory_order_relaxed); }
void SetLogIsDetailed(bool detailed) { g_log_detailed.store(detailed, std::memory_order_relaxed); }
bool GetLogIsDetailed() { return g_log_detailed.load(std::memory_order_relaxed); }

void DefaultLogHook(const char* message, int level, const char* details, void* /*user*/) {
  if ((static_cast<std::uint32_t>(level) & GetLogLevel()) == 0) return;
  if (message == nullptr) message = "";
  // The whole line goes out in one write so that lines from several threads
  // never interleave.
  std::string line = "(" + TimeStamp() + ") ";
  line += LevelWord(level);
  line += message;
  if (details != nullptr && GetLogIsDetailed()) {
    line += "\n  Details:\n";
    line += details;
  }
  line += '\n';
  platform::WriteStandardOutput(line.data(), line.size());
}

}  // namespace zr
