// Sources mounted over the application's data: patches, DLC and mods, from
// the configuration's "mounts" at launch or from zr.assets at run time.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "assets/source_mounts.h"
#include "launcher/config/config_schema.h"
#include "launcher/config/mounted_assets.h"

namespace zr::launcher_app {

// What mounts are resolved and reported against during a launch.
struct LaunchSources {
  std::string app_dir;    // base "app": the folder where the data was found
  std::string save_dir;   // base "save": the save folder; "" when there is none
  std::string data_path;  // the data source: its folder or its archive
  SourceKind data_kind = SourceKind::kFolder;
};

// The record of `mounted`, with `save_dir` for base "save".
LaunchSources LaunchSourcesOf(const MountedAssets& mounted, const std::string& save_dir);

// Set by the run sequence on the main thread for as long as the script may
// mount; read by the zr.assets functions.
void SetLaunchSources(const LaunchSources& sources);
const LaunchSources& CurrentLaunchSources();

// Whether `pattern` (one path component) matches `name`: '*' any run of bytes,
// '?' one byte, everything else itself. A name starting with "." never
// matches, whatever the pattern.
bool MatchesMountPattern(std::string_view pattern, std::string_view name);
bool HasMountWildcard(std::string_view component);

// One path a mount stands for.
struct MountTarget {
  std::string path;   // what is mounted: under the base, normalised
  std::string shown;  // what messages name: the path as written (a match in its folder)
  // Base "save": the normal path below the save folder `save_dir`, walked
  // without following links; "" for base "app".
  std::string below_save;
  std::string save_dir;
};
// The targets of the path `written` under `base_dir` (absolute paths stand as
// they are). A last component holding '*' or '?' is matched against the
// names in its folder, in byte order: only folders and files that begin as
// an archive does are kept, and a folder that is not there matches nothing.
// False with the reason when the folder cannot be read.
bool ExpandMountPath(const std::string& base_dir, const std::string& written, std::vector<MountTarget>& targets,
                     std::string& reason);
// The same below the save folder `save_dir` for `written` (a relative path
// inside it), every component walked without following a link: a link never
// matches a pattern, and one on the way ends the walk. A save folder not yet
// made holds nothing.
bool ExpandSavePath(const std::string& save_dir, const std::string& written, std::vector<MountTarget>& targets,
                    std::string& reason);

// The one target `written` names under its base (base "save" when `save`),
// wildcards taken as they are: false with the reason when there is no save
// folder or `written` is no relative path inside it.
bool ResolveMountTarget(const LaunchSources& sources, const std::string& written, bool save, MountTarget& target,
                        std::string& reason);

// Mounts one target; on false `message` is the line for it: "failed to mount
// '<shown>': <reason>" ("not found" for what is not there) or "already
// mounted: <shown>". A missing target is no failure when `optional`.
bool MountResolved(const MountTarget& target, const SourceOptions& options, bool optional, std::string& message);

// Mounts the configuration's mounts after the data source, in list order.
// False with the launcher's line at the first that fails; what was mounted
// before it stays mounted (UnmountAllSources removes it).
bool MountConfiguredSources(const LauncherConfig& config, const LaunchSources& sources, std::string& failure);

}  // namespace zr::launcher_app
