// Finding the launcher's identity text, "@(#)zr-launcher <version>
// <platform>" and a NUL, anywhere in a file read in blocks.
#include "tools/pack/launcher_identity.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

namespace zr::pack {
namespace {

constexpr std::size_t kBlock = 1 << 20;
// Longest version or platform word taken.
constexpr std::size_t kMaxWord = 40;

// The text searched for, made at run time: zr-pack must not carry it, or it
// would pass for a launcher itself.
std::string IdentityPrefix() {
  std::string prefix = "?(#)zr-launcher ";
  volatile char at = '@';
  prefix[0] = at;
  return prefix;
}

bool IsWordByte(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '-' ||
         c == '_';
}

// "<version> <platform>\0" at the start of `rest`.
bool ParseIdentity(std::string_view rest, LauncherIdentity& identity) {
  const std::size_t space = rest.find(' ');
  if (space == std::string_view::npos || space == 0 || space > kMaxWord) return false;
  const std::size_t end = rest.find('\0', space + 1);
  if (end == std::string_view::npos || end == space + 1 || end - space - 1 > kMaxWord) return false;
  const std::string_view version = rest.substr(0, space);
  const std::string_view platform = rest.substr(space + 1, end - space - 1);
  if (!std::all_of(version.begin(), version.end(), IsWordByte) ||
      !std::all_of(platform.begin(), platform.end(), IsWordByte)) {
    return false;
  }
  identity.version = version;
  identity.platform = platform;
  return true;
}

}  // namespace

bool ReadLauncherIdentity(ByteSource& source, LauncherIdentity& identity) {
  const std::string prefix = IdentityPrefix();
  // Each block overlaps the next by a whole identity, so none is cut in two.
  const std::size_t overlap = prefix.size() + 2 * kMaxWord + 2;
  std::vector<char> block(kBlock + overlap);
  for (std::uint64_t at = 0; at < source.size(); at += kBlock) {
    const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(source.size() - at, block.size()));
    if (!source.Read(at, block.data(), count)) return false;
    const std::string_view bytes(block.data(), count);
    for (std::size_t found = bytes.find(prefix); found != std::string_view::npos;
         found = bytes.find(prefix, found + 1)) {
      if (ParseIdentity(bytes.substr(found + prefix.size()), identity)) return true;
    }
  }
  return false;
}

bool HasExeSuffix(const std::string& name) {
  if (name.size() < 4) return false;
  std::string suffix = name.substr(name.size() - 4);
  for (char& c : suffix) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return suffix == ".exe";
}

}  // namespace zr::pack
