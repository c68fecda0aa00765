// The engine's Lua module as far as the launcher sees it: it remembers the
// assets the launcher mounted while they are synchronised.
//
// Written with C library calls only, so the module needs no C++ runtime and
// a launch does not pay for loading one.
#include "engine/corvane.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr int kFieldCount = 5;

// data_dir, data_package, working_dir, logical_data_path, archive_root: each
// a malloc'ed copy, or all null while nothing is synchronised. Only the
// launcher's main thread calls in, so no lock.
char* g_assets[kFieldCount] = {};

void Forget(char* (&fields)[kFieldCount]) {
  for (char*& field : fields) {
    std::free(field);
    field = nullptr;
  }
}

}  // namespace

extern "C" bool zr_lua_sync_launcher_assets(const char* data_dir, const char* data_package,
                                            const char* working_dir, const char* logical_data_path,
                                            const char* archive_root) {
  const char* values[kFieldCount] = {data_dir, data_package, working_dir, logical_data_path, archive_root};
  char* copies[kFieldCount] = {};
  for (int i = 0; i < kFieldCount; ++i) {
    // The launcher never passes null, but a null must not crash the module.
    copies[i] = strdup(values[i] != nullptr ? values[i] : "");
    if (copies[i] == nullptr) {  // out of memory is a refusal; the old copies stay
      Forget(copies);
      return false;
    }
  }
  Forget(g_assets);
  std::memcpy(g_assets, copies, sizeof copies);
  return true;
}

extern "C" void zr_lua_unsync_launcher_assets(const char* /*data_dir*/, const char* /*data_package*/) {
  Forget(g_assets);
}
