// Why require found no native module that the application does hold: the
// system loads a shared library only from a file on disk, never from inside
// an archive or a fused executable.
#pragma once

#include <string>

namespace zr::launcher_app {

// For a module no searcher found: "no native module in an archive:
// 'ui/fast.so' lies inside '<archive>'; ship it beside the launcher" when the
// mounted assets hold the module's shared library ("ui/fast.dll" on
// Windows) under the archive root, with the data folder's path in place of
// the archive for a data/ folder; "" otherwise. May throw std::bad_alloc and
// the asset lock's error.
std::string NativeModuleHint(const char* name);

}  // namespace zr::launcher_app
