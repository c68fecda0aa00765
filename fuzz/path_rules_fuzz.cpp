// Fuzz target: the path and name rules, with the properties they promise.
//
// The input is split at NUL bytes; the first two pieces serve as a path and
// as a root or prefix. Checked for every input:
// - the relative-path rule and the asset-name rule give the same answer, in
//   normal form (no leading '/', no drive prefix, no empty, "." or ".."
//   component, no backslash), and applying them again changes nothing;
// - a name placed under a root or prefix keeps the root's components first;
// - NormalizePath of its own result is that result;
// - failures leave the output untouched.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "archives/entry_name.h"
#include "foundation/path.h"
#include "fuzz/fuzz_support.h"
#include "launcher/config/relative_path.h"

namespace zr::fuzz {
namespace {

using launcher_app::JoinUnderRoot;
using launcher_app::MakeRelativeToRoot;

const char kUntouched[] = "\x7f untouched";

bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

std::vector<std::string> ComponentsOf(const std::string& name) {
  std::vector<std::string> parts(1);
  for (char c : name) {
    if (c == '/') {
      parts.emplace_back();
    } else {
      parts.back().push_back(c);
    }
  }
  if (name.empty()) parts.clear();
  return parts;
}

// Empty, or components joined by single slashes with none of them empty,
// ".", ".." or drive-prefixed, and no backslash anywhere.
void CheckNormalForm(const std::string& name, const std::string& context) {
  ZR_FUZZ_CHECK(name.find('\\') == std::string::npos, context);
  for (const std::string& part : ComponentsOf(name)) {
    ZR_FUZZ_CHECK(!part.empty() && part != "." && part != "..", context);
    ZR_FUZZ_CHECK(!(part.size() >= 2 && IsLetter(part[0]) && part[1] == ':'), context);
  }
}

bool StartsWithComponents(const std::string& name, const std::string& root) {
  std::vector<std::string> parts = ComponentsOf(name);
  std::vector<std::string> head = ComponentsOf(root);
  if (parts.size() < head.size()) return false;
  for (std::size_t i = 0; i < head.size(); ++i) {
    if (parts[i] != head[i]) return false;
  }
  return true;
}

// Returns the normal form, or false.
bool CheckNormalizers(const std::string& path, std::string& normal) {
  const std::string shown = Printable(path);
  std::string asset = kUntouched;
  if (!NormalizeAssetName(path, asset)) {
    ZR_FUZZ_CHECK(asset == kUntouched, shown);
    return false;
  }
  CheckNormalForm(asset, shown + " -> " + Printable(asset));
  std::string again;
  ZR_FUZZ_CHECK(NormalizeAssetName(asset, again) && again == asset, shown);
  std::string in_place = path;  // the output may be the input itself
  ZR_FUZZ_CHECK(NormalizeAssetName(in_place, in_place) && in_place == asset, shown);
  normal = asset;
  return true;
}

void CheckPlacement(const std::string& root, const std::string& name) {
  const std::string shown = Printable(root) + " + " + Printable(name);
  std::string joined = kUntouched;
  bool joined_ok = JoinUnderRoot(root, name, joined);
  std::string mapped = kUntouched;
  bool mapped_ok = MapAssetName(root, name, mapped);
  if (joined_ok) {
    CheckNormalForm(joined, shown + " -> " + Printable(joined));
    ZR_FUZZ_CHECK(StartsWithComponents(joined, root), shown + " -> " + Printable(joined));
  } else {
    ZR_FUZZ_CHECK(joined == kUntouched, shown);
  }
  // Mapping is joining that also refuses an empty result.
  ZR_FUZZ_CHECK(mapped_ok == (joined_ok && !joined.empty()), shown);
  if (mapped_ok) {
    ZR_FUZZ_CHECK(mapped == joined, shown);
  } else {
    ZR_FUZZ_CHECK(mapped == kUntouched, shown);
  }
  if (root.empty()) {
    std::string normal;
    ZR_FUZZ_CHECK(joined_ok == NormalizeAssetName(name, normal) && (!joined_ok || normal == joined), shown);
  }
}

void CheckStable(const std::string& once, const std::string& context) {
  std::string twice = NormalizePath(once);
  if (twice == once) return;
  ::zr::fuzz::Fail("NormalizePath(once) == once",
                   context + " -> " + Printable(once) + " -> " + Printable(twice));
}

void CheckNormalizePath(const std::string& path) { CheckStable(NormalizePath(path), Printable(path)); }

void CheckRelativeToRoot(const std::string& path, const std::string& root) {
  std::string out;
  if (MakeRelativeToRoot(path, root, out)) CheckNormalForm(out, Printable(path) + " from " + Printable(root));
  CheckStable(JoinPathParts(root, path), Printable(root) + " / " + Printable(path));
}

void CheckInput(const std::vector<std::string>& pieces) {
  const std::string& first = pieces[0];
  const std::string& second = pieces.size() > 1 ? pieces[1] : std::string();
  std::string normal_first;
  bool first_is_root = CheckNormalizers(first, normal_first);
  std::string ignored;
  CheckNormalizers(second, ignored);
  CheckNormalizePath(first);
  CheckNormalizePath(second);
  if (first_is_root) CheckPlacement(normal_first, second);
  CheckPlacement("", second);
  CheckRelativeToRoot(second, first);
}

}  // namespace
}  // namespace zr::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  zr::fuzz::CheckInput(zr::fuzz::SplitAtNul(data, size));
  return 0;
}
