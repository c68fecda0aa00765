// A test-only Lua module that does to a zr.window window what a user or the
// system would: asks it to close, sends it input, wakes its event loop from
// another thread, reads its title, and on Windows reports the thread's DPI
// awareness. Built against the Lua API like any native module.
#include <lua.hpp>

#include <chrono>
#include <cstdint>
#include <thread>

#if defined(_WIN32)
#include <windows.h>
#define ZR_PROBE_EXPORT extern "C" __declspec(dllexport)
#else
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#define ZR_PROBE_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace {

#if defined(_WIN32)

HWND WindowArgument(lua_State* state) { return static_cast<HWND>(lua_touserdata(state, 1)); }

int RequestClose(lua_State* state) {
  lua_pushboolean(state, PostMessageW(WindowArgument(state), WM_CLOSE, 0, 0));
  return 1;
}

int Title(lua_State* state) {
  wchar_t text[256] = L"";
  GetWindowTextW(WindowArgument(state), text, 256);
  char utf8[1024] = "";
  WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8, sizeof utf8, nullptr, nullptr);
  lua_pushstring(state, utf8);
  return 1;
}

// Input as the system would deliver it: the A key down, its character,
// the right mouse button, a wheel step up and the cursor at (10, 20).
int DeliverInput(lua_State* state) {
  HWND window = WindowArgument(state);
  const LPARAM key_a = (0x1E << 16) | 1;  // scan code, repeat count
  BOOL sent = PostMessageW(window, WM_KEYDOWN, 'A', key_a);
  sent &= PostMessageW(window, WM_CHAR, 'A', key_a);
  sent &= PostMessageW(window, WM_RBUTTONDOWN, MK_RBUTTON, MAKELPARAM(10, 20));
  sent &= PostMessageW(window, WM_MOUSEWHEEL, MAKEWPARAM(0, WHEEL_DELTA), MAKELPARAM(10, 20));
  sent &= PostMessageW(window, WM_MOUSEMOVE, 0, MAKELPARAM(10, 20));
  lua_pushboolean(state, sent);
  return 1;
}

// flood_cursor(n, window): moves of the cursor to (i % 400, i / 400) for i
// from 1 to n, queued before the call returns.
int FloodCursor(lua_State* state) {
  const lua_Integer count = luaL_checkinteger(state, 1);
  lua_remove(state, 1);  /* the window's handles from 1 on */
  HWND window = WindowArgument(state);
  BOOL sent = TRUE;
  for (lua_Integer i = 1; i <= count; ++i) {
    sent &= PostMessageW(window, WM_MOUSEMOVE, 0, MAKELPARAM(i % 400, i / 400));
  }
  lua_pushboolean(state, sent);
  return 1;
}

// change_dpi(dpi, window): what Windows sends when the window moves to a
// monitor of another DPI.
int ChangeDpi(lua_State* state) {
  const WORD dpi = static_cast<WORD>(luaL_checkinteger(state, 1));
  lua_remove(state, 1);  /* the window's handles from 1 on */
  HWND window = WindowArgument(state);
  RECT rect{};
  GetWindowRect(window, &rect);
  SendMessageW(window, WM_DPICHANGED, MAKEWPARAM(dpi, dpi), reinterpret_cast<LPARAM>(&rect));
  lua_pushboolean(state, 1);
  return 1;
}

// What another thread of the program would post to wake the event loop.
void PostWake(void* window) { PostMessageW(static_cast<HWND>(window), WM_NULL, 0, 0); }

// The names of the awareness contexts Windows defines, compared as it asks;
// the per-monitor v2 context first, since a system that lacks it may report
// equality with the first per-monitor one.
int DpiAwareness(lua_State* state) {
  using GetContext = HANDLE(WINAPI*)();
  using Equal = BOOL(WINAPI*)(HANDLE, HANDLE);
  HMODULE user32 = GetModuleHandleW(L"user32.dll");
  auto get = reinterpret_cast<GetContext>(reinterpret_cast<void*>(GetProcAddress(user32, "GetThreadDpiAwarenessContext")));
  auto equal = reinterpret_cast<Equal>(reinterpret_cast<void*>(GetProcAddress(user32, "AreDpiAwarenessContextsEqual")));
  if (get == nullptr || equal == nullptr) {
    lua_pushliteral(state, "unknown");
    return 1;
  }
  const HANDLE current = get();
  const struct {
    LONG_PTR context;
    const char* name;
  } kContexts[] = {{-4, "per-monitor-v2"}, {-3, "per-monitor"}, {-2, "system"}, {-1, "unaware"}, {-5, "unaware-gdi"}};
  for (const auto& known : kContexts) {
    if (equal(current, reinterpret_cast<HANDLE>(known.context))) {
      lua_pushstring(state, known.name);
      return 1;
    }
  }
  lua_pushliteral(state, "other");
  return 1;
}

#else

// native() gives the Window (an XID in a pointer's bits) and the Display.
Window WindowArgument(lua_State* state) {
  return static_cast<Window>(reinterpret_cast<std::uintptr_t>(lua_touserdata(state, 1)));
}
Display* DisplayArgument(lua_State* state) { return static_cast<Display*>(lua_touserdata(state, 2)); }

