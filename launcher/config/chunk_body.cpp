// Lua's start-of-file rule (lauxlib.c's skipcomment) applied to a buffer.
#include "launcher/config/chunk_body.h"

namespace zr::launcher_app {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
// The first byte of a precompiled chunk (LUA_SIGNATURE).
constexpr char kBinarySignature = '\x1b';

}  // namespace

std::string_view ChunkBody(std::string_view bytes) {
  if (bytes.starts_with(kByteOrderMark)) bytes.remove_prefix(kByteOrderMark.size());
  if (bytes.empty() || bytes.front() != '#') return bytes;
  const std::size_t end_of_line = bytes.find('\n');
  if (end_of_line == std::string_view::npos) return bytes.substr(bytes.size());
  bytes.remove_prefix(end_of_line);  // keeps the '\n'
  if (bytes.size() > 1 && bytes[1] == kBinarySignature) bytes.remove_prefix(1);
  return bytes;
}

}  // namespace zr::launcher_app
