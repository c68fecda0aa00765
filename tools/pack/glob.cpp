// Matching entry names against shell-style patterns.
#include "tools/pack/glob.h"

#include <cctype>

namespace zr::pack {
namespace {

constexpr std::size_t kNone = std::string_view::npos;

bool InClass(std::string_view name, unsigned char c) {
  struct Class {
    const char* name;
    int (*test)(int);
  };
  static const Class kClasses[] = {{"alpha", std::isalpha}, {"digit", std::isdigit}, {"alnum", std::isalnum},
                                   {"upper", std::isupper}, {"lower", std::islower}, {"space", std::isspace},
                                   {"punct", std::ispunct}, {"xdigit", std::isxdigit}, {"blank", std::isblank},
                                   {"cntrl", std::iscntrl}, {"print", std::isprint}, {"graph", std::isgraph}};
  for (const Class& k : kClasses) {
    if (name == k.name) return k.test(c) != 0;
  }
  return false;
}

// Matches the set starting at pattern[p] == '[' against `c`. Sets `next` to
// just past its ']'; kNone when the set is not closed.
bool MatchSet(std::string_view pattern, std::size_t p, unsigned char c, std::size_t& next) {
  std::size_t i = p + 1;
  const bool negate = i < pattern.size() && (pattern[i] == '!' || pattern[i] == '^');
  if (negate) ++i;
  bool matched = false;
  for (bool first = true;; first = false) {
    if (i >= pattern.size()) {
      next = kNone;
      return false;
    }
    if (pattern[i] == ']' && !first) break;
    if (pattern.compare(i, 2, "[:") == 0) {
      const std::size_t end = pattern.find(":]", i + 2);
      if (end != kNone) {
        matched |= InClass(pattern.substr(i + 2, end - i - 2), c);
        i = end + 2;
        continue;
      }
    }
    unsigned char low = static_cast<unsigned char>(pattern[i]);
    if (low == '\\' && i + 1 < pattern.size()) low = static_cast<unsigned char>(pattern[++i]);
    ++i;
    unsigned char high = low;
    if (i + 1 < pattern.size() && pattern[i] == '-' && pattern[i + 1] != ']') {
      high = static_cast<unsigned char>(pattern[i + 1]);
      i += 2;
      if (high == '\\' && i < pattern.size()) high = static_cast<unsigned char>(pattern[i++]);
    }
    matched |= low <= c && c <= high;
  }
  next = i + 1;
  return matched != negate && c != '/';
}

// Matches the one-byte element at pattern[p] (anything but '*') against `c`;
// `next` is where the following element starts.
bool MatchElement(std::string_view pattern, std::size_t p, char c, std::size_t& next) {
  const char element = pattern[p];
  next = p + 1;
  if (element == '?') return c != '/';
  if (element == '[') {
    std::size_t after = kNone;
    const bool matched = MatchSet(pattern, p, static_cast<unsigned char>(c), after);
    if (after != kNone) {
      next = after;
      return matched;
    }
    return c == '[';  // not a set: a literal '['
  }
  if (element == '\\' && p + 1 < pattern.size()) {
    next = p + 2;
    return c == pattern[p + 1];
  }
  return c == element;
}

}  // namespace

bool MatchGlob(std::string_view pattern, std::string_view name) {
  std::size_t p = 0;
  std::size_t s = 0;
  // The last '*' seen and where its run ends now. Only the last one ever
  // needs to grow: each is confined to its own folder level, and the '/'s
  // fix where each level begins.
  std::size_t star_p = kNone;
  std::size_t star_s = 0;
  while (s < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star_p = ++p;
      star_s = s;
      continue;
    }
    std::size_t next = 0;
    if (p < pattern.size() && MatchElement(pattern, p, name[s], next)) {
      if (name[s] == '/') star_p = kNone;
      p = next;
      ++s;
      continue;
    }
    if (star_p == kNone || name[star_s] == '/') return false;
    p = star_p;
    s = ++star_s;
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

}  // namespace zr::pack
