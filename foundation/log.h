// The log: four levels handed to a process-wide sink; the default sink prints
// one time-stamped line per entry on standard output.
#pragma once

#include <cstdint>
#include <string>

namespace zr {

enum LogLevel : std::uint32_t {
  kLogMessage = 1,
  kLogWarning = 2,
  kLogError = 4,
  kLogDebug = 8,
};

// message is never null; details may be.
using LogHook = void (*)(const char* message, int level, const char* details, void* user);

// Each forwards (message, level, details, user pointer) to the current sink.
// The level mask is applied only by DefaultLogHook.
void Log(const std::string& message, const char* details = nullptr);
void Warn(const std::string& message, const char* details = nullptr);
void Error(const std::string& message, const char* details = nullptr);
void Debug(const std::string& message, const char* details = nullptr);

// A null hook restores DefaultLogHook.
void SetLogHook(LogHook hook, void* user);
void SetLogLevel(std::uint32_t mask);
std::uint32_t GetLogLevel();
void SetLogIsDetailed(bool detailed);
bool GetLogIsDetailed();

// "(s:mmm:uuu:nnn) WARNING: message\n" with one write on standard output.
void DefaultLogHook(const char* message, int level, const char* details, void* user);

// While alive, keeps the last warning logged and still hands every entry to
// the sink that was current when it was made, which it restores at the end.
// For a caller that must say why an operation failed when the operation
// itself only logs. Scopes nest; not for use while other threads log.
class WarningCapture final {
 public:
  WarningCapture();
  ~WarningCapture();
  WarningCapture(const WarningCapture&) = delete;
  WarningCapture& operator=(const WarningCapture&) = delete;

  // What the last warning says after its last ": " (the lower layer's
  // reason); "" when none was logged or it names no reason.
  std::string Reason() const;

 private:
  static void Hook(const char* message, int level, const char* details, void* user);

  LogHook previous_hook_;
  void* previous_user_;
  std::string last_;
};

}  // namespace zr
