// The separator-tolerant name lookup that the entry script, the module
// searcher, the configuration search and zr.assets share. It runs on every
// require, so the candidate lists are built without sets or sorting.
#include "launcher/config/asset_lookup.h"

#include <algorithm>
#include <utility>

#include "assets/registry.h"
#include "foundation/name_walk.h"
#include "launcher/config/relative_path.h"

namespace zr::launcher_app {
namespace {

std::string WithSeparator(const std::string& name, char from, char to) {
  std::string copy = name;
  std::replace(copy.begin(), copy.end(), from, to);
  return copy;
}

// Inserts `name` into the ascending, duplicate-free part of `list` that
// starts at `first`.
void InsertOrdered(std::vector<std::string>& list, std::size_t first, std::string name) {
  auto at = std::lower_bound(list.begin() + static_cast<std::ptrdiff_t>(first), list.end(), name);
  if (at != list.end() && *at == name) return;
  list.insert(at, std::move(name));
}

// Appends the separator variants of `name` to `out`: all-slash, as written,
// all-backslash, each once. The three differ only where separators stand,
// and '/' sorts before '\\', so they come in ascending order.
void AppendVariants(const std::string& name, std::vector<std::string>& out) {
  std::string slashes = WithSeparator(name, '\\', '/');
  std::string backslashes = WithSeparator(name, '/', '\\');
  const bool written_differs = name != slashes && name != backslashes;
  const bool backslashes_differ = backslashes != slashes;
  out.push_back(std::move(slashes));
  if (written_differs) out.push_back(name);
  if (backslashes_differ) out.push_back(std::move(backslashes));
}

// Appends the candidates of `name` under `base` to `out`, in AssetNameCandidates' order.
void AppendCandidates(const std::string& name, const std::string& base, std::vector<std::string>& out) {
  const std::size_t first = out.size();
  AppendVariants(name, out);
  std::string joined;
  if (base.empty() || !JoinUnderRoot(base, name, joined)) return;
  std::vector<std::string> variants;
  AppendVariants(joined, variants);
  for (std::string& variant : variants) InsertOrdered(out, first, std::move(variant));
}

// Every candidate of `names` under `base`, the first name's first.
std::vector<std::string> CandidatesOf(const std::vector<std::string>& names, const std::string& base) {
  std::vector<std::string> all;
  // The join under a base follows the same walk, so it fails for a rejected name too.
  if (base.find('\0') != std::string::npos) return all;
  all.reserve(names.size() * (base.empty() ? 2 : 4));  // a name's usual count of variants
  for (const std::string& name : names) {
    if (IsLookupName(name)) AppendCandidates(name, base, all);
  }
  return all;
}

bool FindExisting(const std::vector<std::string>& candidates, std::string& found) {
  if (candidates.empty()) return false;
  FoundAsset asset;
  AssetError ignored;
  if (FindAsset(candidates, AssetUse::kExists, true, asset, ignored) != AssetFind::kFound) return false;
  found = std::move(asset.name);
  return true;
}

}  // namespace

std::vector<std::string> AssetNameVariants(const std::string& name) {
  std::vector<std::string> variants;
  variants.reserve(3);
  AppendVariants(name, variants);
  return variants;
}

std::vector<std::string> AssetNameCandidates(const std::string& name, const std::string& base) {
  std::vector<std::string> candidates;
  AppendCandidates(name, base, candidates);
  return candidates;
}

// A directory source joins a name to its path as a file-system path, so a
// name that climbs above the top or starts at a root would reach files
// outside the data. The asset system takes names as C strings, so a name
// with a NUL inside would be looked up cut short, as another asset's name.
bool IsLookupName(const std::string& name) {
  if (name.find('\0') != std::string::npos) return false;
  // Most names are normal already: asked without building the normal form.
  if (IsNormalName(name)) return true;
  std::string normal;
  return NormalizeAssetName(name, normal);
}

bool FindAssetName(const std::string& name, std::string& found) {
  return FindExisting(CandidatesOf({name}, std::string()), found);
}

bool FindAssetNameUnder(const std::string& name, const std::string& base, std::string& found) {
  return FindExisting(CandidatesOf({name}, base), found);
}

AssetFind FindAssetUnder(const std::vector<std::string>& names, const std::string& base, AssetUse use, bool quiet,
                         FoundAsset& found, AssetError& error) {
  const std::vector<std::string> candidates = CandidatesOf(names, base);
  if (candidates.empty()) return AssetFind::kNotFound;
  return FindAsset(candidates, use, quiet, found, error);
}

AssetFind FindAssetUnder(const std::string& name, const std::string& base, AssetUse use, bool quiet,
                         FoundAsset& found, AssetError& error) {
  std::vector<std::string> candidates;
  if (base.find('\0') != std::string::npos || !IsLookupName(name)) return AssetFind::kNotFound;
  candidates.reserve(base.empty() ? 2 : 4);
  AppendCandidates(name, base, candidates);
  return FindAsset(candidates, use, quiet, found, error);
}

std::string NotFoundHint(const std::string& name, const std::string& base) {
  return NotFoundHint(std::vector<std::string>{name}, base);
}

std::string NotFoundHint(const std::vector<std::string>& names, const std::string& base) {
  const std::vector<std::string> candidates = CandidatesOf(names, base);
  if (candidates.empty()) return std::string();
  const NearAssetName near = FindNearAssetName(candidates);
  switch (near.kind) {
    case NearAssetName::kUnreachable:
      return " (the archive stores it as '" + near.stored + "', which cannot be found; repack it with zr-pack)";
    case NearAssetName::kLetterCase:
      return " (found '" + near.stored + "', which differs in letter case)";
    case NearAssetName::kNone:
      break;
  }
  return std::string();
}

}  // namespace zr::launcher_app
