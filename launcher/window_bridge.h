// What the launcher hands the window layer before the script runs.
#pragma once

#include <string>

struct lua_State;

namespace zr::launcher_app {

// Puts the HiDPI flag and ProgramName(ExecutablePath()) into the Lua registry,
// where zr.window reads them; on Windows, where the layer is part of the
// launcher, also preloads zr.window. On Linux the module stays a separate
// file that only require loads.
void PrepareWindowLayer(lua_State* state);

// The executable's file name without a final ".exe" (any letter case);
// "zr-launcher" when the path is empty.
std::string ProgramName(const std::string& executable_path);

}  // namespace zr::launcher_app
