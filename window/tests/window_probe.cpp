// A test-only Lua module that does to a zr.window window what a user, a
// window manager or the system would: asks it to close, sends it input,
// drops files on it, moves, iconifies and maximizes it, wakes its event loop
// from another thread, reads its title, and on Windows reports the thread's
// DPI awareness. Built against the Lua API like any native module.
#include <lua.hpp>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#include <shlobj.h>
#define ZR_PROBE_EXPORT extern "C" __declspec(dllexport)
#else
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#define ZR_PROBE_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace {

// The functions that take arguments of their own take them first, then the
// window's handles (native() gives one on Windows, two on X11); this moves
// the handles to the front, where WindowArgument and DisplayArgument look.
void HandlesFirst(lua_State* state, int own) { lua_rotate(state, 1, -own); }

// The strings of the array at `index`.
std::vector<std::string> Strings(lua_State* state, int index) {
  luaL_checktype(state, index, LUA_TTABLE);
  std::vector<std::string> out;
  for (lua_Integer i = 1; lua_rawgeti(state, index, i) == LUA_TSTRING; ++i) {
    out.emplace_back(lua_tostring(state, -1));
    lua_pop(state, 1);
  }
  lua_pop(state, 1);
  return out;
}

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

// drop(paths, window): what Explorer sends when files are dropped: an HDROP
// of UTF-16 names, freed by the receiver's DragFinish.
int Drop(lua_State* state) {
  const std::vector<std::string> paths = Strings(state, 1);
  HandlesFirst(state, 1);
  std::wstring names;
  for (const std::string& path : paths) {
    const int length = MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');  // with the NUL
    MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, wide.data(), length);
    names += wide;
  }
  names += L'\0';
  const std::size_t bytes = sizeof(DROPFILES) + names.size() * sizeof(wchar_t);
  HGLOBAL memory = GlobalAlloc(GHND, bytes);
  auto* header = static_cast<DROPFILES*>(GlobalLock(memory));
  header->pFiles = sizeof(DROPFILES);
  header->pt = {10, 20};
  header->fWide = TRUE;
  std::memcpy(reinterpret_cast<char*>(header) + sizeof(DROPFILES), names.data(), names.size() * sizeof(wchar_t));
  GlobalUnlock(memory);
  lua_pushboolean(state, PostMessageW(WindowArgument(state), WM_DROPFILES, reinterpret_cast<WPARAM>(memory), 0));
  return 1;
}

// move(x, y, window), iconify(on, window), maximize(on, window): what the
// user does through the window's frame.
int Move(lua_State* state) {
  const int x = static_cast<int>(luaL_checkinteger(state, 1));
  const int y = static_cast<int>(luaL_checkinteger(state, 2));
  HandlesFirst(state, 2);
  lua_pushboolean(state, SetWindowPos(WindowArgument(state), nullptr, x, y, 0, 0,
                                      SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE));
  return 1;
}

int Iconify(lua_State* state) {
  const bool on = lua_toboolean(state, 1);
  HandlesFirst(state, 1);
  ShowWindow(WindowArgument(state), on ? SW_MINIMIZE : SW_RESTORE);
  lua_pushboolean(state, 1);
  return 1;
}

int Maximize(lua_State* state) {
  const bool on = lua_toboolean(state, 1);
  HandlesFirst(state, 1);
  ShowWindow(WindowArgument(state), on ? SW_MAXIMIZE : SW_RESTORE);
  lua_pushboolean(state, 1);
  return 1;
}

// Windows has its own window manager.
int PretendWindowManager(lua_State* /*state*/) { return 0; }
int StopPretending(lua_State* /*state*/) { return 0; }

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

Atom AtomNamed(Display* display, const char* name) { return XInternAtom(display, name, False); }

// drop(paths, window, display): the end of an XDND drop as the target sees
// it: the source's text/uri-list in the target's XdndSelection property and
// the SelectionNotify that says it is there.
int Drop(lua_State* state) {
  const std::vector<std::string> paths = Strings(state, 1);
  HandlesFirst(state, 1);
  Display* display = DisplayArgument(state);
  const Window window = WindowArgument(state);
  std::string list;
  for (const std::string& path : paths) {
    list += "file://";
    for (const unsigned char c : path) {
      if (c == '/' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
          c == '.' || c == '_' || c == '~') {
        list += static_cast<char>(c);
      } else {
        char escaped[4];
        std::snprintf(escaped, sizeof escaped, "%%%02X", c);
        list += escaped;
      }
    }
    list += "\r\n";
  }
  const Atom selection = AtomNamed(display, "XdndSelection");
  const Atom uri_list = AtomNamed(display, "text/uri-list");
  XChangeProperty(display, window, selection, uri_list, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(list.data()), static_cast<int>(list.size()));
  XEvent event{};
  event.xselection.type = SelectionNotify;
  event.xselection.requestor = window;
  event.xselection.selection = selection;
  event.xselection.target = uri_list;
  event.xselection.property = selection;
  event.xselection.time = CurrentTime;
  XSendEvent(display, window, False, NoEventMask, &event);
  XFlush(display);
  lua_pushboolean(state, 1);
  return 1;
}

