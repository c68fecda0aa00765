// UTF conversions over utfcpp.
#include "foundation/text_encoding.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string_view>
#include <utf8.h>

namespace zr {

std::u16string Utf8ToUtf16(const std::string& text) {
  std::u16string result;
  result.reserve(text.size());
  auto it = text.begin();
  while (it != text.end()) {
    const std::uint32_t cp = utf8::next(it, text.end());
    if (cp < 0x10000) {
      result.push_back(static_cast<char16_t>(cp));
    } else {
      const std::uint32_t v = cp - 0x10000;
      result.push_back(static_cast<char16_t>(0xD800 + (v >> 10)));
      result.push_back(static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
    }
  }
  return result;
}

std::string Utf16ToUtf8(const std::u16string& text) {
  std::string result;
  result.reserve(text.size());
  utf8::utf16to8(text.begin(), text.end(), std::back_inserter(result));
  return result;
}

namespace {

constexpr std::uint64_t kHighBits = 0x8080808080808080ull;

// Every byte before the result is below 0x80. Paths are mostly ASCII, so
// eight bytes are tested at once while no high bit shows.
std::size_t AsciiPrefixLength(const std::string& text) {
  const char* const bytes = text.data();
  const std::size_t size = text.size();
  std::size_t at = 0;
  for (; size - at >= sizeof(std::uint64_t); at += sizeof(std::uint64_t)) {
    std::uint64_t block;
    std::memcpy(&block, bytes + at, sizeof block);
    if ((block & kHighBits) != 0) break;
  }
  while (at < size && static_cast<unsigned char>(bytes[at]) < 0x80) ++at;
  return at;
}

}  // namespace

// utf8::next and find_invalid share one validator, so this agrees with
// Utf8ToUtf16 on every input without building the wide string. An ASCII byte
// is a whole code point, so validation may start after the ASCII prefix.
bool IsValidUtf8(const std::string& text) {
  const auto from = text.begin() + static_cast<std::ptrdiff_t>(AsciiPrefixLength(text));
  return utf8::find_invalid(from, text.end()) == text.end();
}

std::string ReplaceInvalidUtf8(const std::string& text) {
  if (IsValidUtf8(text)) return text;
  constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string result;
  result.reserve(text.size() + 8);
  auto at = text.begin();
  while (at != text.end()) {
    const auto bad = utf8::find_invalid(at, text.end());
    result.append(at, bad);
    if (bad == text.end()) break;
    result.append(kReplacement);
    at = bad + 1;  // the next byte may start a sound sequence
  }
  return result;
}

}  // namespace zr
