// The launcher's run sequence: from process entry to exit status.
#pragma once

#include <string>

namespace zr::launcher_app {

// Discovers and mounts the data, reads the configuration, runs the entry
// script and tears everything down. 0 when the script ran to completion.
int RunLauncher();

// "launcher: <message>\n" on standard error, flushed.
void PrintLauncherError(const std::string& message);

// The window layer's flag; set exactly when the configuration says "hidpi": false.
void SetHiDPIDisabled(bool disabled);
bool IsHiDPIDisabled();

// The archive root that the asset module searcher reads on every call; set
// while the entry script runs, empty otherwise.
void SetModuleArchiveRoot(const std::string& root);
const std::string& ModuleArchiveRoot();

}  // namespace zr::launcher_app
