// Finding the launch configuration among the mounted assets, and the rule by
// which names that people write are looked up.
#pragma once

#include <string>
#include <vector>

#include "assets/asset_read.h"
#include "launcher/config/mounted_assets.h"

namespace zr::launcher_app {

// Tries bootstrap.json, launcher.json and, unless the source is a folder,
// data/bootstrap.json and data/launcher.json. On success sets `config_asset`
// and `text`; on failure sets `error` only: not found (with a hint when one
// top-level folder holds the configuration), or found but unreadable
// ("failed to read configuration file: <path>: <reason>").
bool LocateLauncherConfig(const MountedAssets& mounted, std::string& config_asset, std::string& text,
                          std::string& error);

// How a found asset is shown to people and scripts: the data-folder file path
// when it exists on disk, else "<data package>:<name>", else the name.
std::string MountedAssetPath(const MountedAssets& mounted, const std::string& name);

// Separator variants in ascending byte order: all-slash, as written, all-backslash.
std::vector<std::string> AssetNameVariants(const std::string& name);
// Variants of `name` and of `name` joined under `base`, merged in byte order.
std::vector<std::string> AssetNameCandidates(const std::string& name, const std::string& base);

// The first variant (candidate) for which an asset exists; `found` is written
// only on true. A name that the relative path rules reject (it climbs above
// the top, or starts at a root or a drive) is never found, from any source.
bool FindAssetName(const std::string& name, std::string& found);
bool FindAssetNameUnder(const std::string& name, const std::string& base, std::string& found);

// Reads the whole asset `found` (a name a find operation gave). On false,
// `reason` says why, in the lower layer's words ("CRC-32 check failed").
// `bytes` is set only on true; an empty asset is not a failure.
bool LoadFoundAsset(const std::string& found, ByteBuffer& bytes, std::string& reason);

// For a name that FindAssetNameUnder(name, base) did not find: " (the archive
// stores it as '<stored>', which cannot be found; repack it with zr-pack)",
// " (found '<stored>', which differs in letter case)", or "" when neither
// applies. Scans the sources; for failure paths only.
std::string NotFoundHint(const std::string& name, const std::string& base);
// The same for the first of several names that has a hint.
std::string NotFoundHint(const std::vector<std::string>& names, const std::string& base);

}  // namespace zr::launcher_app
