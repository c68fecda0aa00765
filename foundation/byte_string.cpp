// Plain byte-string operations: no notion of characters or locale.
#include "foundation/byte_string.h"

#include <algorithm>
#include <utility>

namespace zr {

// Cuts, splits, trims and rewrites strings by byte position, with no state shared between calls.
// Most functions leave their input alone and return a new string; ReplaceAll and the internal
// RemoveAll change theirs in place. Split runs RemoveAll over each piece after cutting it.
std::string Slice(const std::string& text, std::int64_t start, std::int64_t count) {
  const auto length = static_cast<std::int64_t>(text.size());
  // In "abcdef" a start of -2 becomes 4, while -10 becomes -4 and is raised to 0.
  if (start < 0) start = std::max<std::int64_t>(start + length, 0);
  if (start >= length) return std::string();
  const std::int64_t remaining = length - start;
  if (count == 0) {
    count = remaining;
  } else if (count < 0) {
    // For "abcdef" from 1, a count of -2 gives 5 - 2 = 3, so "bcd". A count of -5 gives 0, which
    // must now mean empty and not "to the end", hence the test for 0 comes first.
    count = remaining + count;
  } else if (count > remaining) {
    count = remaining;
  }
  if (count <= 0) return std::string();
  return text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(count));
}

namespace {

// The search resumes where the erased text stood, so a match formed across the join and starting
// earlier survives: removing "ab" from "aabb" leaves "ab".
void RemoveAll(std::string& piece, const std::string& removal) {
  if (removal.empty()) return;
  std::size_t at = 0;
  while ((at = piece.find(removal, at)) != std::string::npos) piece.erase(at, removal.size());
}

}  // namespace

std::vector<std::string> Split(const std::string& text, const std::string& separator,
                               const std::string& removal) {
  std::vector<std::string> pieces;
  if (separator.empty()) {
    // No separator can be found: the whole text is the one piece.
    if (!text.empty()) {
      pieces.push_back(text);
      RemoveAll(pieces.back(), removal);
    }
    return pieces;
  }
  std::size_t position = 0;
  // "a,,b," gives "a", "" and "b": the last separator moves position to the end, so no empty piece
  // follows. Empty text gives no pieces.
  while (position < text.size()) {
    const std::size_t found = text.find(separator, position);
    if (found == std::string::npos) {
      pieces.push_back(text.substr(position));
      RemoveAll(pieces.back(), removal);
      break;
    }
    pieces.push_back(text.substr(position, found - position));
    // Removal comes after the cut, so it cannot affect where separators are found. A piece it
    // empties is still kept.
    RemoveAll(pieces.back(), removal);
    position = found + separator.size();
  }
  return pieces;
}

// Strips one occurrence only: "aab" without "a" is "ab".
std::string StripPrefix(const std::string& text, const std::string& prefix) {
  if (text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0) {
    return text.substr(prefix.size());
  }
  return text;
}

std::string LowerCaseRange(const std::string& text, std::size_t begin, std::size_t end) {
  std::string result = text;
  // Because 0 stands for the end, a range of 0 to 0 lowers the whole text rather than nothing.
  if (end == 0 || end > result.size()) end = result.size();
  for (std::size_t i = begin; i < end; ++i) {
    if (result[i] >= 'A' && result[i] <= 'Z') result[i] = static_cast<char>(result[i] - 'A' + 'a');
  }
  return result;
}

std::size_t ReplaceAll(std::string& text, const std::string& pattern, const std::string& replacement) {
  // An empty pattern would match everywhere without advancing.
  if (pattern.empty()) return 0;
  std::size_t at = text.find(pattern);
  if (at == std::string::npos) return 0;
  // One pass into a new string keeps many replacements linear.
  std::string result;
  result.reserve(text.size());
  std::size_t count = 0;
  std::size_t from = 0;
  while (at != std::string::npos) {
    // With "." replaced by "::", "a.b.c" grows as "a::", then "a::b::", and the append after the
    // loop adds "c".
    result.append(text, from, at - from);
    result += replacement;
    from = at + pattern.size();
    ++count;
    at = text.find(pattern, from);
  }
  result.append(text, from, std::string::npos);
  // text stays unchanged up to here, so the searches above run on the original bytes.
  text = std::move(result);
  return count;
}

// set is a collection of single bytes, not a prefix. Text made up only of those bytes becomes
// empty.
std::string TrimLeft(const std::string& text, const std::string& set) {
  const std::size_t first = text.find_first_not_of(set);
  return first == std::string::npos ? std::string() : text.substr(first);
}

std::string TrimRight(const std::string& text, const std::string& set) {
  const std::size_t last = text.find_last_not_of(set);
  // Adding 1 turns the index of the last kept byte into a length.
  return last == std::string::npos ? std::string() : text.substr(0, last + 1);
}

}  // namespace zr
