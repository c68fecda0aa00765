// Portable name rules, shared by the save folder, the launch configuration and
// the release tool.
#include "foundation/portable_name.h"

#include <string>

#include "foundation/text_encoding.h"

namespace zr {
namespace {

// Decides by text alone whether a name is portable. IsPortableName checks length, first and last
// characters and each byte, then asks IsValidUtf8 and IsWindowsDeviceName, so a name passes only
// when no test objects. The helpers fold ASCII letters only and leave other bytes as they are.
char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool EqualsUpper(std::string_view text, std::string_view upper) {
  if (text.size() != upper.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (Upper(text[i]) != upper[i]) return false;
  }
  return true;
}

// The digits Windows takes after COM and LPT: 1-9, and the superscripts
// ¹ ² ³ (in UTF-8).
bool IsPortDigit(std::string_view digit) {
  if (digit.size() == 1) return digit[0] >= '1' && digit[0] <= '9';
  return digit == "\xC2\xB9" || digit == "\xC2\xB2" || digit == "\xC2\xB3";
}

}  // namespace

bool IsWindowsDeviceName(std::string_view component) noexcept {
  // With no dot, find gives npos and the whole component is the base. "CON .txt" gives "CON ",
  // which the trimming below turns into "CON".
  std::string_view base = component.substr(0, component.find('.'));
  while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
  if (EqualsUpper(base, "CON") || EqualsUpper(base, "PRN") || EqualsUpper(base, "AUX") ||
      EqualsUpper(base, "NUL") || EqualsUpper(base, "CONIN$") || EqualsUpper(base, "CONOUT$")) {
    return true;
  }
  if (base.size() < 4) return false;
  const std::string_view prefix = base.substr(0, 3);
  // The rest must be exactly one digit: "COM1" matches, while "COM10" leaves "10" and does not.
  return (EqualsUpper(prefix, "COM") || EqualsUpper(prefix, "LPT")) && IsPortDigit(base.substr(3));
}

bool IsPortableName(std::string_view name, std::size_t max_bytes) {
  if (name.empty() || name.size() > max_bytes) return false;
  if (name.front() == '.' || name.back() == '.' || name.back() == ' ') return false;
  for (const char c : name) {
    // Where char is signed, UTF-8 bytes from 0x80 up are negative and would count as control bytes
    // without this cast.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) return false;
    switch (c) {
      case '/': case '\\': case ':': case '*': case '?': case '"': case '<': case '>': case '|':
        return false;
      default:
        break;
    }
  }
  return IsValidUtf8(std::string(name)) && !IsWindowsDeviceName(name);
}

}  // namespace zr
