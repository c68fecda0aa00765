// The window layer's system part on X11: native handles and the module kept
// loaded; X11 has no process DPI awareness to switch.
#include "window/window_platform.h"

#include <GLFW/glfw3.h>
#include <dlfcn.h>

#include <cstdint>

// GLFW's X11 accessors, declared here as glfw3native.h declares them (a
// Window is an XID, an unsigned long); that header would drag in the Xrandr
// development headers for these two functions.
extern "C" {
unsigned long glfwGetX11Window(GLFWwindow* window);
void* glfwGetX11Display(void);
}

namespace zr::window {

void MakeProcessDpiUnaware() {}

void PinSystemLibraries() {}

void PinLayerModule() {
  Dl_info self{};
  if (dladdr(reinterpret_cast<void*>(&PinLayerModule), &self) != 0 && self.dli_fname != nullptr) {
    dlopen(self.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
  }
}

NativeHandles NativeHandlesOf(GLFWwindow* handle) {
  NativeHandles handles;
  // The XID's integer, carried in a pointer's bits.
  handles.window = reinterpret_cast<void*>(static_cast<std::uintptr_t>(glfwGetX11Window(handle)));
  handles.display = glfwGetX11Display();
  return handles;
}

}  // namespace zr::window
