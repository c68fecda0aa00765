// The launcher's failure line and its two process-wide settings.
#include "launcher/process_state.h"

#include <cstdio>

#include "foundation/platform.h"

namespace zr::launcher_app {
namespace {

// Both written only by the run sequence on the main thread.
bool g_hidpi_disabled = false;
std::string g_module_archive_root;

}  // namespace

void PrintLauncherError(const std::string& message) {
  // One write, so the line cannot be split by other output.
  const std::string line = "launcher: " + message + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  // Started without a console, a windowed program's standard error reaches no one.
  if (platform::FailureNeedsDialog()) platform::ShowFailureDialog("zr-launcher", line);
}

void SetHiDPIDisabled(bool disabled) { g_hidpi_disabled = disabled; }
bool IsHiDPIDisabled() { return g_hidpi_disabled; }

void SetModuleArchiveRoot(const std::string& root) { g_module_archive_root = root; }
const std::string& ModuleArchiveRoot() { return g_module_archive_root; }

}  // namespace zr::launcher_app
