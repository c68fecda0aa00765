// The messages an archive failure may carry, kind by kind. A failure whose
// text is not listed here is a fault of its own: the user would read a
// message nobody meant to write.
#pragma once

#include <string>

namespace zr::fuzz {

// Failures of OpenArchive before any container exists.
bool IsOpeningMessage(const std::string& message);
// Failures of opening a Legacy archive (its index reader) or reading an entry.
bool IsLegacyOpenMessage(const std::string& message);
bool IsLegacyReadMessage(const std::string& message);
// Failures of the ZIP container, opening or reading (one list of texts).
bool IsZipMessage(const std::string& message);

// True when `message` matches `pattern`, where each "%1".."%9" stands for any text.
bool MatchesPattern(const std::string& pattern, const std::string& message);

}  // namespace zr::fuzz
