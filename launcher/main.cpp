// Process entry. The command line and the environment are not read: what the
// application sees comes from its launch configuration alone.
#include "launcher/run.h"

int main() { return zr::launcher_app::RunLauncher(); }
