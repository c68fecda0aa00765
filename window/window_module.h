// The Lua module "zr.window": monitors, video modes and windows for the
// application and its engine. On Linux it is the C module zr/window.so beside
// the launcher; on Windows the launcher preloads it.
#pragma once

struct lua_State;

namespace zr::window {

// Registry fields the launcher sets before the script runs, read when the
// layer first initialises: a boolean, true when the configuration says
// "hidpi": false (absent: false), and the executable's file name without
// ".exe", the default window title (absent: "zr-launcher").
inline constexpr const char* kHiDPIDisabledField = "zr.window.hidpi_disabled";
inline constexpr const char* kProgramNameField = "zr.window.program_name";

// The module's opener (what require calls): the module table.
int OpenWindowModule(lua_State* state);

// Puts OpenWindowModule into package.preload["zr.window"].
void PreloadWindowModule(lua_State* state);

}  // namespace zr::window
