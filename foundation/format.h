// Positional message formatting: "%1", "%2", ... filled one Arg at a time.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

namespace zr {

// A message under construction. Each Arg fills every occurrence of the next
// placeholder, including occurrences that an earlier Arg inserted: patterns
// rely on that re-scan, so keep it. Use at most nine placeholders (%1 also
// matches the front of %10).
struct Format {
  explicit Format(std::string pattern) : text(std::move(pattern)) {}

  Format& Arg(const std::string& value);
  Format& Arg(const char* value);  // null inserts "(nullptr)"
  Format& Arg(int value);
  Format& Arg(std::int64_t value);
  // Right-aligned in at least `width` characters, padded with `fill`.
  Format& Arg(int value, int width, char fill);

  std::string text;
  int next_index = 1;
};

}  // namespace zr
