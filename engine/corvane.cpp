// The engine's Lua module as far as the launcher sees it: it remembers the
// assets the launcher mounted while they are synchronised.
#include "engine/corvane.h"

#include <new>
#include <string>

namespace {

struct LauncherAssets {
  std::string data_dir;
  std::string data_package;
  std::string working_dir;
  std::string logical_data_path;
  std::string archive_root;
};

// Only the launcher's main thread calls in, so no lock.
LauncherAssets* g_assets = nullptr;

// The launcher never passes null, but a null must not crash the module.
std::string Text(const char* value) { return value != nullptr ? std::string(value) : std::string(); }

}  // namespace

extern "C" bool zr_lua_sync_launcher_assets(const char* data_dir, const char* data_package,
                                            const char* working_dir, const char* logical_data_path,
                                            const char* archive_root) {
  // No C++ exception may leave an extern "C" function: out of memory is a refusal.
  try {
    auto* assets = new LauncherAssets{Text(data_dir), Text(data_package), Text(working_dir),
                                      Text(logical_data_path), Text(archive_root)};
    delete g_assets;
    g_assets = assets;
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

extern "C" void zr_lua_unsync_launcher_assets(const char* /*data_dir*/, const char* /*data_package*/) {
  delete g_assets;
  g_assets = nullptr;
}
