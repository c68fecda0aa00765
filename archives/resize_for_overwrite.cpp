// Built as C++23 for std::string::resize_and_overwrite; the declaration is
// plain C++20, so every caller stays on the project's standard.
#include "archives/resize_for_overwrite.h"

namespace zr {

void ResizeForOverwrite(std::string& data, std::size_t size) {
#if defined(__cpp_lib_string_resize_and_overwrite)
  // The operation is told the capacity it got, which GCC 12's library may
  // have rounded up; the length asked for is what it keeps.
  data.resize_and_overwrite(size, [size](char*, std::size_t) { return size; });
#else
  data.resize(size);
#endif
}

}  // namespace zr
