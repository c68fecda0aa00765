// The launcher's failure line and its two process-wide settings.
#include "launcher/process_state.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "launcher/failure_report.h"

namespace zr::launcher_app {
namespace {

// Both written only by the run sequence on the main thread.
bool g_hidpi_disabled = false;
std::string g_module_archive_root;

}  // namespace

void PrintLauncherError(std::string_view message) {
  constexpr std::string_view kPrefix = "launcher: ";
  // One write, so the line cannot be split by other output. The line is put
  // together without allocating when it fits: the failure may be that memory
  // ran out.
  char line[4096];
  const std::size_t size = kPrefix.size() + message.size() + 1;
  if (size <= sizeof line) {
    std::memcpy(line, kPrefix.data(), kPrefix.size());
    std::memcpy(line + kPrefix.size(), message.data(), message.size());
    line[size - 1] = '\n';
    std::fwrite(line, 1, size, stderr);
  } else {
    try {
      const std::string whole = std::string(kPrefix).append(message).append("\n");
      std::fwrite(whole.data(), 1, whole.size(), stderr);
    } catch (const std::bad_alloc&) {
      std::fwrite(kPrefix.data(), 1, kPrefix.size(), stderr);
      std::fwrite(message.data(), 1, message.size(), stderr);
      std::fputc('\n', stderr);
    }
  }
  std::fflush(stderr);
  try {
    ReportFailureBeyondStandardError(std::string(kPrefix).append(message).append("\n"));
  } catch (const std::bad_alloc&) {
    // The line went to standard error; memory is gone.
  }
}

void SetHiDPIDisabled(bool disabled) { g_hidpi_disabled = disabled; }
bool IsHiDPIDisabled() { return g_hidpi_disabled; }

void SetModuleArchiveRoot(const std::string& root) { g_module_archive_root = root; }
const std::string& ModuleArchiveRoot() { return g_module_archive_root; }

}  // namespace zr::launcher_app
