// Message lists for archive failures, as the containers word them.
#include "fuzz/archive_messages.h"

#include <vector>

namespace zr::fuzz {
namespace {

// Decides whether an error text is one that archive code is expected to give. Each list holds the
// wordings for one kind of failure, with numbered placeholders where a name, number or reason
// varies. A predicate hands its list to MatchesAny, which tries the patterns in turn through
// MatchesPattern until one fits the whole message. The lists are constant and nothing else is kept
// between calls.
const char* const kOpening[] = {
    "failed to open '%1': %2",
    "file read failed: %1",
    "truncated archive header",
    "unsupported archive format",
};

// Wordings with and without a name both need a line: "truncated entry size" has no placeholder, so
// it does not cover "truncated entry size for 'a'".
const char* const kLegacyOpen[] = {
    "failed to open '%1': %2",
    "file read failed: %1",
    "truncated archive header",
    "truncated enhanced archive header",
    "invalid Legacy archive magic 0x%1",
    "truncated archive end marker",
    "truncated archive marker",
    "truncated entry alias length",
    "truncated entry alias",
    "truncated entry method",
    "truncated entry size",
    "truncated entry compressed size",
    "truncated entry payload",
    "failed to seek to entry %1",
    "invalid alias length %1",
    "invalid entry '%1'",
    "duplicate entry '%1'",
    "truncated entry method for '%1'",
    "unsupported method %1 for entry '%2'",
    "truncated entry size for '%1'",
    "truncated compressed size for '%1'",
    "entry '%1' exceeds the maximum supported size",
    "entry '%1' payload exceeds archive bounds",
    "failed to skip payload for entry '%1'",
};

const char* const kLegacyRead[] = {
    "failed to open '%1': %2",
    "failed to seek to entry payload",
    "failed to read entry payload: %1",
    "allocation failed",
    "LZMA decompression failed or size mismatch",
    "zlib decompression failed",
    "decompression size mismatch",
};

const char* const kZip[] = {
    "not a ZIP archive",
    "failed finding central directory",
    "invalid header or archive is corrupted",
    "unsupported multidisk archive",
    "unsupported central directory size",
    "archive is too large",
    "file read failed: %1",
    "file seek failed",
    "file stat failed",
    "allocation failed",
    "entry too large for a whole read (1 GiB limit)",
    "unsupported method",
    "unsupported encryption",
    "buffer too small",
    "decompression failed or archive is corrupted",
    "unexpected decompressed size",
    "CRC-32 check failed",
    "invalid parameter",
    "entry is a directory",
};

// N is deduced from the array, so a list can grow without a count to update.
template <std::size_t N>
bool MatchesAny(const char* const (&patterns)[N], const std::string& message) {
  for (const char* pattern : patterns) {
    if (MatchesPattern(pattern, message)) return true;
  }
  return false;
}

// The pattern's literal pieces between its placeholders.
std::vector<std::string> LiteralPieces(const std::string& pattern) {
  // Starting with one empty piece keeps back() valid and makes n placeholders yield n + 1 pieces,
  // some possibly empty.
  std::vector<std::string> pieces(1);
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    // A '%' at the end or before any other character stays literal; "%10" is a placeholder
    // followed by "0".
    if (pattern[i] == '%' && i + 1 < pattern.size() && pattern[i + 1] >= '1' && pattern[i + 1] <= '9') {
      pieces.emplace_back();
      ++i;
    } else {
      pieces.back().push_back(pattern[i]);
    }
  }
  return pieces;
}

}  // namespace

bool MatchesPattern(const std::string& pattern, const std::string& message) {
  std::vector<std::string> pieces = LiteralPieces(pattern);
  // No placeholder, so only the exact text matches.
  if (pieces.size() == 1) return message == pattern;
  const std::string& first = pieces.front();
  const std::string& last = pieces.back();
  // Keeps the two ends from sharing characters: for "invalid entry '%1'", the message "invalid
  // entry '" has 15 characters but needs 15 + 1.
  if (message.size() < first.size() + last.size()) return false;
  if (message.compare(0, first.size(), first) != 0) return false;
  if (message.compare(message.size() - last.size(), last.size(), last) != 0) return false;
  std::size_t at = first.size();
  const std::size_t end = message.size() - last.size();
  for (std::size_t i = 1; i + 1 < pieces.size(); ++i) {
    // Taking the earliest place leaves the most room for later pieces, so no backtracking is
    // needed.
    std::size_t found = message.find(pieces[i], at);
    if (found == std::string::npos || found + pieces[i].size() > end) return false;
    at = found + pieces[i].size();
  }
  return true;
}

// The lists share some texts, so one message may satisfy several of these predicates.
bool IsOpeningMessage(const std::string& message) { return MatchesAny(kOpening, message); }
bool IsLegacyOpenMessage(const std::string& message) { return MatchesAny(kLegacyOpen, message); }
bool IsLegacyReadMessage(const std::string& message) { return MatchesAny(kLegacyRead, message); }
bool IsZipMessage(const std::string& message) { return MatchesAny(kZip, message); }

}  // namespace zr::fuzz
