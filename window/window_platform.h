// What the window layer needs from the system beside GLFW: one file per
// platform implements it (window_platform_x11.cpp, window_platform_win32.cpp).
#pragma once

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

// The handles an engine creates its swap chain or surface from.
NativeHandles NativeHandlesOf(GLFWwindow* handle);

}  // namespace zr::window
