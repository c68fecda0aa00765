// The window layer over GLFW: initialisation on first use, monitors and modes,
// windows and the callbacks that queue their events.
#include "window/window_layer.h"

#include <GLFW/glfw3.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <utility>
#include <vector>

#include "window/window_platform.h"

namespace zr::window {
namespace {

// Main thread only, like GLFW itself.
bool g_initialised = false;
// Taken from the call that starts GLFW; while the layer is up, what later users pass to
// AcquireLayer for it is not looked at.
bool g_scaling_disabled = false;
// Each user stands here once, however often it acquires the layer; GLFW is terminated when the
// last one is released.
std::vector<const void*> g_users;
// Open windows, not owned: Open adds the address and Destroy removes it, so a Window must stay at
// its address while it is open.
std::vector<Window*> g_windows;
std::vector<MonitorInfo> g_monitors;  // the last ListMonitors
std::vector<VideoMode> g_modes;       // the last ListModes
std::vector<GLFWmonitor*> g_known_monitors;  // GLFW's list after the last change seen
std::deque<MonitorEvent> g_monitor_events;
// A fixed buffer, so keeping an error inside GLFW's callback allocates nothing; a longer
// description is cut to 399 characters.
char g_last_error[400] = "";
// The OpenGL driver's largest viewport, asked once per initialisation; 0
// while not known.
int g_gl_max_width = 0;
int g_gl_max_height = 0;
// Kept apart from the limits, because they also stay 0 when the driver was asked and gave no
// answer.
bool g_gl_limit_asked = false;

// GLFW reports here instead of on the output; the failing call picks it up.
void KeepError(int /*code*/, const char* description) {
  // A null description becomes the empty text, which Fail takes as "GLFW said nothing".
  std::snprintf(g_last_error, sizeof g_last_error, "%s", description != nullptr ? description : "");
}

// Called before a GLFW call whose failure will be reported; without it, Fail could blame an error
// left by an earlier call.
void ClearError() { g_last_error[0] = '\0'; }

// "<prefix><GLFW's description>", or the fallback when GLFW gave none.
bool Fail(Failure& failure, const char* prefix, const char* fallback) {
  // With no error kept, "failed to create window: " and "unknown reason" are joined. The result is
  // always false, so a caller can return it directly.
  std::snprintf(failure.text, sizeof failure.text, "%s%s", prefix, g_last_error[0] != '\0' ? g_last_error : fallback);
  return false;
}

bool InvalidMonitor(Failure& failure, long long index) {
  std::snprintf(failure.text, sizeof failure.text, "invalid monitor index: %lld", index);
  return false;
}

bool OutOfMemory(Failure& failure) {
  std::snprintf(failure.text, sizeof failure.text, "not enough memory");
  return false;
}

bool TooLarge(Failure& failure, const char* prefix, int width, int height, const char* whose, int max_width,
              int max_height) {
  std::snprintf(failure.text, sizeof failure.text, "%s%d x %d pixels is more than %s limit of %d x %d", prefix, width,
                height, whose, max_width, max_height);
  return false;
}

// Asks the driver through a hidden window of one pixel: a context made at the
// size asked for would already be drawn (GLFW clears and swaps it at
// creation), and a software driver asked for more than it can hold aborts the
// process inside the X11 connection instead of failing.
void AskOpenGLLimit() {
  if (g_gl_limit_asked) return;
  // Set before the attempt, so a failed probe is not repeated for every window; ReleaseUser resets
  // it when GLFW is terminated.
  g_gl_limit_asked = true;
  // Hints persist in GLFW from one window to the next. The invisible probe's hints do not reach
  // the real window because SetWindowHints starts from the defaults again.
  glfwDefaultWindowHints();
  glfwWindowHint(GLFW_CLIENT_API, GLFW_OPENGL_API);
  glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
  // Making the probe current replaces the thread's context, so the one an open window may be using
  // is saved here and put back below.
  GLFWwindow* previous = glfwGetCurrentContext();
  // Counted before the creation, so that the pinning call after it has a mark to tell earlier
  // libraries from those the creation brought in.
  const std::size_t loaded = CountLoadedLibraries();
  GLFWwindow* probe = glfwCreateWindow(1, 1, "", nullptr, nullptr);
  PinLibrariesLoadedSince(loaded);
  if (probe == nullptr) return;  // the real window's creation then says why
  glfwMakeContextCurrent(probe);
  using GetIntegers = void (*)(unsigned, int*);
  constexpr unsigned kMaxViewportDims = 0x0D3A;  // GL_MAX_VIEWPORT_DIMS
  // GLFW resolves OpenGL functions only for a current context, hence the order. If the function is
  // not found the limits stay 0, meaning unknown.
  if (auto get = reinterpret_cast<GetIntegers>(glfwGetProcAddress("glGetIntegerv"))) {
    int dims[2] = {0, 0};
    get(kMaxViewportDims, dims);
    g_gl_max_width = dims[0], g_gl_max_height = dims[1];
  }
  // Done before the probe is destroyed; a null previous context simply leaves the thread with
  // none.
  glfwMakeContextCurrent(previous);
  glfwDestroyWindow(probe);
}

bool WithinOpenGLLimit(Failure& failure, const char* prefix, int width, int height) {
  AskOpenGLLimit();
  // An unknown limit refuses nothing: the size goes on to GLFW.
  if (g_gl_max_width <= 0 || g_gl_max_height <= 0) return true;
  if (width <= g_gl_max_width && height <= g_gl_max_height) return true;
  return TooLarge(failure, prefix, width, height, "the OpenGL driver's", g_gl_max_width, g_gl_max_height);
}

// The pixels a window of `width` x `height` gets: GLFW multiplies a windowed
// size by the content scale itself, unchecked.
bool ScaledSize(int& width, int& height, Failure& failure) {
  if (g_scaling_disabled) return true;
  // These values stand when there is no primary monitor, so the size is then checked unscaled.
  float scale_x = 1, scale_y = 1;
  if (GLFWmonitor* primary = glfwGetPrimaryMonitor()) glfwGetMonitorContentScale(primary, &scale_x, &scale_y);
  // Multiplied as double because an int could overflow: 2,000,000,000 at scale 1.5 is
  // 3,000,000,000.
  const double scaled_width = static_cast<double>(width) * scale_x;
  const double scaled_height = static_cast<double>(height) * scale_y;
  if (scaled_width > kMaxWindowSize || scaled_height > kMaxWindowSize) {
    // The cap at 1e9 keeps the conversion to int defined for the message, so a huge size is
    // reported as 1000000000.
    return TooLarge(failure, "failed to create window: ", static_cast<int>(std::min(scaled_width, 1e9)),
                    static_cast<int>(std::min(scaled_height, 1e9)), "the window system's", kMaxWindowSize,
                    kMaxWindowSize);
  }
  // Written only on success, and the fraction is cut off: 801 at scale 1.25 is 1001.25 and becomes
  // 1001.
  width = static_cast<int>(scaled_width), height = static_cast<int>(scaled_height);
  return true;
}

// Indices count from 1, so with two monitors 1 and 2 are valid while 0 and 3 give null. The
// comparison is made in long long, before any narrowing.
GLFWmonitor* MonitorAt(long long index) {
  int count = 0;
  GLFWmonitor** monitors = glfwGetMonitors(&count);
  if (monitors == nullptr || index < 1 || index > count) return nullptr;
  return monitors[index - 1];
}

// Valid only after Open has stored the Window in GLFW's user pointer, which it does before
// installing the callbacks.
Window& Owner(GLFWwindow* handle) { return *static_cast<Window*>(glfwGetWindowUserPointer(handle)); }

Modifiers ModifiersOf(int mods) {
  // The order is shift, control, alt, super and must match the fields of Modifiers; GLFW's
  // lock-key bits are ignored.
  return {(mods & GLFW_MOD_SHIFT) != 0, (mods & GLFW_MOD_CONTROL) != 0, (mods & GLFW_MOD_ALT) != 0,
          (mods & GLFW_MOD_SUPER) != 0};
}

Action ActionOf(int action) {
  if (action == GLFW_RELEASE) return Action::kRelease;
  return action == GLFW_REPEAT ? Action::kRepeat : Action::kPress;
}

template <typename Fill>
void QueueFrom(GLFWwindow* handle, EventType type, Fill fill) {
  Event event;
  event.type = type;
  // The fill runs before QueueFrom returns, which is why the callbacks' lambdas may capture their
  // arguments by reference.
  fill(event);
  Owner(handle).Queue(event);
}

void OnClose(GLFWwindow* w) {
  // Only queues the event. GLFW has already set its own close flag by now, and ShouldClose reads
  // that flag.
  QueueFrom(w, EventType::kClose, [](Event&) {});
}
void OnResize(GLFWwindow* w, int width, int height) {
  QueueFrom(w, EventType::kResize, [&](Event& e) { e.width = width, e.height = height; });
}
void OnFramebuffer(GLFWwindow* w, int width, int height) {
  QueueFrom(w, EventType::kFramebuffer, [&](Event& e) { e.width = width, e.height = height; });
}
void OnScale(GLFWwindow* w, float x, float y) {
  if (g_scaling_disabled) return;  // the layer reports 1 throughout
  QueueFrom(w, EventType::kScale, [&](Event& e) { e.x = x, e.y = y; });
}
// Bypasses QueueFrom because the paths go into a queue of their own; they must be copied now, as
// GLFW's strings do not outlive the callback.
void OnDrop(GLFWwindow* w, int count, const char** paths) { Owner(w).QueueDrop(count, paths); }
void OnIconify(GLFWwindow* w, int iconified) {
  QueueFrom(w, EventType::kIconify, [&](Event& e) { e.iconified = iconified == GLFW_TRUE; });
}
void OnMaximize(GLFWwindow* w, int maximized) {
  QueueFrom(w, EventType::kMaximize, [&](Event& e) { e.maximized = maximized == GLFW_TRUE; });
}
void OnMove(GLFWwindow* w, int x, int y) {
  QueueFrom(w, EventType::kMove, [&](Event& e) { e.x = x, e.y = y; });
}
void OnFocus(GLFWwindow* w, int focused) {
  QueueFrom(w, EventType::kFocus, [&](Event& e) { e.focused = focused == GLFW_TRUE; });
}
void OnKey(GLFWwindow* w, int key, int scancode, int action, int mods) {
  QueueFrom(w, EventType::kKey, [&](Event& e) {
    e.key = key, e.scancode = scancode, e.action = ActionOf(action), e.mods = ModifiersOf(mods);
    // GLFW gives no name for keys that print nothing, and has_name is then not set here. The name
    // is copied because GLFW owns the string.
    if (const char* name = glfwGetKeyName(key, scancode)) {
      std::snprintf(e.text, sizeof e.text, "%s", name);
      e.has_name = true;
    }
  });
}
void OnChar(GLFWwindow* w, unsigned codepoint) {
  QueueFrom(w, EventType::kChar, [&](Event& e) {
    e.codepoint = codepoint;
    EncodeUtf8(codepoint, e.text);
  });
}
void OnMouseButton(GLFWwindow* w, int button, int action, int mods) {
  QueueFrom(w, EventType::kMouseButton, [&](Event& e) {
    // GLFW counts buttons from 0 and the layer from 1: left, 0, becomes 1 and right, 1, becomes 2.
    e.button = button + 1, e.action = ActionOf(action), e.mods = ModifiersOf(mods);
  });
}
void OnCursor(GLFWwindow* w, double x, double y) {
  QueueFrom(w, EventType::kCursor, [&](Event& e) { e.x = x, e.y = y; });
}
void OnScroll(GLFWwindow* w, double x, double y) {
  QueueFrom(w, EventType::kScroll, [&](Event& e) { e.x = x, e.y = y; });
}

// Runs after creation, so whatever GLFW reports while creating the window is not queued.
void InstallCallbacks(GLFWwindow* handle) {
  glfwSetWindowCloseCallback(handle, OnClose);
  glfwSetWindowSizeCallback(handle, OnResize);
  glfwSetFramebufferSizeCallback(handle, OnFramebuffer);
  glfwSetWindowContentScaleCallback(handle, OnScale);
  glfwSetWindowFocusCallback(handle, OnFocus);
  glfwSetKeyCallback(handle, OnKey);
  glfwSetCharCallback(handle, OnChar);
  glfwSetMouseButtonCallback(handle, OnMouseButton);
  glfwSetCursorPosCallback(handle, OnCursor);
  glfwSetScrollCallback(handle, OnScroll);
  glfwSetDropCallback(handle, OnDrop);
  glfwSetWindowIconifyCallback(handle, OnIconify);
  glfwSetWindowMaximizeCallback(handle, OnMaximize);
  glfwSetWindowPosCallback(handle, OnMove);
}

// GLFW's list as it is now; left as it was when there is no memory.
void RememberMonitors() {
  int count = 0;
  GLFWmonitor** monitors = glfwGetMonitors(&count);
  try {
    // A null list is read as empty. The exception stops here because OnMonitor calls this from
    // inside GLFW.
    g_known_monitors.assign(monitors, monitors + (monitors != nullptr ? count : 0));
  } catch (const std::exception&) {
  }
}

int IndexIn(const std::vector<GLFWmonitor*>& list, GLFWmonitor* monitor) {
  // The position counts from 1, and 0 means the monitor is not in the list.
  const auto at = std::find(list.begin(), list.end(), monitor);
  return at == list.end() ? 0 : static_cast<int>(at - list.begin()) + 1;
}

// GLFW has already added a connected monitor to its list and taken a
// disconnected one out; the index of the latter comes from the list as it
// was before.
void OnMonitor(GLFWmonitor* monitor, int change) {
  MonitorEvent event;
  event.connected = change == GLFW_CONNECTED;
  // If B is unplugged from {A, B}, it is found at 2 in the old list and only then does the list
  // become {A}; refreshing first would give 0.
  if (event.connected) RememberMonitors();
  event.index = IndexIn(g_known_monitors, monitor);
  if (const char* name = glfwGetMonitorName(monitor)) std::snprintf(event.name, sizeof event.name, "%s", name);
  if (!event.connected) RememberMonitors();
  // The queue is bounded: when nobody reads it, the oldest event makes room for the newest.
  if (g_monitor_events.size() >= kMaxMonitorEvents) g_monitor_events.pop_front();
  try {
    g_monitor_events.push_back(event);
  } catch (const std::exception&) {
  }
}

void SetWindowHints(const WindowOptions& options, GLFWmonitor* monitor) {
  glfwDefaultWindowHints();
  glfwWindowHint(GLFW_CLIENT_API, options.opengl ? GLFW_OPENGL_API : GLFW_NO_API);
  glfwWindowHint(GLFW_RESIZABLE, options.resizable ? GLFW_TRUE : GLFW_FALSE);
  glfwWindowHint(GLFW_VISIBLE, options.visible ? GLFW_TRUE : GLFW_FALSE);
  glfwWindowHint(GLFW_SCALE_TO_MONITOR, g_scaling_disabled ? GLFW_FALSE : GLFW_TRUE);
  // For full screen, asking for the colour depth and refresh rate the monitor already has lets
  // GLFW keep its current video mode.
  if (monitor != nullptr) {
    if (const GLFWvidmode* mode = glfwGetVideoMode(monitor)) {
      glfwWindowHint(GLFW_RED_BITS, mode->redBits);
      glfwWindowHint(GLFW_GREEN_BITS, mode->greenBits);
      glfwWindowHint(GLFW_BLUE_BITS, mode->blueBits);
      glfwWindowHint(GLFW_REFRESH_RATE, mode->refreshRate);
    }
  }
}

}  // namespace

bool AcquireLayer(const void* user, bool scaling_disabled, Failure& failure) {
  try {
    // Room is made before GLFW starts, so adding the user at the end cannot throw and leave GLFW
    // running with no user to release it.
    if (std::find(g_users.begin(), g_users.end(), user) == g_users.end()) g_users.reserve(g_users.size() + 1);
  } catch (const std::exception&) {
    return OutOfMemory(failure);
  }
  if (!g_initialised) {
    // GLFW accepts this before glfwInit, and it has to come first so that a failed start can be
    // explained.
    glfwSetErrorCallback(KeepError);
    ClearError();
    // Before GLFW starts: GLFW's own start-up would make the process DPI-aware.
    if (scaling_disabled) MakeProcessDpiUnaware();
    // On failure neither the flag nor the user is recorded, so a later call tries again from the
    // beginning.
    if (glfwInit() != GLFW_TRUE) return Fail(failure, "window layer unavailable: ", "no window system");
    PinSystemLibraries();
    g_initialised = true;
    g_scaling_disabled = scaling_disabled;
    glfwSetMonitorCallback(OnMonitor);
    // The first snapshot; without it a monitor that was there from the start would have no index
    // when it is disconnected.
    RememberMonitors();
  }
  if (std::find(g_users.begin(), g_users.end(), user) == g_users.end()) g_users.push_back(user);  // reserved
  return true;
}

void ReleaseUser(const void* user) {
  // Destroy takes each window out of g_windows.
  for (std::size_t i = g_windows.size(); i-- > 0;) {
    // Going from the end, an erased entry shifts only entries already visited. For users {a, b,
    // a}, releasing a destroys entry 2, passes 1 and destroys 0.
    if (i < g_windows.size() && g_windows[i]->user_ == user) g_windows[i]->Destroy();
  }
  std::erase(g_users, user);
  if (g_initialised && g_users.empty()) {
    glfwTerminate();
    g_initialised = false;
    // The next start of GLFW asks the driver again, as the earlier answer belongs to the session
    // just ended.
    g_gl_limit_asked = false;
    g_gl_max_width = 0, g_gl_max_height = 0;
    g_known_monitors.clear();
    g_monitor_events.clear();
  }
}

bool ListMonitors(const MonitorInfo*& monitors, int& count, Failure& failure) {
  ClearError();
  int total = 0;
  GLFWmonitor** handles = glfwGetMonitors(&total);
  // Null with no error kept means that no monitor is connected, which is a success with a count of
  // 0.
  if (handles == nullptr && g_last_error[0] != '\0') return Fail(failure, "window layer unavailable: ", "");
  try {
    // Every entry is reset, so a name or mode GLFW cannot give stays at its default instead of
    // showing the previous call's value.
    g_monitors.assign(static_cast<std::size_t>(total), MonitorInfo{});
  } catch (const std::exception&) {
    return OutOfMemory(failure);
  }
  for (int i = 0; i < total; ++i) {
    MonitorInfo& info = g_monitors[static_cast<std::size_t>(i)];
    if (const char* name = glfwGetMonitorName(handles[i])) info.name = name;
    glfwGetMonitorPos(handles[i], &info.x, &info.y);
    if (const GLFWvidmode* mode = glfwGetVideoMode(handles[i])) {
      info.width = mode->width, info.height = mode->height, info.refresh = mode->refreshRate;
    }
    if (!g_scaling_disabled) glfwGetMonitorContentScale(handles[i], &info.scale_x, &info.scale_y);
    glfwGetMonitorPhysicalSize(handles[i], &info.width_mm, &info.height_mm);
  }
  // The caller gets a pointer into g_monitors, good until the next ListMonitors call.
  monitors = g_monitors.data();
  count = total;
  return true;
}

bool ListModes(long long index, const VideoMode*& modes, int& count, Failure& failure) {
  GLFWmonitor* monitor = MonitorAt(index);
  if (monitor == nullptr) return InvalidMonitor(failure, index);
  ClearError();
  int total = 0;
  const GLFWvidmode* list = glfwGetVideoModes(monitor, &total);
  if (list == nullptr && g_last_error[0] != '\0') return Fail(failure, "window layer unavailable: ", "");
  try {
    g_modes.clear();
    for (int i = 0; i < total; ++i) {
      // Copied out of GLFW's own array; the pointer returned below is into g_modes and holds until
      // the next ListModes call.
      g_modes.push_back({list[i].width, list[i].height, list[i].refreshRate, list[i].redBits, list[i].greenBits,
                         list[i].blueBits});
    }
  } catch (const std::exception&) {
    return OutOfMemory(failure);
  }
  modes = g_modes.data();
  count = total;
  return true;
}

void PollEvents() {
  // The callbacks run inside this call and fill the queues that TakeEvent and TakeMonitorEvent
  // empty afterwards.
  if (g_initialised) glfwPollEvents();
}

void WaitEvents(double timeout_seconds) {
  if (!g_initialised) return;
  // Negative means wait without limit; 0 falls through to the last line, which handles what is
  // pending and returns.
  if (timeout_seconds < 0) {
    glfwWaitEvents();
    return;
  }
  // GLFW converts the timeout to the system's time type unchecked: past a few
  // weeks it wraps (Windows milliseconds), far past it turns negative (Linux),
  // and the wait returns at once. Long waits go a day at a time; a step that
  // ends early ended on an event.
  constexpr double kStep = 86400;
  while (timeout_seconds > kStep) {
    const double start = glfwGetTime();
    glfwWaitEventsTimeout(kStep);
    const double waited = glfwGetTime() - start;
    if (waited < kStep) return;
    // The measured time is subtracted, so overshoot does not add up. A wait of 200000 seconds
    // takes two steps of about 86400 and a last one of about 27200.
    timeout_seconds -= waited;
  }
  glfwWaitEventsTimeout(timeout_seconds);
}

bool Window::Open(const void* user, const WindowOptions& options, Failure& failure) {
  GLFWmonitor* monitor = nullptr;
  int width = options.width;
  int height = options.height;
  if (options.fullscreen) {
    monitor = MonitorAt(*options.fullscreen);
    if (monitor == nullptr) return InvalidMonitor(failure, *options.fullscreen);
    // Full screen takes the monitor's current mode and sets the requested size aside; that size is
    // used only if GLFW gives no mode.
    if (const GLFWvidmode* mode = glfwGetVideoMode(monitor)) width = mode->width, height = mode->height;
  }
  int pixel_width = width, pixel_height = height;
  // The scaled size serves the checks only. At scale 1.5 a width of 800 is checked as 1200, but
  // GLFW is given 800 and scales it itself.
  if (monitor == nullptr && !ScaledSize(pixel_width, pixel_height, failure)) return false;
  if (options.opengl && !WithinOpenGLLimit(failure, "failed to create window: ", pixel_width, pixel_height)) {
    return false;
  }
  try {
    g_windows.reserve(g_windows.size() + 1);  // so that registering below cannot fail
  } catch (const std::exception&) {
    return OutOfMemory(failure);
  }
  // Must follow the OpenGL check, whose probe window changes the hints and may leave an error
  // behind; both are reset here.
  SetWindowHints(options, monitor);
  ClearError();
  handle_ = glfwCreateWindow(width, height, options.title, monitor, nullptr);
  if (handle_ == nullptr) return Fail(failure, "failed to create window: ", "unknown reason");
  user_ = user;
  opengl_ = options.opengl;
  // Comes before the callbacks are installed, since each of them finds its Window through this
  // pointer.
  glfwSetWindowUserPointer(handle_, this);
  InstallCallbacks(handle_);
  // The engine renders on this thread; a context it cannot make current from
  // Lua would be of no use.
  if (options.opengl) glfwMakeContextCurrent(handle_);
  g_windows.push_back(this);
  return true;
}

void Window::Destroy() {
  events_.clear();
  drops_.clear();
  taken_drop_.clear();
  // May be called again, or on a window that never opened: the queues are emptied and nothing else
  // happens.
  if (handle_ == nullptr) return;
  glfwDestroyWindow(handle_);
  handle_ = nullptr;
  std::erase(g_windows, this);
}

void Window::Size(int& width, int& height) const { glfwGetWindowSize(handle_, &width, &height); }
void Window::FramebufferSize(int& width, int& height) const { glfwGetFramebufferSize(handle_, &width, &height); }
void Window::Position(int& x, int& y) const { glfwGetWindowPos(handle_, &x, &y); }
void Window::SetTitle(const char* title) { glfwSetWindowTitle(handle_, title); }
bool Window::SetSize(int width, int height, Failure& failure) {
  // Refused before GLFW sees the size, so the window keeps the one it has.
  if (opengl_ && !WithinOpenGLLimit(failure, "cannot resize window: ", width, height)) return false;
  glfwSetWindowSize(handle_, width, height);
  return true;
}
// A destroyed window counts as closing, so a loop that waits for this ends.
bool Window::ShouldClose() const { return handle_ == nullptr || glfwWindowShouldClose(handle_) == GLFW_TRUE; }

void Window::ContentScale(float& x, float& y) const {
  x = 1, y = 1;
  if (!g_scaling_disabled) glfwGetWindowContentScale(handle_, &x, &y);
}

NativeHandles Window::Native() const { return NativeHandlesOf(handle_); }

bool Window::TakeEvent(Event& event) {
  if (handle_ == nullptr || events_.empty()) return false;
  event = events_.front();
  events_.pop_front();
  // drops_ holds one list of paths for each drop event in events_, in the same order, so the front
  // list belongs to this event. It stays in taken_drop_ until the next drop is taken or Destroy
  // runs.
  if (event.type == EventType::kDrop) {
    taken_drop_ = std::move(drops_.front());
    drops_.pop_front();
  }
  return true;
}

// The callbacks run inside GLFW's C frames, which no exception may cross.
bool Window::Queue(const Event& event) {
  if (events_.size() >= kMaxQueuedEvents) {
    // When the oldest event is a drop, its paths must go with it; otherwise the next drop event
    // would be handed this one's paths.
    if (events_.front().type == EventType::kDrop) drops_.pop_front();
    events_.pop_front();
  }
  try {
    events_.push_back(event);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

void Window::QueueDrop(int count, const char** paths) {
  try {
    // Paths go in before their event, so a queued drop event always has its list.
    drops_.emplace_back(paths, paths + count);
  } catch (const std::exception&) {
    return;
  }
  Event event;
  event.type = EventType::kDrop;
  // Undoes the step above if the event could not be queued. The new list is still the last one, as
  // Queue removes only from the front.
  if (!Queue(event)) drops_.pop_back();
}

bool TakeMonitorEvent(MonitorEvent& event) {
  if (g_monitor_events.empty()) return false;
  event = g_monitor_events.front();
  g_monitor_events.pop_front();
  return true;
}

// At most four bytes and the terminator are written. Surrogates must be sorted out before the
// three-byte case, which would otherwise encode them; they and values above 0x10FFFF give an empty
// string.
void EncodeUtf8(unsigned codepoint, char (&out)[16]) {
  char* at = out;
  const auto put = [&at](unsigned byte) { *at++ = static_cast<char>(byte); };
  if (codepoint < 0x80) {
    put(codepoint);
  } else if (codepoint < 0x800) {
    // U+00E9 gives C3 A9: the top bits, 3, go into the lead byte and the low six, 0x29, into the
    // second.
    put(0xC0 | (codepoint >> 6));
    put(0x80 | (codepoint & 0x3F));
  } else if (codepoint >= 0xD800 && codepoint <= 0xDFFF) {
    // a surrogate is no character
  } else if (codepoint < 0x10000) {
    // U+20AC gives E2 82 AC.
    put(0xE0 | (codepoint >> 12));
    put(0x80 | ((codepoint >> 6) & 0x3F));
    put(0x80 | (codepoint & 0x3F));
  } else if (codepoint <= 0x10FFFF) {
    // U+1F600 gives F0 9F 98 80.
    put(0xF0 | (codepoint >> 18));
    put(0x80 | ((codepoint >> 12) & 0x3F));
    put(0x80 | ((codepoint >> 6) & 0x3F));
    put(0x80 | (codepoint & 0x3F));
  }
  *at = '\0';
}

}  // namespace zr::window
