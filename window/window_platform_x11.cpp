// The window layer's system part on X11: native handles and the module kept
// loaded; X11 has no process DPI awareness to switch.
#include "window/window_platform.h"

#include <GLFW/glfw3.h>
#include <dlfcn.h>
#include <link.h>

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

std::size_t CountLoadedLibraries() {
  std::size_t count = 0;
  dl_iterate_phdr([](dl_phdr_info*, std::size_t, void* data) { return ++*static_cast<std::size_t*>(data), 0; }, &count);
  return count;
}

// dl_iterate_phdr walks the objects in load order, so the ones loaded since
// `count` come last.
void PinLibrariesLoadedSince(std::size_t count) {
  struct Walk {
    std::size_t index = 0;
    std::size_t first;
  } walk{0, count};
  dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void* data) {
        auto& w = *static_cast<Walk*>(data);
        if (w.index++ >= w.first && info->dlpi_name != nullptr && info->dlpi_name[0] != '\0') {
          dlopen(info->dlpi_name, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
        }
        return 0;
      },
      &walk);
}

NativeHandles NativeHandlesOf(GLFWwindow* handle) {
  NativeHandles handles;
  // The XID's integer, carried in a pointer's bits.
  handles.window = reinterpret_cast<void*>(static_cast<std::uintptr_t>(glfwGetX11Window(handle)));
  handles.display = glfwGetX11Display();
  return handles;
}

}  // namespace zr::window
