// Where a launch failure goes besides its line on standard error: the
// system's dialog, for a player who has no terminal to read it in, and the
// save folder's errors.log, for the player to send to the author.
#pragma once

#include <cstddef>
#include <string>

namespace zr::launcher_app {

// What the launch has learned so far that decides where a failure goes. The
// run sequence sets it as it learns it, on the main thread; a failure before
// the configuration is read meets the defaults.
struct FailureAudience {
  bool shipped = false;        // the application came with the program (inside it or in its folder)
  bool dialog_allowed = true;  // the configuration's "runtime.failure_dialog"
  std::string save_folder;     // where errors.log goes; "" when the configuration names no save identity
};
void SetFailureAudience(const FailureAudience& audience);
const FailureAudience& CurrentFailureAudience();

// Called with the whole failure text ("launcher: <message>\n", a traceback
// included) once it is on standard error: appends it to errors.log in the
// save folder, then shows it in the system's dialog when standard error
// reaches no one and the configuration allows it, and returns once the
// dialog is closed. Never throws.
void ReportFailureBeyondStandardError(const std::string& text) noexcept;

// The most errors.log keeps: older entries are cut off the front.
constexpr std::size_t kErrorLogLimit = 256 * 1024;

// Appends to errors.log in `save_folder` the entry "<UTC time, ISO 8601>
// zr-launcher <version>\n", `text` and an empty line, keeping the file's last
// kErrorLogLimit bytes, by the save folder's whole-file replace (a crash
// leaves the old log or the new one). A failure to write is ignored: the
// failure itself is what must be reported.
void AppendToErrorLog(const std::string& save_folder, const std::string& text);

}  // namespace zr::launcher_app
