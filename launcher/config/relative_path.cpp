// Relative path rules, built on the component walk that asset names use too,
// so that a configuration path and an asset name can never disagree.
#include "launcher/config/relative_path.h"

#include <vector>

#include "foundation/name_walk.h"
#include "foundation/path.h"

namespace zr::launcher_app {

// Names checked on every require are nearly always normal already; for those
// the walk would split the text and join the same pieces again.
bool NormalizeRelativePath(const std::string& path, std::string& out) {
  if (IsNormalName(path)) {
    out = path;
    return true;
  }
  std::vector<std::string> stack;
  if (!AppendComponents(path, stack, 0)) return false;
  out = JoinComponents(stack);
  return true;
}

bool JoinUnderRoot(const std::string& root, const std::string& relative, std::string& out) {
  if (IsNormalName(relative) && (root.empty() || IsNormalName(root))) {
    out = root.empty() ? relative : root + '/' + relative;
    return true;
  }
  std::vector<std::string> stack = SplitNormalName(root);
  const std::size_t floor = stack.size();  // the root's own components stay
  if (!AppendComponents(relative, stack, floor)) return false;
  out = JoinComponents(stack);
  return true;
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
  return NormalizeRelativePath(out, out);
}

}  // namespace zr::launcher_app
