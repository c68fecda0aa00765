// Asset names turned into archive entry names, on the shared component walk.
#include "archives/entry_name.h"

#include <vector>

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

bool NormalizeAssetName(const std::string& name, std::string& out) {
  std::vector<std::string>& stack = EmptyStack();
  if (!AppendComponents(name, stack, 0)) return false;
  out = JoinComponents(stack);
  return true;
}

bool MapAssetName(const std::string& prefix, const std::string& name, std::string& out) {
  std::vector<std::string>& stack = EmptyStack();
  // A prefix is already normal, so walking it only splits it.
  if (!AppendComponents(prefix, stack, 0)) return false;
  if (!AppendComponents(name, stack, stack.size())) return false;
  if (stack.empty()) return false;
  out = JoinComponents(stack);
  return true;
}

}  // namespace zr
