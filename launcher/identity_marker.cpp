// The text by which zr-pack knows a zr-launcher executable, its version and
// its platform, read from the file's bytes. The "@(#)" prefix is the what(1)
// convention, so `what` and `strings | grep` show it too.
#include "zr/version.h"

#if defined(_WIN32)
#define ZR_LAUNCHER_PLATFORM "windows-x86_64"
#else
#define ZR_LAUNCHER_PLATFORM "linux-x86_64"
#endif

// Nothing refers to it: the link keeps it by name (see launcher/CMakeLists.txt).
extern "C" const char zr_launcher_identity[] = "@(#)zr-launcher " ZR_VERSION " " ZR_LAUNCHER_PLATFORM;
