// Positional message formatting.
#include "foundation/format.h"

#include <string>

#include "foundation/byte_string.h"

namespace zr {

namespace {

// Fills a message by replacing the current placeholder throughout the text. The Arg overloads
// differ only in how they turn a value into a string, and return the same object so that calls
// chain. The index advances even when the placeholder is absent.
void FillNext(Format& format, const std::string& value) {
  const std::string placeholder = "%" + std::to_string(format.next_index);
  ++format.next_index;
  ReplaceAll(format.text, placeholder, value);
}

}  // namespace

Format& Format::Arg(const std::string& value) {
  FillNext(*this, value);
  return *this;
}

Format& Format::Arg(const char* value) {
  FillNext(*this, value != nullptr ? std::string(value) : std::string("(nullptr)"));
  return *this;
}

Format& Format::Arg(int value) {
  FillNext(*this, std::to_string(value));
  return *this;
}

Format& Format::Arg(std::int64_t value) {
  FillNext(*this, std::to_string(value));
  return *this;
}

Format& Format::Arg(int value, int width, char fill) {
  std::string digits = std::to_string(value);
  // Testing width first keeps a negative one from becoming a huge size in the cast. With width 3
  // and '0', 2 becomes "002".
  if (width > 0 && digits.size() < static_cast<std::size_t>(width)) {
    digits.insert(0, static_cast<std::size_t>(width) - digits.size(), fill);
  }
  FillNext(*this, digits);
  return *this;
}

}  // namespace zr
