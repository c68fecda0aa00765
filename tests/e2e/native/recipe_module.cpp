// A native Lua module written in C++, built by the package README's C++
// recipe (the test copies it to mymod.cpp). Its `fail` raises a Lua error
// while a local object with a destructor is alive: the launcher's Lua is the
// C++ build, so the error unwinds this frame and the destructor runs. Its
// `caught` throws and catches a C++ exception of its own, raised and unwound by
// the module's C++ runtime. On Linux its `exit_thread` ends a thread of its
// own with pthread_exit through a frame with a destructor, which the system's
// unwinder walks and the module's runtime cleans up.
#include <stdexcept>
#include <string>
#if !defined(_WIN32)
#include <pthread.h>
#endif

#include "lua.hpp"

namespace {

bool g_unwound = false;

struct MarksUnwinding {
  ~MarksUnwinding() { g_unwound = true; }
};

int Greet(lua_State* L) {
  lua_pushfstring(L, "hello %s from C++", luaL_checkstring(L, 1));
  return 1;
}

int Fail(lua_State* L) {
  MarksUnwinding marks;
  return luaL_error(L, "failure from C++ %d", 42);
}

int Unwound(lua_State* L) {
  lua_pushboolean(L, g_unwound);
  return 1;
}

// A frame of its own with a destructor, so the throw unwinds one before the catch.
[[gnu::noinline]] void Throw(const std::string& what) {
  const std::string kept = what;
  throw std::runtime_error(kept);
}

int Caught(lua_State* L) {
  std::string message;
  try {
    Throw("thrown in C++");
  } catch (const std::exception& error) {
    message = std::string("caught: ") + error.what();
  }
  lua_pushstring(L, message.c_str());
  return 1;
}

#if !defined(_WIN32)
bool g_thread_unwound = false;

struct MarksThreadUnwinding {
  ~MarksThreadUnwinding() { g_thread_unwound = true; }
};

void* EndsWithPthreadExit(void*) {
  MarksThreadUnwinding marks;
  pthread_exit(nullptr);
}

int ExitThread(lua_State* L) {
  pthread_t thread;
  const bool joined = pthread_create(&thread, nullptr, EndsWithPthreadExit, nullptr) == 0 &&
                      pthread_join(thread, nullptr) == 0;
  lua_pushboolean(L, joined && g_thread_unwound);
  return 1;
}
#endif

}  // namespace

extern "C" int luaopen_mymod(lua_State* L) {
  static const luaL_Reg functions[] = {
      {"greet", Greet}, {"fail", Fail}, {"unwound", Unwound}, {"caught", Caught}, {nullptr, nullptr}};
  luaL_newlib(L, functions);
#if !defined(_WIN32)
  lua_pushcfunction(L, ExitThread);
  lua_setfield(L, -2, "exit_thread");
#endif
  return 1;
}
