// Finding the launch configuration, and the separator-tolerant name lookup
// that the entry script and module loader share. The lookups run on every
// require, so the candidate lists are built without sets or sorting.
#include "launcher/config/config_locate.h"

#include <algorithm>
#include <cstddef>
#include <iterator>

#include "assets/asset_read.h"
#include "assets/registry.h"
#include "foundation/file.h"
#include "foundation/log.h"
#include "foundation/path.h"
#include "launcher/config/relative_path.h"

namespace zr::launcher_app {
namespace {

constexpr const char* kConfigCandidates[] = {"bootstrap.json", "launcher.json", "data/bootstrap.json",
                                             "data/launcher.json"};
// A data folder is itself the top of the assets, so only the first two apply.
constexpr std::size_t kFolderCandidateCount = 2;

std::string WithSeparator(const std::string& name, char from, char to) {
  std::string copy = name;
  std::replace(copy.begin(), copy.end(), from, to);
  return copy;
}

// Inserts `name` into the ascending, duplicate-free `list`.
void InsertOrdered(std::vector<std::string>& list, std::string name) {
  auto at = std::lower_bound(list.begin(), list.end(), name);
  if (at != list.end() && *at == name) return;
  list.insert(at, std::move(name));
}

bool FirstExisting(const std::vector<std::string>& names, std::string& found) {
  for (const std::string& name : names) {
    if (AssetExists(name.c_str())) {
      found = name;
      return true;
    }
  }
  return false;
}

// Names that may be looked up at all. A directory source joins a name to its
// path as a file-system path, so a name that climbs above the top or starts
// at a root would reach files outside the data; such a name is never found,
// from any source. The asset system takes names as C strings, so a name with
// a NUL inside would be looked up cut short, as another asset's name.
bool IsLookupName(const std::string& name) {
  if (name.find('\0') != std::string::npos) return false;
  std::string normal;
  return NormalizeRelativePath(name, normal);
}

// "; found 'myapp/bootstrap.json': ..." when exactly one top-level folder of
// the source holds a configuration (the way `zip -r data.zip myapp` packs);
// "" otherwise.
std::string PackedFolderHint(const MountedAssets& mounted) {
  std::vector<std::string> top;
  std::string ignored;
  if (ListAssetFolder("", top, ignored) != AssetFolderListing::kListed) return std::string();
  const bool folder_source = mounted.source == AssetsSource::Folder;
  std::string found;
  std::string holder;
  for (const std::string& entry : top) {
    if (!entry.ends_with('/') || (!folder_source && entry == "data/")) continue;
    for (const char* name : {"bootstrap.json", "launcher.json"}) {
      if (!AssetExists((entry + name).c_str())) continue;
      if (!holder.empty()) return std::string();  // more than one: no single fix to name
      holder = entry;
      found = entry + name;
      break;
    }
  }
  if (holder.empty()) return std::string();
  if (folder_source) {
    return "; found '" + found + "': the data folder holds the application inside the folder '" + holder +
           "'; move the folder's contents into data/";
  }
  return "; found '" + found + "': the archive holds the application inside the folder '" + holder +
         "'; pack the folder's contents instead";
}

}  // namespace

std::vector<std::string> AssetNameVariants(const std::string& name) {
  // The three forms differ only where separators stand, and '/' sorts before
  // '\\', so all-slash <= as written <= all-backslash.
  std::string slashes = WithSeparator(name, '\\', '/');
  std::string backslashes = WithSeparator(name, '/', '\\');
  std::vector<std::string> variants;
  variants.reserve(3);
  const bool written_differs = name != slashes && name != backslashes;
  const bool backslashes_differ = backslashes != slashes;
  variants.push_back(std::move(slashes));
  if (written_differs) variants.push_back(name);
  if (backslashes_differ) variants.push_back(std::move(backslashes));
  return variants;
}

std::vector<std::string> AssetNameCandidates(const std::string& name, const std::string& base) {
  std::vector<std::string> candidates = AssetNameVariants(name);
  std::string joined;
  if (base.empty() || !JoinUnderRoot(base, name, joined)) return candidates;
  for (std::string& variant : AssetNameVariants(joined)) InsertOrdered(candidates, std::move(variant));
  return candidates;
}

bool FindAssetName(const std::string& name, std::string& found) {
  if (!IsLookupName(name)) return false;
  return FirstExisting(AssetNameVariants(name), found);
}

bool FindAssetNameUnder(const std::string& name, const std::string& base, std::string& found) {
  // The join under a base follows the same walk, so it fails for such a name too.
  if (!IsLookupName(name) || base.find('\0') != std::string::npos) return false;
  return FirstExisting(AssetNameCandidates(name, base), found);
}

bool LocateLauncherConfig(const MountedAssets& mounted, std::string& config_asset, std::string& text,
                          std::string& error) {
  const bool folder = mounted.source == AssetsSource::Folder;
  const std::size_t count = folder ? kFolderCandidateCount : std::size(kConfigCandidates);
  for (std::size_t i = 0; i < count; ++i) {
    if (!FindAssetName(kConfigCandidates[i], config_asset)) continue;
    ByteBuffer bytes;
    std::string reason;
    if (!LoadFoundAsset(config_asset, bytes, reason)) {
      error = "failed to read configuration file: " + MountedAssetPath(mounted, config_asset) + ": " + reason;
      return false;
    }
    text.assign(reinterpret_cast<const char*>(bytes.data), static_cast<std::size_t>(bytes.size));
    return true;
  }
  error = folder ? "asset not found: bootstrap.json or launcher.json"
                 : "asset not found: bootstrap.json, launcher.json, data/bootstrap.json, or data/launcher.json";
  std::string hint = PackedFolderHint(mounted);
  // An archive made from "." stores "./bootstrap.json", which is never found.
  if (hint.empty()) hint = NotFoundHint(std::vector<std::string>(kConfigCandidates, kConfigCandidates + count), "");
  error += hint;
  return false;
}

bool LoadFoundAsset(const std::string& found, ByteBuffer& bytes, std::string& reason) {
  WarningCapture capture;
  if (LoadAssetBytesChecked(found.c_str(), bytes)) return true;
  reason = capture.Reason();
  // A directory source's file that cannot be opened is passed over like a
  // missing one, with no reason of its own.
  if (reason.empty()) reason = "cannot be opened";
  return false;
}

std::string NotFoundHint(const std::string& name, const std::string& base) {
  return NotFoundHint(std::vector<std::string>{name}, base);
}

std::string NotFoundHint(const std::vector<std::string>& names, const std::string& base) {
  std::vector<std::string> candidates;
  for (const std::string& name : names) {
    if (!IsLookupName(name)) continue;
    for (std::string& candidate : AssetNameCandidates(name, base)) candidates.push_back(std::move(candidate));
  }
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

std::string MountedAssetPath(const MountedAssets& mounted, const std::string& name) {
  if (!mounted.data_dir.empty()) {
    std::string path = JoinPathParts(mounted.data_dir, name);
    if (FileExists(path.c_str())) return path;
  }
  if (!mounted.data_package.empty()) return mounted.data_package + ":" + name;
  return name;
}

}  // namespace zr::launcher_app
