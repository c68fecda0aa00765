// Finding the launch configuration among the mounted assets.
#include "launcher/config/config_locate.h"

#include <cstddef>
#include <iterator>
#include <utility>
#include <vector>

#include "assets/asset_read.h"
#include "assets/registry.h"
#include "foundation/file.h"
#include "foundation/path.h"
#include "launcher/config/asset_lookup.h"

namespace zr::launcher_app {
namespace {

// Finds the launch configuration among the mounted assets, reads it, and turns a miss into a
// message with a likely cause. LocateLauncherConfig passes the candidates for the source to
// FindAssetUnder; on a miss it asks PackedFolderHint first and NotFoundHint second.
// MountedAssetPath supplies the path shown for a success and for a failed read. The order of the
// candidates is their priority, and the two top-level names must stay in front, because a folder
// source takes just that prefix.
constexpr const char* kConfigCandidates[] = {"bootstrap.json", "launcher.json", "data/bootstrap.json",
                                             "data/launcher.json"};
// A data folder is itself the top of the assets, so only the first two apply.
constexpr std::size_t kFolderCandidateCount = 2;

// "; found 'myapp/bootstrap.json': ..." when exactly one top-level folder of
// the source holds a configuration (the way `zip -r data.zip myapp` packs);
// "" otherwise.
std::string PackedFolderHint(const MountedAssets& mounted) {
  std::vector<std::string> top;
  std::string ignored;
  // A listing that fails costs only the hint; its reason is dropped because the caller already has
  // an error to report.
  if (ListAssetFolder("", top, ignored) != AssetFolderListing::kListed) return std::string();
  const bool folder_source = mounted.source == AssetsSource::Folder;
  std::string found;
  std::string holder;
  for (const std::string& entry : top) {
    // An archive's "data/" was already searched through the candidates, so it cannot be a wrapping
    // folder; in a folder source it was not, so there it counts.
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

bool LocateLauncherConfig(const MountedAssets& mounted, std::string& config_asset, std::string& text,
                          std::string& error, std::string* config_path) {
  const bool folder = mounted.source == AssetsSource::Folder;
  const std::size_t count = folder ? kFolderCandidateCount : std::size(kConfigCandidates);
  const std::vector<std::string> names(kConfigCandidates, kConfigCandidates + count);
  FoundAsset found;
  // The path of the file read comes back in found.where, which lets MountedAssetPath skip a second
  // look at the disk.
  found.file_path_wanted = true;
  AssetError failure;
  switch (FindAssetUnder(names, std::string(), AssetUse::kTransientBytes, false, found, failure)) {
    case AssetFind::kFound:
      // Must come before found.name is moved from below.
      if (config_path != nullptr) *config_path = MountedAssetPath(mounted, found.name, found.where);
      config_asset = std::move(found.name);
      text.assign(found.bytes.text());
      return true;
    // A candidate that exists but cannot be read ends the search; later candidates are not used in
    // its place.
    case AssetFind::kFailed:
      error = "failed to read configuration file: " + MountedAssetPath(mounted, found.name, found.where) + ": " +
              failure.text;
      return false;
    case AssetFind::kNotFound:
      break;
  }
  error = folder ? "asset not found: bootstrap.json or launcher.json"
                 : "asset not found: bootstrap.json, launcher.json, data/bootstrap.json, or data/launcher.json";
  // The wrapping folder is tried first since its hint also says how to repair the layout.
  std::string hint = PackedFolderHint(mounted);
  // An archive made from "." stores "./bootstrap.json", which is never found.
  if (hint.empty()) hint = NotFoundHint(names, "");
  error += hint;
  return false;
}

std::string MountedAssetPath(const MountedAssets& mounted, const std::string& name) {
  return MountedAssetPath(mounted, name, std::string());
}

std::string MountedAssetPath(const MountedAssets& mounted, const std::string& name, const std::string& read_from) {
  if (!mounted.data_dir.empty()) {
    std::string path = JoinPathParts(mounted.data_dir, name);
    // The comparison stands first so that a file just read needs no FileExists call.
    if (path == read_from || FileExists(path.c_str())) return path;
  }
  if (!mounted.data_package.empty()) return mounted.data_package + ":" + name;
  return name;
}

}  // namespace zr::launcher_app
