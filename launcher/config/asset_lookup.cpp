// The separator-tolerant name lookup that the entry script, the module
// searcher, the configuration search and zr.assets share. It runs on every
// require, so the candidate lists are built without sets or sorting.
#include "launcher/config/asset_lookup.h"

#include <algorithm>
#include <deque>
#include <memory>
#include <span>
#include <string_view>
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

// What the search tries for names under a base: of each name, its all-slash
// form and that of the name joined under the base, in byte order, each once.
// Every source reads a backslash as a slash, so the other separator variants
// of a name find exactly what its all-slash form finds, and sort after it:
// trying them would only repeat the search. Built without an allocation for
// the usual name (normal, no base).
class SearchNames final {
 public:
  // `name` must pass IsLookupName (in `form`) and outlive the object.
  void Add(std::string_view name, LookupForm form, const std::string& base) {
    const AssetCandidate own = form == LookupForm::kNormal ? AssetCandidate{name, true} : AllSlash(name);
    std::string joined;
    if (base.empty() || !JoinUnderRoot(base, std::string(name), joined) || joined == own.name) {
      Push(own);
      return;
    }
    // The join's result is normal unless it is empty.
    const AssetCandidate under{Keep(std::move(joined)), false};
    const bool under_first = under.name < own.name;
    Push(under_first ? under : own);
    Push(under_first ? own : under);
  }

  std::span<const AssetCandidate> views() const {
    return more_.empty() ? std::span<const AssetCandidate>(inline_, count_) : std::span<const AssetCandidate>(more_);
  }

 private:
  AssetCandidate AllSlash(std::string_view name) {
    if (name.find('\\') == std::string_view::npos) return {name, false};
    std::string slashes(name);
    std::replace(slashes.begin(), slashes.end(), '\\', '/');
    return {Keep(std::move(slashes)), false};
  }

  // Storage for a name that is not the caller's; a deque, so that views of
  // earlier ones stay valid.
  std::string_view Keep(std::string text) {
    if (kept_ == nullptr) kept_ = std::make_unique<std::deque<std::string>>();
    return kept_->emplace_back(std::move(text));
  }

  void Push(const AssetCandidate& candidate) {
    if (count_ < kInline && more_.empty()) {
      inline_[count_++] = candidate;
      return;
    }
    if (more_.empty()) more_.assign(inline_, inline_ + count_);
    more_.push_back(candidate);
    ++count_;
  }

  static constexpr std::size_t kInline = 4;  // two names under a base: a module's file and its init.lua
  AssetCandidate inline_[kInline];
  std::size_t count_ = 0;
  std::vector<AssetCandidate> more_;  // all of them, once there are more than kInline
  std::unique_ptr<std::deque<std::string>> kept_;
};

// One name's search; `found.name` is set only when `name_wanted`.
AssetFind SearchOne(std::string_view name, LookupForm form, const std::string& base, AssetUse use, bool quiet,
                    FoundAsset& found, AssetError& error, bool name_wanted) {
  if (form == LookupForm::kRejected || base.find('\0') != std::string::npos) return AssetFind::kNotFound;
  if (form == LookupForm::kNormal && base.empty()) {
    // Most look-ups: the name as given is the only candidate.
    const AssetCandidate only{name, true};
    std::size_t which = 0;
    const AssetFind result = FindAssetAmong({&only, 1}, use, quiet, found, error, which);
    if (name_wanted && result != AssetFind::kNotFound) found.name = name;
    return result;
  }
  SearchNames candidates;
  candidates.Add(name, form, base);
  std::size_t which = 0;
  const AssetFind result = FindAssetAmong(candidates.views(), use, quiet, found, error, which);
  if (name_wanted && result != AssetFind::kNotFound) found.name = candidates.views()[which].name;
  return result;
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
LookupForm LookupFormOf(std::string_view name) {
  if (name.find('\0') != std::string_view::npos) return LookupForm::kRejected;
  // Most names are normal already: asked without building the normal form.
  if (IsNormalName(name)) return LookupForm::kNormal;
  std::string normal;
  return NormalizeAssetName(std::string(name), normal) ? LookupForm::kOther : LookupForm::kRejected;
}

bool IsLookupName(std::string_view name) { return LookupFormOf(name) != LookupForm::kRejected; }

bool FindAssetName(const std::string& name, std::string& found) {
  return FindAssetNameUnder(name, std::string(), found);
}

bool FindAssetNameUnder(const std::string& name, const std::string& base, std::string& found) {
  FoundAsset asset;
  AssetError ignored;
  if (FindAssetUnder(name, base, AssetUse::kExists, true, asset, ignored) != AssetFind::kFound) return false;
  found = std::move(asset.name);
  return true;
}

AssetFind FindAssetUnder(const std::vector<std::string>& names, const std::string& base, AssetUse use, bool quiet,
                         FoundAsset& found, AssetError& error) {
  // The join under a base follows the same walk, so it fails for a rejected name too.
  if (base.find('\0') != std::string::npos) return AssetFind::kNotFound;
  SearchNames candidates;
  for (const std::string& name : names) {
    const LookupForm form = LookupFormOf(name);
    if (form != LookupForm::kRejected) candidates.Add(name, form, base);
  }
  if (candidates.views().empty()) return AssetFind::kNotFound;
  std::size_t which = 0;
  const AssetFind result = FindAssetAmong(candidates.views(), use, quiet, found, error, which);
  if (result != AssetFind::kNotFound) found.name = candidates.views()[which].name;
  return result;
}

AssetFind FindAssetUnder(const std::string& name, const std::string& base, AssetUse use, bool quiet,
                         FoundAsset& found, AssetError& error) {
  return SearchOne(name, LookupFormOf(name), base, use, quiet, found, error, true);
}

AssetFind UseLookupName(std::string_view name, LookupForm form, const std::string& base, AssetUse use, bool quiet,
                        FoundAsset& found, AssetError& error, bool name_wanted) {
  return SearchOne(name, form, base, use, quiet, found, error, name_wanted);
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
