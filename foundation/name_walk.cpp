// The component walk behind asset names and relative configuration paths.
#include "foundation/name_walk.h"

#include <algorithm>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "foundation/per_thread.h"

namespace zr {

namespace {

// Turns a name with either separator into components and back into text with single slashes,
// refusing one that is absolute, holds a drive or climbs above a floor. WalkName first asks
// whether prefix and name are already normal and then merely concatenates them; otherwise it
// stacks the prefix's components, walks the name on top and joins the result. The stack is shared
// by all walks of a thread, so its contents last only until the next walk there.
bool IsSeparator(char c) { return c == '/' || c == '\\'; }
bool IsAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Only ASCII letters make a drive: bytes from 0x80 up never do.
bool StartsWithDrive(std::string_view text) {
  return text.size() >= 2 && IsAsciiLetter(text[0]) && text[1] == ':';
}

#if defined(__SSE2__)
// Lane bits of the 16 bytes at `p`: slashes, the bytes that need a closer
// look wherever they are (backslash, colon), and dots.
struct Lanes {
  std::uint32_t slashes, odd, dots;
};

Lanes LanesAt(const char* p) {
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  auto lanes = [&bytes](char c) {
    return _mm_cmpeq_epi8(bytes, _mm_set1_epi8(c));
  };
  return {static_cast<std::uint32_t>(_mm_movemask_epi8(lanes('/'))),
          static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_or_si128(lanes('\\'), lanes(':')))),
          static_cast<std::uint32_t>(_mm_movemask_epi8(lanes('.')))};
}
#endif

// True for a name of 16 bytes or more with no backslash, no colon, no
// trailing slash and no component that is empty or starts with a dot: such a
// name is normal. Most names pass, 16 bytes at a time, which matters as every
// name an archive holds is checked when it is opened. False says nothing;
// the component scan of IsNormalName then decides.
bool PlainlyNormal(std::string_view text) {
#if defined(__SSE2__)
  const std::size_t size = text.size();
  if (size < 16 || text.back() == '/') return false;
  // Each block after the first starts on the last byte already looked at, so
  // that a slash right before the bytes it adds is in it too.
  std::size_t done = 0;  // bytes looked at
  for (std::size_t at = 0; done < size; at = std::min(done - 1, size - 16)) {
    const Lanes lanes = LanesAt(text.data() + at);
    const std::uint32_t fresh = 0xFFFFu << (done - at) & 0xFFFFu;
    const std::uint32_t starts = (lanes.slashes << 1 | (at == 0 ? 1u : 0u)) & fresh;
    if ((lanes.odd & fresh) != 0 || (starts & (lanes.slashes | lanes.dots)) != 0) return false;
    done = at + 16;
  }
  return true;
#else
  (void)text;
  return false;
#endif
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
  // Must be tested up front: the loop skips empty components, so "/x" would otherwise pass as "x".
  if (!text.empty() && (IsSeparator(text[0]) || StartsWithDrive(text))) return false;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = start;
    while (end < text.size() && !IsSeparator(text[end])) ++end;
    const std::string_view component = text.substr(start, end - start);
    start = end + 1;
    if (component.empty() || component == ".") continue;
    if (component == "..") {
      // With "data/app" as the root the floor is 2: "x/../y" grows to 3, pops back to 2 and adds
      // "y", while a leading ".." fails at once.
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
  // One slash fewer than components; the empty case is separate because 0 - 1 would wrap around.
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
  if (PlainlyNormal(text)) return true;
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
