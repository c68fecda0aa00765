// Asset names turned into archive entry names, on the shared component walk.
#include "archives/entry_name.h"

#include "foundation/name_walk.h"

namespace zr {

bool NormalizeAssetName(const std::string& name, std::string& out) {
  return WalkName(std::string(), name, out, PrefixRule::kWalked, true);
}

bool IsNormalAssetName(std::string_view name) { return IsNormalName(name); }

bool MapAssetName(const std::string& prefix, const std::string& name, std::string& out) {
  return WalkName(prefix, name, out, PrefixRule::kWalked, false);
}

}  // namespace zr
