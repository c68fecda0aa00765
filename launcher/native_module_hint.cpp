// The hint for a native module that lies among the assets.
#include "launcher/native_module_hint.h"

#include <algorithm>

#include "assets/asset_read.h"
#include "launcher/config/asset_lookup.h"
#include "launcher/process_state.h"

namespace zr::launcher_app {

#if defined(_WIN32)
constexpr const char* kNativeSuffix = ".dll";
#else
constexpr const char* kNativeSuffix = ".so";
#endif

std::string NativeModuleHint(const char* name) {
  // The name package.cpath's "?" becomes: dots are folders.
  std::string library = name;
  std::replace(library.begin(), library.end(), '.', '/');
  library += kNativeSuffix;
  FoundAsset found;
  AssetError error;
  if (FindAssetUnder(library, ModuleArchiveRoot(), AssetUse::kLocate, true, found, error) != AssetFind::kFound) {
    return std::string();
  }
  return "no native module in an archive: '" + found.name + "' lies inside '" + found.source +
         "'; ship it beside the launcher";
}

}  // namespace zr::launcher_app
