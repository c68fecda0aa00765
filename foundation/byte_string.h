// The byte-string operations the path rules and the message formatter are
// built from: plain byte work, with no notion of characters or locale.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zr {

// Negative start counts from the end; count 0 means "to the end", a negative
// count stops that many bytes short of the end.
std::string Slice(const std::string& text, std::int64_t start, std::int64_t count);
// Empty pieces between separators are kept; a trailing empty piece is not.
std::vector<std::string> Split(const std::string& text, const std::string& separator,
                               const std::string& removal = std::string());
std::string StripPrefix(const std::string& text, const std::string& prefix);
// ASCII capitals in [begin, end) are lowered; end 0 means the end of text.
std::string LowerCaseRange(const std::string& text, std::size_t begin, std::size_t end);
// Non-overlapping, left to right; inserted text is not searched again.
// Returns the number of replacements. `pattern` must not be empty.
std::size_t ReplaceAll(std::string& text, const std::string& pattern, const std::string& replacement);
std::string TrimLeft(const std::string& text, const std::string& set);
std::string TrimRight(const std::string& text, const std::string& set);

}  // namespace zr
