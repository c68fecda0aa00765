// The Lua side of the window layer: the module table, the window objects and
// the event tables. Expected failures return nil and a message, as zr.assets
// does; a wrong argument is an argument error. The functions here hold only
// trivially destructible values while they call Lua (see window_layer.h).
#include "window/window_module.h"

#include <cmath>
#include <cstring>
#include <lua.hpp>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "window/window_layer.h"

namespace zr::window {
namespace {

// Registry name of the metatable shared by window objects. OpenWindow attaches it and SlotArgument
// checks against it, so a method called on some other userdata raises an argument error before its
// memory is read as a WindowSlot.
constexpr const char* kWindowType = "zr.window.Window";
constexpr const char* kLayerField = "zr.window.layer";  // registry: this state's layer user
constexpr const char* kDefaultTitle = "zr-launcher";

// Ends a Lua function with nil and the message: its callers return the 2 given here, and Lua takes
// the top two stack values whatever lies below them. Lua copies the text, so the Failure may live
// in the caller's frame.
int Fail(lua_State* state, const Failure& failure) {
  lua_pushnil(state);
  lua_pushstring(state, failure.text);
  return 2;
}

// The address of this state's layer user: windows it opened are destroyed,
// and GLFW terminated, when the state closes and collects it.
const void* LayerUser(lua_State* state) {
  // The registry keeps the userdata alive, so its address stays valid after the pop. Throughout
  // the file lua_settop(state, -2) removes exactly the top value.
  lua_getfield(state, LUA_REGISTRYINDEX, kLayerField);
  const void* user = lua_touserdata(state, -1);
  lua_settop(state, -2);
  return user;
}

// Runs as the layer user's __gc. Argument 1 is the userdata itself, so this is the same address
// that LayerUser passed to AcquireLayer and Open.
int ReleaseLayerUser(lua_State* state) {
  ReleaseUser(lua_touserdata(state, 1));
  return 0;
}

void CreateLayerUser(lua_State* state) {
  lua_getfield(state, LUA_REGISTRYINDEX, kLayerField);
  // Opening the module again in the same state must keep the first user. Replacing it would leave
  // the old one to the collector, whose finaliser would destroy the windows opened under it.
  const bool exists = !lua_isnil(state, -1);
  lua_settop(state, -2);
  if (exists) return;
  // One byte is enough, as only the address is used, as an identity.
  lua_newuserdatauv(state, 1, 0);  // user
  lua_createtable(state, 0, 1);    // user, metatable
  lua_pushcfunction(state, ReleaseLayerUser);
  // __gc has to be in the metatable before lua_setmetatable: Lua marks an object for finalisation
  // at that moment, and a field added later would not make it run.
  lua_setfield(state, -2, "__gc");
  lua_setmetatable(state, -2);  // user
  lua_setfield(state, LUA_REGISTRYINDEX, kLayerField);
}

// An absent field reads as false. Lua's truth rules apply to the rest, so even 0 or an empty
// string counts as true.
bool RegistryFlag(lua_State* state, const char* field) {
  lua_getfield(state, LUA_REGISTRYINDEX, field);
  const bool value = lua_toboolean(state, -1);
  lua_settop(state, -2);
  return value;
}

// Pushes the default title and returns it; it lives while it is on the stack.
const char* PushDefaultTitle(lua_State* state) {
  // Only a real string is accepted. Anything else is popped before the fallback is pushed, so
  // exactly one value is added on either path, and the caller relies on that.
  if (lua_getfield(state, LUA_REGISTRYINDEX, kProgramNameField) == LUA_TSTRING) return lua_tostring(state, -1);
  lua_settop(state, -2);
  return lua_pushstring(state, kDefaultTitle);
}

// Goes before the layer calls that need GLFW running. It is repeated on each such call because any
// of them may be the first; the scaling flag matters only to the one that initialises.
bool Acquire(lua_State* state, Failure& failure) {
  return AcquireLayer(LayerUser(state), RegistryFlag(state, kHiDPIDisabledField), failure);
}

// The four setters expect the table on top of the stack. The pushed value moves it to -2, and
// lua_setfield pops that value, so the table is on top again for the next call.
void SetInteger(lua_State* state, const char* field, lua_Integer value) {
  lua_pushinteger(state, value);
  lua_setfield(state, -2, field);
}

void SetNumber(lua_State* state, const char* field, double value) {
  lua_pushnumber(state, value);
  lua_setfield(state, -2, field);
}

void SetBoolean(lua_State* state, const char* field, bool value) {
  lua_pushboolean(state, value);
  lua_setfield(state, -2, field);
}

// Lua copies the string, so text inside an Event or MonitorEvent on the C++ frame may be passed.
void SetString(lua_State* state, const char* field, const char* value) {
  lua_pushstring(state, value);
  lua_setfield(state, -2, field);
}

// ---- module functions ----

void PushMonitor(lua_State* state, const MonitorInfo& m) {
  // The 10 only reserves room for the fields set below; a wrong count would cost a rehash, not
  // correctness.
  lua_createtable(state, 0, 10);
  SetString(state, "name", m.name);
  SetInteger(state, "x", m.x);
  SetInteger(state, "y", m.y);
  SetInteger(state, "width", m.width);
  SetInteger(state, "height", m.height);
  SetInteger(state, "refresh", m.refresh);
  SetNumber(state, "scale_x", m.scale_x);
  SetNumber(state, "scale_y", m.scale_y);
  SetInteger(state, "width_mm", m.width_mm);
  SetInteger(state, "height_mm", m.height_mm);
}

void PushMode(lua_State* state, const VideoMode& m) {
  lua_createtable(state, 0, 6);
  SetInteger(state, "width", m.width);
  SetInteger(state, "height", m.height);
  SetInteger(state, "refresh", m.refresh);
  SetInteger(state, "red_bits", m.red_bits);
  SetInteger(state, "green_bits", m.green_bits);
  SetInteger(state, "blue_bits", m.blue_bits);
}

// Builds a Lua sequence from C++ records: records[0] goes to index 1, and a count of 0 gives an
// empty table. `push` must leave exactly one new value on top, since lua_rawseti pops one and
// expects the array right beneath it.
template <typename Record>
int PushArray(lua_State* state, const Record* records, int count, void (*push)(lua_State*, const Record&)) {
  lua_createtable(state, count, 0);
  for (int i = 0; i < count; ++i) {
    push(state, records[i]);
    lua_rawseti(state, -2, i + 1);
  }
  return 1;
}

int Monitors(lua_State* state) {
  Failure failure;
  const MonitorInfo* monitors = nullptr;
  int count = 0;
  // The order matters: ListMonitors requires an acquired layer, and the short circuit leaves in
  // `failure` the reason of whichever call failed.
  if (!Acquire(state, failure) || !ListMonitors(monitors, count, failure)) return Fail(state, failure);
  return PushArray(state, monitors, count, PushMonitor);
}

int Modes(lua_State* state) {
  // Checked before Acquire, so a wrong argument raises without starting GLFW. The range is left to
  // ListModes: modes(0) returns nil and "invalid monitor index: 0" instead of raising.
  const lua_Integer index = luaL_checkinteger(state, 1);
  Failure failure;
  const VideoMode* modes = nullptr;
  int count = 0;
  if (!Acquire(state, failure) || !ListModes(index, modes, count, failure)) return Fail(state, failure);
  return PushArray(state, modes, count, PushMode);
}

// open's option fields: absent (nil) keeps the default; a value of the wrong
// kind is an argument error naming the field.
int OptionError(lua_State* state, const char* field, const char* expected) {
  // luaL_argerror does not return; the int result is only for form. The option readers therefore
  // carry on after calling this as if the value were good.
  return luaL_argerror(state, 1, lua_pushfstring(state, "'%s' must be %s", field, expected));
}

// Reads with lua_getfield, so __index metamethods are honoured. Integral floats and numeric
// strings convert (800.0 and "800" give 800), while 800.5 is an error. An empty result means the
// field was nil.
std::optional<lua_Integer> IntegerOption(lua_State* state, const char* field) {
  lua_getfield(state, 1, field);
  std::optional<lua_Integer> value;
  if (!lua_isnil(state, -1)) {
    int is_integer = 0;
    value = lua_tointegerx(state, -1, &is_integer);
    if (!is_integer) OptionError(state, field, "an integer");
  }
  lua_settop(state, -2);
  return value;
}

int SizeOption(lua_State* state, const char* field, int fallback) {
  const std::optional<lua_Integer> value = IntegerOption(state, field);
  if (!value) return fallback;
  // The range is tested on the 64-bit value, before the cast: 4294967297 would otherwise be cut
  // down to 1 and pass. The message spells out kMaxWindowSize, so the two have to change together.
  if (*value < 1 || *value > kMaxWindowSize) OptionError(state, field, "an integer from 1 to 32767");
  return static_cast<int>(*value);
}

bool BooleanOption(lua_State* state, const char* field, bool fallback) {
  const int type = lua_getfield(state, 1, field);
  // Stricter than Lua's own truth test, under which 0 would count as true. An explicit false is
  // not nil, so it does override a default of true.
  if (type != LUA_TNIL && type != LUA_TBOOLEAN) OptionError(state, field, "a boolean");
  const bool value = type == LUA_TNIL ? fallback : lua_toboolean(state, -1);
  lua_settop(state, -2);
  return value;
}

// Leaves the value on the stack, which keeps the string alive: an __index
// metamethod may hand out one that nothing else holds.
const char* PushStringOption(lua_State* state, const char* field) {
  // A number is refused even though lua_tostring could convert it. For nil the result is a null
  // pointer, but a value is still on the stack for the caller to pop.
  const int type = lua_getfield(state, 1, field);
  if (type != LUA_TNIL && type != LUA_TSTRING) OptionError(state, field, "a string");
  return lua_tostring(state, -1);
}

// Leaves the title on the stack (see PushStringOption).
void ReadOptions(lua_State* state, WindowOptions& options) {
  options.title = PushStringOption(state, "title");
  // The nil is replaced, not covered, so one title slot remains in both cases. That string must
  // stay on the stack until Open has used options.title.
  if (options.title == nullptr) {
    lua_settop(state, -2);
    options.title = PushDefaultTitle(state);
  }
  // The current member serves as the fallback, which keeps the defaults in WindowOptions alone:
  // {width = 800} yields 800 by 720.
  options.width = SizeOption(state, "width", options.width);
  options.height = SizeOption(state, "height", options.height);
  // Not range-checked here; a monitor that does not exist is reported by Open as nil and a
  // message.
  options.fullscreen = IntegerOption(state, "fullscreen");
  options.resizable = BooleanOption(state, "resizable", options.resizable);
  options.visible = BooleanOption(state, "visible", options.visible);
  // An absent api keeps opengl false, the same as "none". The comparison is case-sensitive.
  if (const char* api = PushStringOption(state, "api")) {
    options.opengl = std::strcmp(api, "opengl") == 0;
    if (!options.opengl && std::strcmp(api, "none") != 0) OptionError(state, "api", "\"none\" or \"opengl\"");
  }
  // Outside the if because PushStringOption leaves a value even for nil; the title is on top again
  // afterwards.
  lua_settop(state, -2);
}

// A window object's userdata holds a pointer, so that a finaliser called
// twice (by hand, then by the collector) frees once and an iterator that
// outlives it finds nothing.
using WindowSlot = Window*;

// Null when there is no memory; nothing may throw into the Lua frame.
Window* NewWindow() {
  // `new` reports exhaustion by throwing, and the exception has to stop here. OpenWindow turns the
  // null into an ordinary failure.
  try {
    return new Window();
  } catch (const std::exception&) {
    return nullptr;
  }
}

int OpenWindow(lua_State* state) {
  // Clearing the stack first puts the new table at index 1, where the option readers look. With an
  // explicit nil still there it would land at 2.
  if (lua_isnoneornil(state, 1)) {
    lua_settop(state, 0);
    lua_createtable(state, 0, 0);
  }
  luaL_checktype(state, 1, LUA_TTABLE);
  WindowOptions options;
  // Options are read before the layer is acquired, so a wrong one raises without GLFW having been
  // started.
  ReadOptions(state, options);
  Failure failure;
  if (!Acquire(state, failure)) return Fail(state, failure);
  // The userdata is allocated before the Window: a Lua memory error at this point has no Window to
  // leak.
  auto* slot = static_cast<WindowSlot*>(lua_newuserdatauv(state, sizeof(WindowSlot), 0));  // options, title, window
  *slot = nullptr;
  // From here on the collector may run Collect on this userdata, so the slot must already be null.
  luaL_setmetatable(state, kWindowType);
  *slot = NewWindow();
  if (*slot == nullptr) return Fail(state, Failure{"not enough memory"});
  // On failure the closed Window stays in its slot, and Collect frees it later. The user passed is
  // the one Acquire registered, which ties the window to this state's ReleaseUser.
  if (!(*slot)->Open(LayerUser(state), options, failure)) return Fail(state, failure);
  return 1;
}

// Calls no Lua code for the events: they wait in the windows' queues until an events() iterator
// takes them.
int Poll(lua_State* /*state*/) {
  PollEvents();
  return 0;
}

int Wait(lua_State* state) {
  const double seconds = luaL_optnumber(state, 1, -1);
  // Only a given argument is checked, so -1 as the internal "no limit" is reachable by wait() but
  // wait(-1) is an error. NaN fails the >= 0 test, infinity fails isfinite, and wait(0) is
  // accepted.
  if (!lua_isnoneornil(state, 1)) luaL_argcheck(state, seconds >= 0 && std::isfinite(seconds), 1, "non-negative seconds expected");
  WaitEvents(seconds);
  return 0;
}

// ---- window methods ----

WindowSlot& SlotArgument(lua_State* state) { return *static_cast<WindowSlot*>(luaL_checkudata(state, 1, kWindowType)); }

// Null once collected.
Window* AnyWindow(lua_State* state) { return SlotArgument(state); }

// Covers both closed states: the slot emptied by Collect, and a Window that exists but has been
// destroyed. luaL_error does not return, so the dereference below is reached only with an open
// window.
Window& OpenWindowArgument(lua_State* state) {
  Window* window = AnyWindow(state);
  if (window == nullptr || !window->IsOpen()) luaL_error(state, "attempt to use a closed window");
  return *window;
}

int PushPair(lua_State* state, lua_Integer a, lua_Integer b) {
  lua_pushinteger(state, a);
  lua_pushinteger(state, b);
  return 2;
}

int Size(lua_State* state) {
  int width = 0, height = 0;
  OpenWindowArgument(state).Size(width, height);
  return PushPair(state, width, height);
}

int FramebufferSize(lua_State* state) {
  int width = 0, height = 0;
  OpenWindowArgument(state).FramebufferSize(width, height);
  return PushPair(state, width, height);
}

int ContentScale(lua_State* state) {
  float x = 1, y = 1;
  OpenWindowArgument(state).ContentScale(x, y);
  lua_pushnumber(state, x);
  lua_pushnumber(state, y);
  return 2;
}

int Position(lua_State* state) {
  int x = 0, y = 0;
  OpenWindowArgument(state).Position(x, y);
  return PushPair(state, x, y);
}

int SetTitle(lua_State* state) {
  Window& window = OpenWindowArgument(state);
  // The string is argument 2 and stays on the stack during the call. A NUL inside it would end the
  // title early.
  window.SetTitle(luaL_checkstring(state, 2));
  return 0;
}

int CheckSize(lua_State* state, int argument) {
  const lua_Integer value = luaL_checkinteger(state, argument);
  luaL_argcheck(state, value >= 1 && value <= kMaxWindowSize, argument, "size from 1 to 32767 expected");
  return static_cast<int>(value);
}

int SetSize(lua_State* state) {
  Window& window = OpenWindowArgument(state);
  const int width = CheckSize(state, 2);
  const int height = CheckSize(state, 3);
  Failure failure;
  // A size outside 1 to 32767 has already raised in CheckSize; what fails here is reported as nil
  // and a message. Success returns true so that callers can tell the two apart.
  if (!window.SetSize(width, height, failure)) return Fail(state, failure);
  lua_pushboolean(state, 1);
  return 1;
}

// Uses AnyWindow so that a loop testing it does not raise once the window is closed; a collected
// window answers true.
int ShouldClose(lua_State* state) {
  Window* window = AnyWindow(state);
  lua_pushboolean(state, window == nullptr || window->ShouldClose());
  return 1;
}

int Native(lua_State* state) {
  const NativeHandles handles = OpenWindowArgument(state).Native();
  // A light userdata only carries the value. On X11 it is an XID in pointer form and must not be
  // dereferenced.
  lua_pushlightuserdata(state, handles.window);
  // Without a display a single value is returned, so the second result in Lua is nil and not a
  // null pointer.
  if (handles.display == nullptr) return 1;
  lua_pushlightuserdata(state, handles.display);
  return 2;
}

// These strings are what scripts compare against, so changing one breaks them. A new EventType
// needs a name here and a case in PushEvent, or its events arrive as "unknown" with no other
// field.
const char* TypeName(EventType type) {
  switch (type) {
    case EventType::kClose: return "close";
    case EventType::kResize: return "resize";
    case EventType::kFramebuffer: return "framebuffer";
    case EventType::kScale: return "scale";
    case EventType::kFocus: return "focus";
    case EventType::kKey: return "key";
    case EventType::kChar: return "char";
    case EventType::kMouseButton: return "mouse_button";
    case EventType::kCursor: return "cursor";
    case EventType::kScroll: return "scroll";
    case EventType::kDrop: return "drop";
    case EventType::kIconify: return "iconify";
    case EventType::kMaximize: return "maximize";
    case EventType::kMove: return "move";
  }
  return "unknown";
}

const char* ActionName(Action action) {
  switch (action) {
    case Action::kRelease: return "release";
    case Action::kPress: return "press";
    case Action::kRepeat: return "repeat";
  }
  return "press";
}

// Expects the event table on top. The nested table is built above it, and the last lua_setfield
// stores and pops it.
void SetModifiers(lua_State* state, const Modifiers& mods) {
  lua_createtable(state, 0, 4);
  SetBoolean(state, "shift", mods.shift);
  SetBoolean(state, "control", mods.control);
  SetBoolean(state, "alt", mods.alt);
  SetBoolean(state, "super", mods.super);
  lua_setfield(state, -2, "mods");
}

// The paths are the window's until its next TakeEvent: a memory error while
// they are pushed leaves nothing of this frame to destroy.
void SetPaths(lua_State* state, const std::vector<std::string>& paths) {
  lua_createtable(state, static_cast<int>(paths.size()), 0);
  for (std::size_t i = 0; i < paths.size(); ++i) {
    lua_pushlstring(state, paths[i].data(), paths[i].size());
    lua_rawseti(state, -2, static_cast<lua_Integer>(i) + 1);
  }
  lua_setfield(state, -2, "paths");
}

// Leaves one table holding only the fields its type gives meaning to; the rest read as nil. The
// size hint of 6 fits the largest case, a key event with type, key, scancode, name, action and
// mods.
void PushEvent(lua_State* state, const Event& e, const Window& window) {
  lua_createtable(state, 0, 6);
  lua_pushstring(state, TypeName(e.type));
  lua_setfield(state, -2, "type");
  switch (e.type) {
    case EventType::kClose:
      break;
    case EventType::kResize:
    case EventType::kFramebuffer:
      SetInteger(state, "width", e.width);
      SetInteger(state, "height", e.height);
      break;
    case EventType::kScale:
    case EventType::kCursor:
    case EventType::kScroll:
      SetNumber(state, "x", e.x);
      SetNumber(state, "y", e.y);
      break;
    case EventType::kFocus:
      SetBoolean(state, "focused", e.focused);
      break;
    case EventType::kKey:
      SetInteger(state, "key", e.key);
      SetInteger(state, "scancode", e.scancode);
      // A key the layout does not name has no name field at all, so scripts can test for nil.
      if (e.has_name) SetString(state, "name", e.text);
      lua_pushstring(state, ActionName(e.action));
      lua_setfield(state, -2, "action");
      SetModifiers(state, e.mods);
      break;
    case EventType::kChar:
      SetInteger(state, "codepoint", e.codepoint);
      SetString(state, "text", e.text);
      break;
    case EventType::kMouseButton:
      SetInteger(state, "button", e.button);
      lua_pushstring(state, ActionName(e.action));
      lua_setfield(state, -2, "action");
      SetModifiers(state, e.mods);
      break;
    case EventType::kDrop:
      // DroppedPaths belongs to the event taken last, so this has to run before another TakeEvent
      // on the same window, as it does in NextEvent.
      SetPaths(state, window.DroppedPaths());
      break;
    case EventType::kIconify:
      SetBoolean(state, "iconified", e.iconified);
      break;
    case EventType::kMaximize:
      SetBoolean(state, "maximized", e.maximized);
      break;
    case EventType::kMove:
      // Event keeps positions as doubles; the cast gives Lua integers, so a stored -8.0 arrives as
      // -8.
      SetInteger(state, "x", static_cast<lua_Integer>(e.x));
      SetInteger(state, "y", static_cast<lua_Integer>(e.y));
      break;
  }
}

// The iterator events() returns: the window is its upvalue; each call takes
// the oldest queued event, nil when none is left or the window is closed.
int NextEvent(lua_State* state) {
  // No type check is needed: Events makes this closure only after checking its argument. The
  // upvalue also keeps the window object from being collected while the iterator is in use.
  Window* window = *static_cast<WindowSlot*>(lua_touserdata(state, lua_upvalueindex(1)));
  Event event;
  // Returning no value reads as nil and ends a for loop. The queue is live, not a snapshot: events
  // polled during the loop are delivered too, and two iterators on one window share them, each
  // event going to one.
  if (window == nullptr || !window->TakeEvent(event)) return 0;
  PushEvent(state, event, *window);
  return 1;
}

// The iterator monitor_events() returns: each call takes the oldest monitor
// change, nil when none is left.
int NextMonitorEvent(lua_State* state) {
  // The queue belongs to the layer, not to an iterator, so a change taken through one iterator is
  // not seen by another.
  MonitorEvent event;
  if (!TakeMonitorEvent(event)) return 0;
  lua_createtable(state, 0, 3);
  SetString(state, "type", event.connected ? "connected" : "disconnected");
  SetString(state, "name", event.name);
  SetInteger(state, "index", event.index);
  return 1;
}

// Starts the layer, so that changes are seen from now on; without a window
// system the iterator simply finds nothing.
int MonitorEvents(lua_State* state) {
  Failure failure;
  Acquire(state, failure);
  lua_pushcfunction(state, NextMonitorEvent);
  return 1;
}

int Events(lua_State* state) {
  // Called only for its check: a window already closed raises here, while one closed later just
  // ends the iteration.
  OpenWindowArgument(state);
  // Drops extra arguments so that the window is on top, where lua_pushcclosure takes its upvalue.
  lua_settop(state, 1);
  lua_pushcclosure(state, NextEvent, 1);
  return 1;
}

// Also serves as __close, so a `local w <close>` variable closes its window on leaving the scope.
// The Window itself stays allocated until Collect, which lets later method calls find a closed
// object.
int Close(lua_State* state) {
  if (Window* window = AnyWindow(state)) window->Destroy();
  return 0;
}

int Collect(lua_State* state) {
  WindowSlot& slot = SlotArgument(state);
  // The destructor closes the window if it is still open. `slot` is a reference into the userdata,
  // so the null written next is what a second call sees, and deleting null does nothing.
  delete slot;
  slot = nullptr;
  return 0;
}

int ToString(lua_State* state) {
  Window* window = AnyWindow(state);
  if (window != nullptr && window->IsOpen()) {
    // Prints the address of the Window, not that of its userdata.
    lua_pushfstring(state, "zr.window (%p)", static_cast<void*>(window));
  } else {
    lua_pushliteral(state, "zr.window (closed)");
  }
  return 1;
}

const luaL_Reg kModuleFunctions[] = {
    {"monitors", Monitors}, {"modes", Modes}, {"open", OpenWindow}, {"poll", Poll}, {"wait", Wait},
    {"monitor_events", MonitorEvents},        {nullptr, nullptr},
};

const luaL_Reg kWindowMethods[] = {
    {"size", Size},
    {"framebuffer_size", FramebufferSize},
    {"content_scale", ContentScale},
    {"position", Position},
    {"set_title", SetTitle},
    {"set_size", SetSize},
    {"should_close", ShouldClose},
    {"native", Native},
    {"events", Events},
    {"close", Close},
    {nullptr, nullptr},
};

// The null __index does not end the list, since luaL_setfuncs stops at a null name. It stores
// false as a placeholder, which OpenWindowModule replaces.
const luaL_Reg kWindowMetamethods[] = {
    {"__gc", Collect},
    {"__close", Close},
    {"__tostring", ToString},
    {"__index", nullptr},  // filled below
    {nullptr, nullptr},
};

}  // namespace

int OpenWindowModule(lua_State* state) {
  // Must come before any window exists: LayerUser needs the entry, and lua_close runs finalisers
  // in reverse order of marking, so remaining windows are collected before the layer user is
  // released.
  CreateLayerUser(state);
  // The metatable is pushed whether or not it is new, so the pop after the block applies to both
  // cases; only a new one is filled.
  if (luaL_newmetatable(state, kWindowType)) {  // metatable
    luaL_setfuncs(state, kWindowMetamethods, 0);
    luaL_newlib(state, kWindowMethods);  // metatable, methods
    lua_setfield(state, -2, "__index");
  }
  lua_settop(state, -2);
  luaL_newlib(state, kModuleFunctions);
  return 1;
}

// Only registers the opener: the module is built at the first require of "zr.window", and GLFW is
// not started until a function that acquires the layer is called.
void PreloadWindowModule(lua_State* state) {
  luaL_getsubtable(state, LUA_REGISTRYINDEX, LUA_PRELOAD_TABLE);  // preload
  lua_pushcfunction(state, OpenWindowModule);
  lua_setfield(state, -2, "zr.window");
  lua_settop(state, -2);
}

}  // namespace zr::window
