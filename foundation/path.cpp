// Path text rules: normal form, joining, directory part and containment.
#include "foundation/path.h"

#include <string_view>
#include <utility>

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

// Whether NormalizePath would give `text` back as it is: no backslash, no
// empty, "." or ".." component (but the empty one in front of a leading '/'),
// no trailing slash, and no capital drive letter. Most paths a launch joins
// are already normal, and this one pass costs far less than the rewrite.
bool IsNormal(std::string_view text) {
  if (text.empty()) return true;
  if (text.back() == '/') return false;
  if (text.size() > 2 && text[1] == ':' && text[0] >= 'A' && text[0] <= 'Z') return false;
  std::size_t start = text[0] == '/' ? 1 : 0;
  while (true) {
    std::size_t end = start;
    while (end < text.size() && text[end] != '/') {
      if (text[end] == '\\') return false;
      ++end;
    }
    const std::string_view component = text.substr(start, end - start);
    if (component.empty() || component == "." || component == "..") return false;
    if (end == text.size()) return true;
    start = end + 1;
  }
}

// Appends one part of a join: its slashes at both ends dropped, a '/' between
// parts, and the leading '/' of an absolute first part kept.
void AppendPart(std::string& joined, std::string_view part, bool& first) {
  if (part.empty()) return;
  const bool absolute = part[0] == '/';
  const std::size_t begin = part.find_first_not_of('/');
  const std::size_t end = part.find_last_not_of('/');
  const std::string_view piece = begin == std::string_view::npos ? std::string_view() : part.substr(begin, end - begin + 1);
  if (!first) joined += '/';
  if (first && absolute) joined += '/';
  joined += piece;
  first = false;
}

// NormalizePath's rewrite of a path that is not normal.
std::string Rewritten(std::string text) {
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

}  // namespace

std::string NormalizePath(const std::string& path) { return IsNormal(path) ? path : Rewritten(path); }

std::string NormalizePath(std::string&& path) {
  return IsNormal(path) ? std::move(path) : Rewritten(std::move(path));
}

std::string JoinPathParts(const std::vector<std::string>& parts) {
  std::string joined;
  bool first = true;
  for (const std::string& part : parts) AppendPart(joined, part, first);
  return NormalizePath(std::move(joined));
}

std::string JoinPathParts(const std::string& a, const std::string& b) {
  std::string joined;
  joined.reserve(a.size() + b.size() + 1);
  bool first = true;
  AppendPart(joined, a, first);
  AppendPart(joined, b, first);
  return NormalizePath(std::move(joined));
}

std::string JoinPathParts(const std::string& a, const std::string& b, const std::string& c) {
  std::string joined;
  joined.reserve(a.size() + b.size() + c.size() + 2);
  bool first = true;
  AppendPart(joined, a, first);
  AppendPart(joined, b, first);
  AppendPart(joined, c, first);
  return NormalizePath(std::move(joined));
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
