// The rules by which names that people and configurations write are looked
// up among the mounted assets: separator variants, names meant under the
// archive root, and hints for names that were not found. The module
// searcher, the entry script, the configuration search and zr.assets share
// them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "assets/asset_read.h"

namespace zr::launcher_app {

// Separator variants in ascending byte order: all-slash, as written, all-backslash.
std::vector<std::string> AssetNameVariants(const std::string& name);
// Variants of `name` and of `name` joined under `base`, merged in byte order.
std::vector<std::string> AssetNameCandidates(const std::string& name, const std::string& base);

// Whether `name` may be looked up at all: one that climbs above the top,
// starts at a root or a drive, or holds a NUL is never found, from any source.
bool IsLookupName(std::string_view name);
// The same, also saying whether a name that may be looked up is normal
// already (IsNormalName), which the search then need not ask again.
enum class LookupForm { kRejected, kNormal, kOther };
LookupForm LookupFormOf(std::string_view name);

// The first variant (candidate) for which an asset exists; `found` is written
// only on true. A name that IsLookupName rejects is never found.
bool FindAssetName(const std::string& name, std::string& found);
bool FindAssetNameUnder(const std::string& name, const std::string& base, std::string& found);

// Finds the first of `names` under `base` (every candidate of the first name,
// then of the next) and uses it as `use` says, in one asset-system call: see
// FindAsset for the outcomes, what is logged and what is written. A name that
// IsLookupName rejects has no candidates.
AssetFind FindAssetUnder(const std::vector<std::string>& names, const std::string& base, AssetUse use, bool quiet,
                         FoundAsset& found, AssetError& error);
// The same for one name, without a list to hold it (zr.assets looks names up
// one at a time, on every read).
AssetFind FindAssetUnder(const std::string& name, const std::string& base, AssetUse use, bool quiet,
                         FoundAsset& found, AssetError& error);
// The same for a name whose LookupFormOf the caller has asked already; a
// kRejected name is never found. `found.name` is set only when `name_wanted`:
// callers that know the name they asked for need not have it copied on every
// read.
AssetFind UseLookupName(std::string_view name, LookupForm form, const std::string& base, AssetUse use, bool quiet,
                        FoundAsset& found, AssetError& error, bool name_wanted = false);

// For a name that FindAssetNameUnder(name, base) did not find: " (the archive
// stores it as '<stored>', which cannot be found; repack it with zr-pack)",
// " (found '<stored>', which differs in letter case)", or "" when neither
// applies. Scans the sources; for failure paths only.
std::string NotFoundHint(const std::string& name, const std::string& base);
// The same for the first of several names that has a hint.
std::string NotFoundHint(const std::vector<std::string>& names, const std::string& base);

}  // namespace zr::launcher_app