// What a window manager sends when the user closes the window.
int RequestClose(lua_State* state) {
  Display* display = DisplayArgument(state);
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = WindowArgument(state);
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  const Status sent = XSendEvent(display, WindowArgument(state), False, NoEventMask, &event);
  XFlush(display);
  lua_pushboolean(state, sent != 0);
  return 1;
}

void Send(Display* display, Window window, XEvent& event, long mask) {
  event.xany.display = display;
  event.xany.window = window;
  XSendEvent(display, window, False, mask, &event);
}

// Input as the server would deliver it: shift+A down, the right mouse
// button, a wheel step up (button 4) and the cursor at (10, 20).
int DeliverInput(lua_State* state) {
  Display* display = DisplayArgument(state);
  const Window window = WindowArgument(state);
  XEvent key{};
  key.xkey.type = KeyPress;
  key.xkey.keycode = XKeysymToKeycode(display, XK_a);
  key.xkey.state = ShiftMask;
  key.xkey.same_screen = True;
  key.xkey.time = CurrentTime;
  Send(display, window, key, KeyPressMask);
  const unsigned buttons[] = {Button3, Button4};
  for (const unsigned button : buttons) {
    XEvent press{};
    press.xbutton.type = ButtonPress;
    press.xbutton.button = button;
    press.xbutton.x = 10;
    press.xbutton.y = 20;
    press.xbutton.same_screen = True;
    Send(display, window, press, ButtonPressMask);
  }
  XEvent motion{};
  motion.xmotion.type = MotionNotify;
  motion.xmotion.x = 10;
  motion.xmotion.y = 20;
  motion.xmotion.same_screen = True;
  Send(display, window, motion, PointerMotionMask);
  XFlush(display);
  lua_pushboolean(state, 1);
  return 1;
}

int Title(lua_State* state) {
  Display* display = DisplayArgument(state);
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  XGetWindowProperty(display, WindowArgument(state), XInternAtom(display, "_NET_WM_NAME", False), 0, 1024, False,
                     XInternAtom(display, "UTF8_STRING", False), &type, &format, &count, &after, &data);
  lua_pushlstring(state, data != nullptr ? reinterpret_cast<const char*>(data) : "", data != nullptr ? count : 0);
  if (data != nullptr) XFree(data);
  return 1;
}

int DpiAwareness(lua_State* state) {
  lua_pushliteral(state, "none");
  return 1;
}

// flood_cursor(n, window, display): moves of the cursor to (i % 400, i / 400)
// for i from 1 to n; XSync leaves them all in the connection's queue before
// the call returns.
int FloodCursor(lua_State* state) {
  const lua_Integer count = luaL_checkinteger(state, 1);
  lua_remove(state, 1);  /* the window's handles from 1 on */
  Display* display = DisplayArgument(state);
  const Window window = WindowArgument(state);
  for (lua_Integer i = 1; i <= count; ++i) {
    XEvent motion{};
    motion.xmotion.type = MotionNotify;
    motion.xmotion.x = static_cast<int>(i % 400);
    motion.xmotion.y = static_cast<int>(i / 400);
    motion.xmotion.same_screen = True;
    Send(display, window, motion, PointerMotionMask);
  }
  XSync(display, False);
  lua_pushboolean(state, 1);
  return 1;
}

// GLFW reports content-scale changes only on Windows.
int ChangeDpi(lua_State* state) {
  lua_pushboolean(state, 0);
  return 1;
}

// An event sent on a connection of its own, as another thread or program
// would: it reaches the window's queue and wakes a wait.
void PostWake(void* window) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return;
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = static_cast<Window>(reinterpret_cast<std::uintptr_t>(window));
  event.xclient.message_type = XInternAtom(display, "ZR_PROBE_WAKE", False);
  event.xclient.format = 32;
  XSendEvent(display, event.xclient.window, False, NoEventMask, &event);
  XFlush(display);
  XCloseDisplay(display);
}

#endif

std::thread g_waker;

// wake_after(seconds, window): from another thread, after the delay, posts
// the window an event that no callback reports. join_waker() waits for it.
int WakeAfter(lua_State* state) {
  const double seconds = luaL_checknumber(state, 1);
  void* window = lua_touserdata(state, 2);
  if (g_waker.joinable()) g_waker.join();
  g_waker = std::thread([seconds, window] {
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    PostWake(window);
  });
  return 0;
}

int JoinWaker(lua_State* /*state*/) {
  if (g_waker.joinable()) g_waker.join();
  return 0;
}

// Seconds on a steady clock, for measuring waits.
int Now(lua_State* state) {
  lua_pushnumber(state, std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count());
  return 1;
}

}  // namespace

ZR_PROBE_EXPORT int luaopen_window_probe(lua_State* state) {
  const luaL_Reg functions[] = {
      {"request_close", RequestClose}, {"send_input", DeliverInput}, {"title", Title},
      {"dpi_awareness", DpiAwareness}, {"wake_after", WakeAfter},       {"join_waker", JoinWaker},
      {"now", Now},                    {"flood_cursor", FloodCursor},   {"change_dpi", ChangeDpi},
      {nullptr, nullptr}};
  luaL_newlib(state, functions);
  return 1;
}
