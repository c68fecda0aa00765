// The entry point of zr/window.so, which require("zr.window") finds through
// the launcher's own package.cpath entry. The Lua API comes from the launcher.
#include <dlfcn.h>

#include "window/window_module.h"

extern "C" __attribute__((visibility("default"))) int luaopen_zr_window(lua_State* state) {
  // Kept loaded when the Lua state closes and lets go of it: libX11 and the
  // libraries under it keep process-wide state (thread keys, the resource
  // database) that must not point into unloaded code.
  Dl_info self{};
  if (dladdr(reinterpret_cast<void*>(&luaopen_zr_window), &self) != 0 && self.dli_fname != nullptr) {
    dlopen(self.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
  }
  return zr::window::OpenWindowModule(state);
}
