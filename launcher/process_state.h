// What the launcher keeps process-wide: its one failure line on standard
// error, and two settings that only the run sequence writes, on the main
// thread, while no script code runs.
#pragma once

#include <string>
#include <string_view>

namespace zr::launcher_app {

// "launcher: <message>\n" on standard error in one write, flushed.
void PrintLauncherError(std::string_view message);

// The window layer's flag; set exactly when the configuration says "hidpi": false.
void SetHiDPIDisabled(bool disabled);
bool IsHiDPIDisabled();

// The archive root that the asset module searcher (and the assets module)
// read on every call; set while the entry script runs, empty otherwise.
void SetModuleArchiveRoot(const std::string& root);
const std::string& ModuleArchiveRoot();

}  // namespace zr::launcher_app
