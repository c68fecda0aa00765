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

// A null hook restores DefaultLogHook. The hook and its user pointer change
// together: a thread that logs meanwhile calls either the old pair or the new
// one, never a mix. An entry already on its way may still reach the old pair
// after this returns.
void SetLogHook(LogHook hook, void* user);
void SetLogLevel(std::uint32_t mask);
std::uint32_t GetLogLevel();
void SetLogIsDetailed(bool detailed);
bool GetLogIsDetailed();

// "(s:mmm:uuu:nnn) WARNING: message\n" with one write on standard output.
void DefaultLogHook(const char* message, int level, const char* details, void* user);

}  // namespace zr
