// Path text rules: normal form, joining, directory part and containment.
#include "foundation/path.h"

#include <string_view>

#include "foundation/byte_string.h"

namespace zr {

namespace {

bool IsSlash(char c) { return c == '/' || c == '\\'; }

// Repeats ReplaceAll until a pass finds nothing: "///" needs two passes.
void ReplaceUntilStable(std::string& text, const std::string& pattern, const std::string& replacement) {
  while (ReplaceAll(text, pattern, replacement) != 0) {
  }
}

// A first component that a ".." must not remove: the empty one in front of a
// leading '/', or a drive such as "d:".
bool IsRootComponent(std::string_view component) {
  return component.empty() || (component.size() == 2 && component[1] == ':');
}

// Cancels "x/.." pairs left to right, which gives the same result as
// removing the first such pair again and again.
std::string CollapseDotDot(const std::string& text) {
  std::vector<std::string_view> kept;
  const std::string_view view(text);
  std::size_t start = 0;
  bool first = true;
  while (start <= view.size()) {
    const std::size_t slash = view.find('/', start);
    const std::size_t end = slash == std::string_view::npos ? view.size() : slash;
    const std::string_view component = view.substr(start, end - start);
    // A trailing slash gives no last component.
    if (slash == std::string_view::npos && component.empty() && !first) break;
    first = false;
    if (component == ".." && !kept.empty() && kept.back() != "..") {
      if (kept.size() == 1 && IsRootComponent(kept.front())) {
        // Climbing above the root stays at the root.
      } else {
        kept.pop_back();
      }
    } else {
      kept.push_back(component);
    }
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  std::string result;
  result.reserve(text.size());
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i != 0) result += '/';
    result += kept[i];
  }
  return result;
}

}  // namespace

std::string NormalizePath(const std::string& path) {
  std::string text = path;
  if (HasDrivePrefix(text)) text = LowerCaseRange(text, 0, 1);
  const bool unc = text.size() >= 2 && text[0] == '\\' && text[1] == '\\';
  ReplaceAll(text, "\\", "/");
  ReplaceUntilStable(text, "//", "/");
  ReplaceUntilStable(text, "/./", "/");
  if (unc) text.replace(0, 1, "\\\\");
  while (text.size() >= 2 && text[0] == '.' && text[1] == '/') text.erase(0, 2);
  while (text.size() >= 2 && text[text.size() - 2] == '/' && text.back() == '.') {
    text.erase(text.size() - 2);
  }
  // A single component (no slash, or only a leading one) has nothing to collapse.
  if (text.find('/') != std::string::npos) text = CollapseDotDot(text);
  // A drive can surface once "./" or "x/.." in front of it is gone ("./S:x");
  // lower it too, so that the normal form of a normal form is itself.
  if (HasDrivePrefix(text)) text = LowerCaseRange(text, 0, 1);
  return text;
}

std::string JoinPathParts(const std::vector<std::string>& parts) {
  std::string joined;
  bool first = true;
  for (const std::string& part : parts) {
    if (part.empty()) continue;
    std::string piece = TrimRight(TrimLeft(part, "/"), "/");
    // An absolute first part stays absolute.
    if (first && part[0] == '/') piece.insert(0, 1, '/');
    if (!first) joined += '/';
    joined += piece;
    first = false;
  }
  return NormalizePath(joined);
}

std::string JoinPathParts(const std::string& a, const std::string& b) {
  return JoinPathParts(std::vector<std::string>{a, b});
}

std::string JoinPathParts(const std::string& a, const std::string& b, const std::string& c) {
  return JoinPathParts(std::vector<std::string>{a, b, c});
}

std::string DirectoryPart(const std::string& path) {
  for (std::size_t i = path.size(); i-- > 1;) {
    if (IsSlash(path[i]) || path[i] == ':') return path.substr(0, i + 1);
  }
  return std::string();
}


bool HasDrivePrefix(const std::string& path) { return path.size() > 2 && path[1] == ':'; }

bool IsAbsolutePath(const std::string& path) {
  return HasDrivePrefix(path) || (!path.empty() && path[0] == '/');
}

bool BeginsWithComponents(std::string_view path, std::string_view root) {
  if (path.size() < root.size() || path.compare(0, root.size(), root) != 0) return false;
  return path.size() == root.size() || path[root.size()] == '/';
}

namespace {

// The empty root (what "/" normalises to) holds every path.
bool IsWithinNormal(const std::string& q, const std::string& p) {
  return p.empty() || BeginsWithComponents(q, p);
}

}  // namespace

bool IsWithinPath(const std::string& path, const std::string& root) {
  return IsWithinNormal(NormalizePath(path), NormalizePath(root));
}

std::string RelativeToPath(const std::string& path, const std::string& root) {
  const std::string p = NormalizePath(root);
  std::string q = NormalizePath(path);
  if (IsWithinNormal(q, p)) q.erase(0, p.size());
  return StripPrefix(q, "/");
}

}  // namespace zr
