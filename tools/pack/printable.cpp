// Names as zr-pack shows them, and the lines every command writes:
// whatever a file or entry is called, the line that names it stays one line
// of readable text.
#include "tools/pack/pack.h"

#include <cstdio>
#include <string>

namespace zr::pack {
namespace {

// The length of the valid UTF-8 sequence that starts at `at`, or 0 when the
// bytes there are none (a stray continuation byte, an overlong form, a
// surrogate, a code point past U+10FFFF or a sequence cut short).
std::size_t Utf8SequenceAt(const std::string& text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  unsigned char low = 0x80;   // the bounds of the second byte, which rule out
  unsigned char high = 0xBF;  // overlong forms, surrogates and too large values
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (at + length > text.size() || byte(at + 1) < low || byte(at + 1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (byte(at + i) < 0x80 || byte(at + i) > 0xBF) return 0;
  }
  return length;
}

void AppendHex(std::string& out, unsigned char byte) {
  static const char kHex[] = "0123456789abcdef";
  out += {'\\', 'x', kHex[byte >> 4], kHex[byte & 0xF]};
}

// `text` with control bytes, DEL and bytes that are not UTF-8 as \xNN; with
// `listing`, also the backslash as \\ and tab and line end as \t and \n, so
// that the result reads back unambiguously.
std::string Escape(const std::string& text, bool listing) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const char c = text[at];
    const auto byte = static_cast<unsigned char>(c);
    const std::size_t length = Utf8SequenceAt(text, at);
    if (length > 1) {
      out.append(text, at, length);
      at += length;
      continue;
    }
    ++at;
    if (listing && c == '\\') {
      out += "\\\\";
    } else if (listing && c == '\t') {
      out += "\\t";
    } else if (listing && c == '\n') {
      out += "\\n";
    } else if (length == 0 || byte < 0x20 || byte == 0x7F) {
      AppendHex(out, byte);
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

std::string Printable(const std::string& text) { return Escape(text, false); }

std::string ListedName(const std::string& name) { return Escape(name, true); }

void WriteLine(std::FILE* stream, const std::string& text) {
  const std::string line = Printable(text) + "\n";
  std::fwrite(line.data(), 1, line.size(), stream);
}

void Say(const std::string& message) { WriteLine(stderr, "zr-pack: " + message); }

int Fail(const std::string& message) {
  Say(message);
  return 1;
}

int Usage(const std::string& message, const char* command) {
  Say(message);
  std::fprintf(stderr, "Try 'zr-pack %s--help'.\n", command ? (std::string(command) + " ").c_str() : "");
  return 2;
}

std::string Grouped(std::uint64_t number) {
  const std::string digits = std::to_string(number);
  std::string grouped;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) grouped += ',';
    grouped += digits[i];
  }
  return grouped;
}

}  // namespace zr::pack
