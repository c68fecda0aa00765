// Process entry. The command line and the environment are not read: what the
// application sees comes from its launch configuration alone.
#include "foundation/platform.h"
#include "launcher/run.h"

#if defined(_WIN32)
#include <windows.h>

// The entry of a windowed program: it opens no console.
int WINAPI WinMain(HINSTANCE /*instance*/, HINSTANCE /*previous*/, LPSTR /*command_line*/, int /*show*/) {
  zr::platform::UseBinaryStandardStreams();
  return zr::launcher_app::RunLauncher();
}
#else
int main() { return zr::launcher_app::RunLauncher(); }
#endif