// move(x, y, window, display): with no window manager the server moves the
// window itself and reports it.
int Move(lua_State* state) {
  const int x = static_cast<int>(luaL_checkinteger(state, 1));
  const int y = static_cast<int>(luaL_checkinteger(state, 2));
  HandlesFirst(state, 2);
  XMoveWindow(DisplayArgument(state), WindowArgument(state), x, y);
  XFlush(DisplayArgument(state));
  lua_pushboolean(state, 1);
  return 1;
}

// iconify(on, window, display): what a window manager does when it iconifies
// a window or restores it: the ICCCM WM_STATE property.
int Iconify(lua_State* state) {
  const bool on = lua_toboolean(state, 1);
  HandlesFirst(state, 1);
  Display* display = DisplayArgument(state);
  const Atom wm_state = AtomNamed(display, "WM_STATE");
  const long value[2] = {on ? IconicState : NormalState, None};
  XChangeProperty(display, WindowArgument(state), wm_state, wm_state, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(value), 2);
  XFlush(display);
  lua_pushboolean(state, 1);
  return 1;
}

// maximize(on, window, display): an EWMH window manager's _NET_WM_STATE.
int Maximize(lua_State* state) {
  const bool on = lua_toboolean(state, 1);
  HandlesFirst(state, 1);
  Display* display = DisplayArgument(state);
  const long states[2] = {static_cast<long>(AtomNamed(display, "_NET_WM_STATE_MAXIMIZED_VERT")),
                          static_cast<long>(AtomNamed(display, "_NET_WM_STATE_MAXIMIZED_HORZ"))};
  XChangeProperty(display, WindowArgument(state), AtomNamed(display, "_NET_WM_STATE"), XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(states), on ? 2 : 0);
  XFlush(display);
  lua_pushboolean(state, 1);
  return 1;
}

// GLFW looks for an EWMH window manager when it starts and follows
// _NET_WM_STATE only when it found one. Before the layer starts, this makes
// the root window say there is one (the check window lives on a connection
// of the probe's own); StopPretending takes it back once GLFW has looked.
Display* g_wm_display = nullptr;
Window g_wm_window = 0;

int PretendWindowManager(lua_State* /*state*/) {
  g_wm_display = XOpenDisplay(nullptr);
  if (g_wm_display == nullptr) return 0;
  Display* display = g_wm_display;
  const Window root = DefaultRootWindow(display);
  g_wm_window = XCreateSimpleWindow(display, root, 0, 0, 1, 1, 0, 0, 0);
  const Atom check = AtomNamed(display, "_NET_SUPPORTING_WM_CHECK");
  const long self = static_cast<long>(g_wm_window);
  XChangeProperty(display, g_wm_window, check, XA_WINDOW, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&self), 1);
  XChangeProperty(display, root, check, XA_WINDOW, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(&self),
                  1);
  const long supported[3] = {static_cast<long>(AtomNamed(display, "_NET_WM_STATE")),
                             static_cast<long>(AtomNamed(display, "_NET_WM_STATE_MAXIMIZED_VERT")),
                             static_cast<long>(AtomNamed(display, "_NET_WM_STATE_MAXIMIZED_HORZ"))};
  XChangeProperty(display, root, AtomNamed(display, "_NET_SUPPORTED"), XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(supported), 3);
  XSync(display, False);
  return 0;
}

int StopPretending(lua_State* /*state*/) {
  if (g_wm_display == nullptr) return 0;
  const Window root = DefaultRootWindow(g_wm_display);
  XDeleteProperty(g_wm_display, root, AtomNamed(g_wm_display, "_NET_SUPPORTING_WM_CHECK"));
  XDeleteProperty(g_wm_display, root, AtomNamed(g_wm_display, "_NET_SUPPORTED"));
  XDestroyWindow(g_wm_display, g_wm_window);
  XCloseDisplay(g_wm_display);
  g_wm_display = nullptr;
  return 0;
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
      {"drop", Drop},                  {"move", Move},                  {"iconify", Iconify},
      {"maximize", Maximize},          {"pretend_window_manager", PretendWindowManager},
      {"stop_pretending", StopPretending}, {nullptr, nullptr}};
  luaL_newlib(state, functions);
  return 1;
}
