// UTF-8/UTF-16 conversion, used only where text meets a wide-character
// interface, and the UTF-8 validity test.
#pragma once

#include <string>

namespace zr {

// Both throw utfcpp's exception (what(): "Invalid UTF-8", "Not enough space",
// "Invalid UTF-16", "Invalid code point") on malformed input.
std::u16string Utf8ToUtf16(const std::string& text);
std::string Utf16ToUtf8(const std::u16string& text);

// True when `text` converts to UTF-16 without error; never throws.
bool IsValidUtf8(const std::string& text);

// `text` with every byte that is not part of a valid UTF-8 sequence replaced
// by U+FFFD, one for each such byte; the rest is kept. For text shown to a
// person, who should see all of it rather than nothing.
std::string ReplaceInvalidUtf8(const std::string& text);

}  // namespace zr
