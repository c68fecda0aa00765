// Asset names turned into archive entry names, on the shared component walk.
#include "archives/entry_name.h"

#include <algorithm>
#include <vector>

#include "archives/entry_name_internal.h"
#include "foundation/name_walk.h"

namespace zr {
namespace {

// Every asset look-up runs these rules; reusing one stack per thread keeps a
// look-up from allocating more than the result.
std::vector<std::string>& EmptyStack() {
  thread_local std::vector<std::string> stack;
  stack.clear();
  return stack;
}

}  // namespace

bool IsNormalAssetName(std::string_view name) { return IsNormalName(name); }

bool NormalizeAssetNameByWalk(const std::string& name, std::string& out) {
  std::vector<std::string>& stack = EmptyStack();
  if (!AppendComponents(name, stack, 0)) return false;
  out = JoinComponents(stack);
  return true;
}

bool MapAssetNameByWalk(const std::string& prefix, const std::string& name, std::string& out) {
  std::vector<std::string>& stack = EmptyStack();
  // A prefix is already normal, so walking it only splits it.
  if (!AppendComponents(prefix, stack, 0)) return false;
  if (!AppendComponents(name, stack, stack.size()) || stack.empty()) return false;
  out = JoinComponents(stack);
  return true;
}

// Nearly every name that reaches these rules is already normal; for those
// the walk would split the text and join the same pieces again.
bool NormalizeAssetName(const std::string& name, std::string& out) {
  if (!IsNormalAssetName(name)) return NormalizeAssetNameByWalk(name, out);
  out = name;
  return true;
}

bool MapAssetName(const std::string& prefix, const std::string& name, std::string& out) {
  if (!IsNormalAssetName(name) || (!prefix.empty() && !IsNormalAssetName(prefix))) {
    return MapAssetNameByWalk(prefix, name, out);
  }
  if (prefix.empty()) {
    out = name;
    return true;
  }
  if (&out == &prefix || &out == &name) {
    out = prefix + '/' + name;  // building in place would overwrite an input
    return true;
  }
  // Assigning into `out` keeps the buffer of a caller that reuses one.
  out.reserve(prefix.size() + 1 + name.size());
  out.assign(prefix).append(1, '/').append(name);
  return true;
}

}  // namespace zr
