// The window layer over GLFW: monitors, their video modes, and windows with
// the events they receive. Main thread only; nothing here is locked.
//
// GLFW is initialised by the first call that needs it and terminated when its
// last user lets go (ReleaseUser). GLFW's own errors never reach the output:
// its error callback keeps the last description, which becomes the reason of
// the failing call.
//
// Nothing here throws, and what callers hold in their frames (the records,
// Failure) is trivially destructible: the Lua module raises Lua errors from
// those frames, and in the launcher's static build a Lua error cannot unwind
// through a frame of this module that has something to destroy.
#pragma once

#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <vector>

struct GLFWwindow;

namespace zr::window {

// Why a call failed: a whole message, as the Lua module returns it.
struct Failure {
  char text[512] = "";
};

struct MonitorInfo {
  const char* name = "";  // GLFW's, valid until the monitor goes away
  int x = 0;  // position on the virtual desktop
  int y = 0;
  int width = 0;  // current mode, in pixels
  int height = 0;
  int refresh = 0;  // Hz
  float scale_x = 1;  // content scale; 1 while scaling is disabled
  float scale_y = 1;
  int width_mm = 0;  // physical size, 0 when the system does not know it
  int height_mm = 0;
};

struct VideoMode {
  int width = 0;
  int height = 0;
  int refresh = 0;
  int red_bits = 0;
  int green_bits = 0;
  int blue_bits = 0;
};

enum class EventType {
  kClose,
  kResize,
  kFramebuffer,
  kScale,
  kFocus,
  kKey,
  kChar,
  kMouseButton,
  kCursor,
  kScroll,
  kDrop,  // the paths: Window::DroppedPaths after TakeEvent
  kIconify,
  kMaximize,
  kMove,
};
enum class Action { kRelease, kPress, kRepeat };

struct Modifiers {
  bool shift = false;
  bool control = false;
  bool alt = false;
  bool super = false;
};

// One thing that happened to a window; which fields mean something depends on
// the type.
struct Event {
  EventType type = EventType::kClose;
  int width = 0;  // resize, framebuffer
  int height = 0;
  double x = 0;  // cursor, scroll, scale, move
  double y = 0;
  bool focused = false;
  bool iconified = false;
  bool maximized = false;
  int key = 0;  // GLFW key code
  int scancode = 0;
  int button = 0;  // 1-8
  Action action = Action::kPress;
  Modifiers mods;
  unsigned codepoint = 0;  // char
  char text[16] = "";      // char: the UTF-8 of codepoint; key: its name
  bool has_name = false;   // key: whether the layout names it
};

struct WindowOptions {
  const char* title = "";  // UTF-8; must outlive Open
  int width = 1280;  // window coordinates
  int height = 720;
  std::optional<long long> fullscreen;  // a monitor index (1-based): fullscreen in its current mode
  bool resizable = true;
  bool visible = true;
  bool opengl = false;  // false: no client API, for engines with their own swap chain
};

// The largest width or height of a window, in pixels. X11 carries positions
// and sizes in 16 bits on the wire (a larger size wraps, and the server's
// error ends the process through Xlib's handler); Windows keeps window
// coordinates in the same signed range.
inline constexpr int kMaxWindowSize = 32767;

struct NativeHandles {
  void* window = nullptr;   // HWND on Windows, the X11 Window (an XID) on Linux
  void* display = nullptr;  // the X11 Display; null on Windows
};

// Initialises GLFW if no one has yet. `scaling_disabled` is read only by the
// call that initialises: it then makes the process DPI-unaware first (Windows)
// and keeps windows at their requested size with a content scale of 1.
// Registers `user` (see ReleaseUser). False, with GLFW's reason, when no
// window system can be reached.
bool AcquireLayer(const void* user, bool scaling_disabled, Failure& failure);

// Destroys the windows `user` opened; the last user terminates GLFW.
void ReleaseUser(const void* user);

// Primary first; the list stays valid until the next call. Requires
// AcquireLayer.
bool ListMonitors(const MonitorInfo*& monitors, int& count, Failure& failure);
// In GLFW's order; `index` 1-based, "invalid monitor index: <n>" outside the
// list. The list stays valid until the next call.
bool ListModes(long long index, const VideoMode*& modes, int& count, Failure& failure);

// Processes pending window-system events; their callbacks fill the windows'
// queues. A negative timeout waits without limit; any other waits until an
// event arrives or the time is up, however long. No-ops before AcquireLayer.
void PollEvents();
void WaitEvents(double timeout_seconds);

class Window final {
 public:
  Window() = default;
  ~Window() { Destroy(); }
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  // Requires AcquireLayer; options.width and height from 1 to
  // kMaxWindowSize. False with "invalid monitor index: <n>" or "failed to
  // create window: <reason>": GLFW's, or a size that the content scale takes
  // past kMaxWindowSize, or an OpenGL window larger than the driver's
  // viewport limit. The object then stays closed.
  bool Open(const void* user, const WindowOptions& options, Failure& failure);
  // Idempotent; drops the queued events. The layer calls it too when its user
  // lets go.
  void Destroy();
  bool IsOpen() const { return handle_ != nullptr; }

  void Size(int& width, int& height) const;
  void FramebufferSize(int& width, int& height) const;
  void ContentScale(float& x, float& y) const;
  void Position(int& x, int& y) const;
  void SetTitle(const char* title);
  // Width and height from 1 to kMaxWindowSize. False, with "cannot resize
  // window: <reason>", for an OpenGL window past the driver's viewport limit.
  bool SetSize(int width, int height, Failure& failure);
  bool ShouldClose() const;
  NativeHandles Native() const;

  // The oldest queued event, removed. False when none is queued or the
  // window is closed.
  bool TakeEvent(Event& event);
  // The paths of the drop event TakeEvent took last (UTF-8 on Windows, the
  // bytes GLFW gave on X11); valid until the next TakeEvent or Destroy.
  const std::vector<std::string>& DroppedPaths() const { return taken_drop_; }

  // Called by the GLFW callbacks. Past kMaxQueuedEvents the oldest are dropped,
  // so a window whose events are never read does not grow without bound; an
  // event that finds no memory is dropped too. False when it was.
  bool Queue(const Event& event);
  void QueueDrop(int count, const char** paths);
  static constexpr std::size_t kMaxQueuedEvents = 4096;

 private:
  GLFWwindow* handle_ = nullptr;
  const void* user_ = nullptr;
  bool opengl_ = false;
  std::deque<Event> events_;
  std::deque<std::vector<std::string>> drops_;  // one per queued drop event, in order
  std::vector<std::string> taken_drop_;

  friend void ReleaseUser(const void* user);
};

// A monitor connected or disconnected, as GLFW's monitor callback saw it.
struct MonitorEvent {
  bool connected = false;
  int index = 0;  // 1-based: its place in the list when connected, the place it had when disconnected
  char name[128] = "";
};

// The oldest monitor change since the layer started, removed; false when
// none is left. The last kMaxMonitorEvents are kept.
bool TakeMonitorEvent(MonitorEvent& event);
inline constexpr std::size_t kMaxMonitorEvents = 64;

// Writes the UTF-8 encoding of a code point and a NUL into `out`; nothing
// but the NUL for surrogates and values past U+10FFFF.
void EncodeUtf8(unsigned codepoint, char (&out)[16]);

}  // namespace zr::window
