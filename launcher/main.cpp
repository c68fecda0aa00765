// Process entry. The command line and the environment are not read: what the
// application sees comes from its launch configuration alone.
#include "foundation/platform.h"
#include "launcher/run.h"

#if defined(_WIN32) && !defined(ZR_CONSOLE_LAUNCHER)
#include <windows.h>

// The entry of a windowed program: it opens no console.
int WINAPI WinMain(HINSTANCE /*instance*/, HINSTANCE /*previous*/, LPSTR /*command_line*/, int /*show*/) {
  zr::platform::UseBinaryStandardStreams();
  return zr::launcher_app::RunLauncher();
}
#else
// Linux, and the Windows console twin, which writes to the console it runs in.
int main() {
  zr::platform::UseBinaryStandardStreams();
  zr::platform::UseUtf8ConsoleOutputUntilExit();
  return zr::launcher_app::RunLauncher();
}
#endif
