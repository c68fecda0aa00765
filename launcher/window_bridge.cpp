// The launcher's side of the window layer: the registry fields it reads.
#include "launcher/window_bridge.h"

#include <lua.hpp>

#include "foundation/platform.h"
#include "launcher/process_state.h"
#include "window/window_module.h"

namespace zr::launcher_app {

// Falls back whenever no file name is left, so a path ending in a slash, such as "/opt/game/",
// also gives "zr-launcher".
std::string ProgramName(const std::string& executable_path) {
  const std::string name = platform::ProgramTitle(executable_path);
  return name.empty() ? std::string("zr-launcher") : name;
}

// Call it in protected mode, since these pushes can raise a memory error, and after the HiDPI
// switch is set, because the flag is copied once.
void PrepareWindowLayer(lua_State* state) {
  lua_pushboolean(state, IsHiDPIDisabled());
  lua_setfield(state, LUA_REGISTRYINDEX, window::kHiDPIDisabledField);
  const std::string name = ProgramName(platform::ExecutablePath());
  // Lua keeps its own copy of the bytes, so the field outlives `name`.
  lua_pushlstring(state, name.data(), name.size());
  lua_setfield(state, LUA_REGISTRYINDEX, window::kProgramNameField);
#if defined(_WIN32)
  window::PreloadWindowModule(state);
#endif
}

}  // namespace zr::launcher_app
