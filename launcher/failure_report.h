// Where a launch failure goes besides its line on standard error: the
// system's dialog, for a player who has no terminal to read it in.
#pragma once

#include <string>

namespace zr::launcher_app {

// What the launch has learned so far that decides where a failure goes. The
// run sequence sets it as it learns it, on the main thread; a failure before
// the configuration is read meets the defaults.
struct FailureAudience {
  bool shipped = false;        // the application came with the program (inside it or in its folder)
  bool dialog_allowed = true;  // the configuration's "runtime.failure_dialog"
};
void SetFailureAudience(const FailureAudience& audience);
const FailureAudience& CurrentFailureAudience();

// Called with the whole failure text ("launcher: <message>\n", a traceback
// included) once it is on standard error: shows it in the system's dialog
// when standard error reaches no one and the configuration allows it, and
// returns once the dialog is closed. Never throws.
void ReportFailureBeyondStandardError(const std::string& text) noexcept;

}  // namespace zr::launcher_app
