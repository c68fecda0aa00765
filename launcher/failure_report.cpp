// The failure dialog's conditions.
#include "launcher/failure_report.h"

#include "foundation/platform.h"

namespace zr::launcher_app {
namespace {

FailureAudience g_audience;  // written only by the run sequence, on the main thread

}  // namespace

void SetFailureAudience(const FailureAudience& audience) { g_audience = audience; }
const FailureAudience& CurrentFailureAudience() { return g_audience; }

void ReportFailureBeyondStandardError(const std::string& text) noexcept {
  if (g_audience.dialog_allowed && platform::FailureNeedsDialog(g_audience.shipped)) platform::ShowFailureDialog(text);
}

}  // namespace zr::launcher_app
