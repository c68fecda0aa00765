// Resolving what a mount names (its base, its wildcards) and mounting it.
#include "launcher/mounts.h"

#include <algorithm>
#include <cerrno>

#include "archives/container.h"
#include "foundation/path.h"
#include "foundation/platform.h"

namespace zr::launcher_app {
namespace {

LaunchSources g_launch_sources;

SourceKind KindOf(AssetsSource source) {
  switch (source) {
    case AssetsSource::Zip:
      return SourceKind::kZip;
    case AssetsSource::Legacy:
      return SourceKind::kLegacy;
    default:
      return SourceKind::kFolder;
  }
}

// Whether the entry `name` of `folder` is something a pattern may mount.
bool IsMountable(const std::string& folder, const platform::DirectoryEntry& entry) {
  if (entry.type == platform::ObjectType::kDirectory) return true;
  if (entry.type != platform::ObjectType::kFile) return false;
  std::string ignored;
  return RecogniseArchive(JoinPathParts(folder, entry.name), ignored) != ArchiveKind::kUnrecognised;
}

}  // namespace

LaunchSources LaunchSourcesOf(const MountedAssets& mounted, const std::string& save_dir) {
  LaunchSources sources;
  sources.app_dir = mounted.working_dir;
  sources.save_dir = save_dir;
  sources.data_kind = KindOf(mounted.source);
  sources.data_path = mounted.source == AssetsSource::Folder ? mounted.data_dir : mounted.data_package;
  return sources;
}

void SetLaunchSources(const LaunchSources& sources) { g_launch_sources = sources; }
const LaunchSources& CurrentLaunchSources() { return g_launch_sources; }

bool HasMountWildcard(std::string_view component) { return component.find_first_of("*?") != std::string_view::npos; }

bool MatchesMountPattern(std::string_view pattern, std::string_view name) {
  if (name.starts_with('.')) return false;
  // Greedy with one back-track point: the last '*' seen takes one more byte
  // whenever what follows it stops matching.
  std::size_t p = 0;
  std::size_t n = 0;
  std::size_t star = std::string_view::npos;
  std::size_t star_n = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      star_n = n;
    } else if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
      ++p;
      ++n;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      n = ++star_n;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool ExpandMountPath(const std::string& base_dir, const std::string& written, std::vector<MountTarget>& targets,
                     std::string& reason) {
  const std::string path = IsAbsolutePath(written) ? NormalizePath(written) : JoinPathParts(base_dir, written);
  const std::string folder = DirectoryPart(path);
  const std::string pattern = path.substr(folder.size());
  targets.clear();
  if (!HasMountWildcard(pattern)) {
    targets.push_back({path, written});
    return true;
  }
  std::vector<platform::DirectoryEntry> entries;
  int error_number = 0;
  if (!platform::ListDirectory(folder, entries, error_number)) {
    if (error_number == ENOENT || error_number == ENOTDIR) return true;
    reason = platform::ErrorText(error_number);
    return false;
  }
  std::vector<std::string> names;
  for (const platform::DirectoryEntry& entry : entries) {
    if (MatchesMountPattern(pattern, entry.name) && IsMountable(folder, entry)) names.push_back(entry.name);
  }
  std::sort(names.begin(), names.end());  // byte order: char_traits compares as unsigned
  const std::string written_folder = DirectoryPart(written);
  for (const std::string& name : names) targets.push_back({JoinPathParts(folder, name), written_folder + name});
  return true;
}

bool MountResolved(const MountTarget& target, const SourceOptions& options, bool optional, std::string& message) {
  std::string reason;
  switch (MountSource(target.path, options, reason)) {
    case SourceMountResult::kMounted:
      return true;
    case SourceMountResult::kNotFound:
      if (optional) return true;
      reason = "not found";
      break;
    case SourceMountResult::kDuplicate:
      message = "already mounted: " + target.shown;
      return false;
    case SourceMountResult::kFailed:
      break;
  }
  message = "failed to mount '" + target.shown + "': " + reason;
  return false;
}

bool MountConfiguredSources(const LauncherConfig& config, const LaunchSources& sources, std::string& failure) {
  std::vector<MountTarget> targets;
  for (const MountSpec& spec : config.mounts) {
    const bool save = spec.base == MountBase::Save;
    if (save && sources.save_dir.empty()) {
      failure = "failed to mount '" + spec.path + "': no save folder: the launch configuration sets no 'save.identity'";
      return false;
    }
    std::string reason;
    if (!ExpandMountPath(save ? sources.save_dir : sources.app_dir, spec.path, targets, reason)) {
      failure = "failed to mount '" + spec.path + "': " + reason;
      return false;
    }
    const SourceOptions options{spec.at, spec.chunks == ChunkMode::Text};
    for (const MountTarget& target : targets) {
      if (!MountResolved(target, options, spec.optional, failure)) return false;
    }
  }
  return true;
}

}  // namespace zr::launcher_app
