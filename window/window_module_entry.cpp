// The entry point of zr/window.so, which require("zr.window") finds through
// the launcher's own package.cpath entry. The Lua API comes from the launcher.
#include "window/window_module.h"
#include "window/window_platform.h"

extern "C" __attribute__((visibility("default"))) int luaopen_zr_window(lua_State* state) {
  zr::window::PinLayerModule();
  return zr::window::OpenWindowModule(state);
}
