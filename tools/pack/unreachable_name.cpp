// Telling which stored entry names the launcher can never look up: it finds
// an entry only by the normal form of a name, so a name stored in any other
// form is dead weight in the archive.
#include "tools/pack/pack.h"

#include "archives/entry_name.h"

namespace zr::pack {
namespace {

bool HasComponent(const std::string& name, const std::string& component) {
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = name.find_first_of("/\\", start);
    if (end == std::string::npos) end = name.size();
    if (name.compare(start, end - start, component) == 0 && end - start == component.size()) return true;
    start = end + 1;
  }
  return false;
}

bool IsAbsolute(const std::string& name) {
  const bool drive = name.size() >= 2 && name[1] == ':' &&
                     ((name[0] >= 'a' && name[0] <= 'z') || (name[0] >= 'A' && name[0] <= 'Z'));
  return drive || name[0] == '/' || name[0] == '\\';
}

}  // namespace

std::string WhyNeverFound(const std::string& name) {
  // Names reach the asset system as C strings, so one with a NUL inside is
  // never looked up whole, though it is in normal form.
  if (name.find('\0') != std::string::npos) return "the name holds a NUL byte";
  std::string normal;
  if (!name.empty() && NormalizeAssetName(name, normal) && normal == name) return "";
  if (name.empty()) return "the name is empty";
  if (IsAbsolute(name)) return "the name is absolute";
  if (HasComponent(name, "..")) return "the name holds a '..' component";
  if (name.rfind("./", 0) == 0 || name.rfind(".\\", 0) == 0) return "the name begins with './'";
  if (name.find('\\') != std::string::npos) return "the name holds a backslash";
  return "the name is not in the form the launcher looks up";
}

}  // namespace zr::pack
