// The launcher's side of the window layer: the registry fields it reads.
#include "launcher/window_bridge.h"

#include <lua.hpp>

#include "foundation/platform.h"
#include "launcher/process_state.h"
#include "window/window_module.h"

namespace zr::launcher_app {

std::string ProgramName(const std::string& executable_path) {
  std::string name = executable_path.substr(executable_path.find_last_of("/\\") + 1);
  constexpr std::string_view kSuffix = ".exe";
  if (name.size() > kSuffix.size()) {
    std::string tail = name.substr(name.size() - kSuffix.size());
    for (char& c : tail) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (tail == kSuffix) name.resize(name.size() - kSuffix.size());
  }
  return name.empty() ? std::string("zr-launcher") : name;
}

void PrepareWindowLayer(lua_State* state) {
  lua_pushboolean(state, IsHiDPIDisabled());
  lua_setfield(state, LUA_REGISTRYINDEX, window::kHiDPIDisabledField);
  const std::string name = ProgramName(platform::ExecutablePath());
  lua_pushlstring(state, name.data(), name.size());
  lua_setfield(state, LUA_REGISTRYINDEX, window::kProgramNameField);
#if defined(_WIN32)
  window::PreloadWindowModule(state);
#endif
}

}  // namespace zr::launcher_app
