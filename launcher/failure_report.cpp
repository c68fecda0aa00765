// The failure dialog's conditions and the save folder's errors.log.
#include "launcher/failure_report.h"

#include <chrono>
#include <cstdio>
#include <exception>

#include "foundation/platform.h"
#include "foundation/save_folder.h"
#include "zr/version.h"

namespace zr::launcher_app {
namespace {

FailureAudience g_audience;  // written only by the run sequence, on the main thread

// "2027-01-03T07:17:12Z": now, in UTC, to the second.
std::string UtcTimeNow() {
  using namespace std::chrono;
  const auto now = floor<seconds>(system_clock::now());
  const auto day = floor<days>(now);
  const year_month_day date{day};
  const hh_mm_ss time{now - day};
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                static_cast<int>(time.seconds().count()));
  return text;
}

}  // namespace

void SetFailureAudience(const FailureAudience& audience) { g_audience = audience; }
const FailureAudience& CurrentFailureAudience() { return g_audience; }

void AppendToErrorLog(const std::string& save_folder, const std::string& text) {
  const std::string entry = UtcTimeNow() + " zr-launcher " + ZR_VERSION + "\n" + text + "\n";
  std::string ignored;
  SaveFolder(save_folder).AppendKeepingLast("errors.log", entry, kErrorLogLimit, ignored);
}

void ReportFailureBeyondStandardError(const std::string& text) noexcept {
  try {
    // Before the dialog, which waits for the player: a log written after it
    // would be lost to a player who ends the process instead.
    if (!g_audience.save_folder.empty()) AppendToErrorLog(g_audience.save_folder, text);
  } catch (const std::exception&) {
    // Memory ran out: the line is on standard error, and the dialog may still show.
  }
  if (g_audience.dialog_allowed && platform::FailureNeedsDialog(g_audience.shipped)) platform::ShowFailureDialog(text);
}

}  // namespace zr::launcher_app
