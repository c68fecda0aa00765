// Lua's own libraries on Windows, mended where a launched application would
// otherwise meet the system's oddities.
#pragma once

struct lua_State;

namespace zr::launcher_app {

// On Windows: Lua's file searchers pass over a module whose file would have a
// reserved device name (require("aux") would open the AUX device and wait) with
// the message they give for a file that is not there, and os.tmpname names a
// new file in the user's temporary folder instead of the root of the current
// drive. Nothing elsewhere. Call right after luaL_openlibs.
void AdaptStandardLibraries(lua_State* state);

}  // namespace zr::launcher_app
