// The Lua module "zr.assets": the application reads, lists and loads its own
// assets by the names modules use, the same from a folder, a ZIP or a Legacy
// archive. `io`, `dofile` and `loadfile` keep their disk meaning.
#pragma once

struct lua_State;

namespace zr::launcher_app {

// Puts the module's opener into package.preload["zr.assets"].
void PreloadAssetsModule(lua_State* state);

// The module's opener (what require calls): the module table.
int OpenAssetsModule(lua_State* state);

}  // namespace zr::launcher_app
