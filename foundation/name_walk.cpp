// The component walk behind asset names and relative configuration paths.
#include "foundation/name_walk.h"

#include "foundation/per_thread.h"

namespace zr {

namespace {

bool IsSeparator(char c) { return c == '/' || c == '\\'; }
bool IsAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Only ASCII letters make a drive: bytes from 0x80 up never do.
bool StartsWithDrive(std::string_view text) {
  return text.size() >= 2 && IsAsciiLetter(text[0]) && text[1] == ':';
}

// Every asset look-up may walk; reusing one stack per thread keeps a walk
// from allocating more than its result. Null when memory ran out.
std::vector<std::string>* EmptyStack() {
  static PerThread<std::vector<std::string>> stacks;
  std::vector<std::string>* stack = stacks.Get();
  if (stack != nullptr) stack->clear();
  return stack;
}

}  // namespace

bool AppendComponents(std::string_view text, std::vector<std::string>& stack, std::size_t floor) {
  if (!text.empty() && (IsSeparator(text[0]) || StartsWithDrive(text))) return false;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = start;
    while (end < text.size() && !IsSeparator(text[end])) ++end;
    const std::string_view component = text.substr(start, end - start);
    start = end + 1;
    if (component.empty() || component == ".") continue;
    if (component == "..") {
      if (stack.size() <= floor) return false;
      stack.pop_back();
      continue;
    }
    if (StartsWithDrive(component)) return false;
    stack.emplace_back(component);
  }
  return true;
}

std::string JoinComponents(const std::vector<std::string>& stack) {
  std::size_t length = stack.empty() ? 0 : stack.size() - 1;
  for (const std::string& component : stack) length += component.size();
  std::string joined;
  joined.reserve(length);
  for (std::size_t i = 0; i < stack.size(); ++i) {
    if (i != 0) joined += '/';
    joined += stack[i];
  }
  return joined;
}

bool IsNormalName(std::string_view text, bool drive_components_allowed) {
  // One pass over the bytes: every name of an archive that is opened comes
  // through here.
  std::size_t start = 0;  // of the component being read
  for (std::size_t i = 0;; ++i) {
    if (i < text.size() && text[i] != '/') {
      if (text[i] == '\\') return false;
      continue;
    }
    const std::string_view component = text.substr(start, i - start);
    if (component.empty() || component == "." || component == "..") return false;
    if (!drive_components_allowed && StartsWithDrive(component)) return false;
    if (i == text.size()) return true;
    start = i + 1;
  }
}

std::vector<std::string> SplitNormalName(std::string_view name) {
  std::vector<std::string> components;
  std::size_t start = 0;
  while (start < name.size()) {
    std::size_t end = name.find('/', start);
    if (end == std::string_view::npos) end = name.size();
    if (end > start) components.emplace_back(name.substr(start, end - start));
    start = end + 1;
  }
  return components;
}

bool JoinsNormally(std::string_view prefix, std::string_view name, bool drive_components_allowed) {
  return IsNormalName(name, drive_components_allowed) &&
         (prefix.empty() || IsNormalName(prefix, drive_components_allowed));
}

bool WalkName(const std::string& prefix, const std::string& name, std::string& out,
              PrefixRule prefix_rule, bool empty_allowed) {
  if (JoinsNormally(prefix, name)) {
    if (prefix.empty()) {
      out = name;
    } else if (&out == &prefix || &out == &name) {
      out = prefix + '/' + name;  // building in place would overwrite an input
    } else {
      // Assigning into `out` keeps the buffer of a caller that reuses one.
      out.reserve(prefix.size() + 1 + name.size());
      out.assign(prefix).append(1, '/').append(name);
    }
    return true;
  }
  std::vector<std::string> own;
  std::vector<std::string>* kept = EmptyStack();
  std::vector<std::string>& stack = kept != nullptr ? *kept : own;
  if (prefix_rule == PrefixRule::kAsIs) {
    stack = SplitNormalName(prefix);
  } else if (!AppendComponents(prefix, stack, 0)) {
    return false;
  }
  if (!AppendComponents(name, stack, stack.size())) return false;
  if (stack.empty() && !empty_allowed) return false;
  out = JoinComponents(stack);
  return true;
}

}  // namespace zr
