// The launcher's run sequence: from process entry to exit status.
#pragma once

namespace zr::launcher_app {

// Discovers and mounts the data, reads the configuration, runs the entry
// script and tears everything down. 0 when the script ran to completion.
int RunLauncher();

}  // namespace zr::launcher_app
