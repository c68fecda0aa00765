// Relative path rules, built on the component walk that asset names use too,
// so that a configuration path and an asset name can never disagree.
#include "launcher/config/relative_path.h"

#include "foundation/name_walk.h"
#include "foundation/path.h"

namespace zr::launcher_app {

// The root comes from a validated configuration, so its components are kept as they are.
bool JoinUnderRoot(const std::string& root, const std::string& relative, std::string& out) {
  return WalkName(root, relative, out, PrefixRule::kAsIs, true);
}

bool MakeRelativeToRoot(const std::string& path, const std::string& root, std::string& out) {
  out = NormalizePath(path);
  if (out.empty()) return false;
  if (IsAbsolutePath(out)) {
    // With no root to measure from, an absolute path is inside nothing.
    if (root.empty() || !IsWithinPath(out, root)) return false;
    out = RelativeToPath(out, root);
  }
  // A leading '/' left here (a UNC path, or a root that was not absolute)
  // is rejected by the walk.
  return NormalizeAssetName(out, out);
}

}  // namespace zr::launcher_app
