// What the window layer needs from the system beside GLFW: one file per
// platform implements it (window_platform_x11.cpp, window_platform_win32.cpp).
#pragma once

#include <cstddef>

#include "window/window_layer.h"

struct GLFWwindow;

namespace zr::window {

// Before glfwInit, when scaling is disabled: makes the process DPI-unaware, so
// that GLFW cannot switch it to per-monitor awareness. Nothing to do on X11.
void MakeProcessDpiUnaware();

// After glfwInit: keeps what GLFW loaded for itself loaded for the rest of
// the process, where unloading it at glfwTerminate is unsafe. Nothing on X11.
void PinSystemLibraries();

// Keeps the shared object that holds the layer (zr/window.so) loaded until
// the process ends, even when the Lua state that loaded it closes: libX11 and
// the libraries under it keep process-wide state (thread keys, the resource
// database) that must not point into unloaded code. Nothing on Windows, where
// the layer is part of the launcher.
void PinLayerModule();

// Around the first OpenGL context: what the driver loaded for it stays loaded
// for the rest of the process. glfwTerminate closes the X11 connection, and
// the GLX library then unloads the driver while the driver's own allocations
// are held in its data. Nothing on Windows.
std::size_t CountLoadedLibraries();
void PinLibrariesLoadedSince(std::size_t count);

// The handles an engine creates its swap chain or surface from.
NativeHandles NativeHandlesOf(GLFWwindow* handle);

}  // namespace zr::window
