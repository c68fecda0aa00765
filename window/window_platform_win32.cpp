// The window layer's system part on Windows: the HWND, and the switch to
// DPI-unaware mode made before GLFW starts.
#include "window/window_platform.h"

#include <windows.h>

#define GLFW_EXPOSE_NATIVE_WIN32
#include <GLFW/glfw3.h>
#include <GLFW/glfw3native.h>

namespace zr::window {
namespace {

using SetContextFunction = BOOL(WINAPI*)(HANDLE);
using SetAwarenessFunction = HRESULT(WINAPI*)(int);
constexpr int kProcessDpiUnaware = 0;  // PROCESS_DPI_UNAWARE
const HANDLE kContextUnaware = reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-1));  // DPI_AWARENESS_CONTEXT_UNAWARE

// Looked up at run time: older Windows versions lack one or both.
template <typename Function>
Function Lookup(const wchar_t* library, const char* name) {
  HMODULE module = LoadLibraryW(library);
  if (module == nullptr) return nullptr;
  return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

}  // namespace

// The process's awareness can be set once; whoever sets it first wins, so
// GLFW's own switch to per-monitor awareness then fails and changes nothing.
void MakeProcessDpiUnaware() {
  if (auto set_context = Lookup<SetContextFunction>(L"user32.dll", "SetProcessDpiAwarenessContext")) {
    if (set_context(kContextUnaware)) return;
  }
  if (auto set_awareness = Lookup<SetAwarenessFunction>(L"shcore.dll", "SetProcessDpiAwareness")) {
    set_awareness(kProcessDpiUnaware);
  }
}

// GLFW loads an XInput DLL for joysticks and frees it at glfwTerminate;
// wine's xinput1_4 keeps a thread running in it, which then faults at exit.
void PinSystemLibraries() {
  const wchar_t* const kXInput[] = {L"xinput1_4.dll", L"xinput1_3.dll", L"xinput9_1_0.dll", L"xinput1_2.dll",
                                    L"xinput1_1.dll"};
  for (const wchar_t* name : kXInput) {
    HMODULE module = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_PIN, name, &module);
  }
}

void PinLayerModule() {}

std::size_t CountLoadedLibraries() { return 0; }
void PinLibrariesLoadedSince(std::size_t) {}

NativeHandles NativeHandlesOf(GLFWwindow* handle) {
  NativeHandles handles;
  handles.window = glfwGetWin32Window(handle);
  return handles;
}

}  // namespace zr::window
