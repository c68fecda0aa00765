// The process-wide log settings, the four entry points and the default sink.
#include "foundation/log.h"

#include <atomic>
#include <chrono>

#include "foundation/format.h"
#include "foundation/platform.h"

namespace zr {

namespace {

// Written only by the main thread, read by every thread that logs; atomics
// keep those reads well defined without a lock.
std::atomic<LogHook> g_log_hook{&DefaultLogHook};
std::atomic<void*> g_log_user{nullptr};
std::atomic<std::uint32_t> g_log_level{0xFFFFFFFFu};
std::atomic<bool> g_log_detailed{false};

void Forward(const std::string& message, int level, const char* details) {
  const LogHook hook = g_log_hook.load(std::memory_order_relaxed);
  hook(message.c_str(), level, details, g_log_user.load(std::memory_order_relaxed));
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
  g_log_user.store(user, std::memory_order_relaxed);
  g_log_hook.store(hook != nullptr ? hook : &DefaultLogHook, std::memory_order_relaxed);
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

WarningCapture::WarningCapture()
    : previous_hook_(g_log_hook.load(std::memory_order_relaxed)),
      previous_user_(g_log_user.load(std::memory_order_relaxed)) {
  SetLogHook(&WarningCapture::Hook, this);
}

WarningCapture::~WarningCapture() { SetLogHook(previous_hook_, previous_user_); }

std::string WarningCapture::Reason() const {
  const std::size_t colon = last_.rfind(": ");
  return colon == std::string::npos ? std::string() : last_.substr(colon + 2);
}

void WarningCapture::Hook(const char* message, int level, const char* details, void* user) {
  auto* self = static_cast<WarningCapture*>(user);
  if ((level & kLogWarning) != 0) self->last_ = message;
  self->previous_hook_(message, level, details, self->previous_user_);
}

}  // namespace zr
