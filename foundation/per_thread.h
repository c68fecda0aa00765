// One object per thread, made on first use and destroyed when its thread
// ends, kept through the platform's thread slot instead of a thread_local
// variable (see ThreadSlot for why).
#pragma once

#include <new>

#include "foundation/platform.h"

namespace zr {

// Declare it as a function-local static; T needs a default constructor.
template <typename T>
class PerThread {
 public:
  PerThread() noexcept : slot_(&Release) {}

  // This thread's object; null only when memory or the slot ran out.
  T* Get() noexcept {
    if (void* held = slot_.Get()) return static_cast<T*>(held);
    T* made = new (std::nothrow) T();
    if (made != nullptr && !slot_.Set(made)) {
      delete made;
      made = nullptr;
    }
    return made;
  }

 private:
  static void Release(void* held) { delete static_cast<T*>(held); }

  platform::ThreadSlot slot_;
};

}  // namespace zr
