// zr.assets' functions for sources mounted while the application runs.
#pragma once

struct lua_State;

namespace zr::launcher_app {

// Sets mount, unmount, mounts and which in the table on top of the stack.
void AddMountFunctions(lua_State* state);

}  // namespace zr::launcher_app
