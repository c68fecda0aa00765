// Resolving what a mount names (its base, its wildcards) and mounting it.
#include "launcher/mounts.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <string_view>

#include "archives/byte_source.h"
#include "archives/container.h"
#include "foundation/path.h"
#include "foundation/platform.h"
#include "foundation/save_folder.h"
#include "launcher/config/relative_path.h"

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

bool MeansAbsent(int error_number) { return error_number == ENOENT || error_number == ENOTDIR; }

// The folder `relative` (normal; "" for the folder itself) below the save
// folder, every component opened without following a link.
bool OpenBelowSave(const std::string& save_dir, std::string_view relative, platform::Folder& folder,
                   int& error_number) {
  platform::Folder save;
  if (!save.Open(save_dir, error_number)) return false;
  platform::Folder walked;
  const platform::Folder* at = platform::WalkBelow(save, relative, false, walked, error_number);
  if (at == nullptr) return false;
  folder = std::move(at == &save ? save : walked);
  return true;
}

// Whether `name` in `folder` begins as an archive does, read without
// following a link.
bool BeginsAsArchive(const platform::Folder& folder, std::string_view name) {
  platform::File file;
  platform::FileStatus status;
  int error_number = 0;
  if (!folder.OpenRead(name, file, status, error_number) || status.type != platform::ObjectType::kFile) return false;
  std::string ignored;
  const std::unique_ptr<ByteSource> source = MakeFileSource(std::move(file), static_cast<std::uint64_t>(status.size));
  return RecogniseArchive(*source, ignored) != ArchiveKind::kUnrecognised;
}

// Mounts the save-folder target; the reasons as MountSource gives them.
SourceMountResult MountBelowSave(const MountTarget& target, const SourceOptions& options, std::string& reason) {
  const std::string& relative = target.below_save;
  const std::size_t slash = relative.rfind('/');
  const std::string_view parent_path = slash == std::string::npos ? std::string_view() : std::string_view(relative).substr(0, slash);
  const std::string_view leaf = std::string_view(relative).substr(slash == std::string::npos ? 0 : slash + 1);
  platform::Folder parent;
  int error_number = 0;
  if (!OpenBelowSave(target.save_dir, parent_path, parent, error_number)) {
    if (MeansAbsent(error_number)) return SourceMountResult::kNotFound;
    reason = platform::ErrorText(error_number);
    return SourceMountResult::kFailed;
  }
  const platform::EntryStatus status = parent.Status(leaf);
  if (status.link) {
    reason = platform::ErrorText(ELOOP);
    return SourceMountResult::kFailed;
  }
  if (status.type == platform::ObjectType::kMissing) {
    if (MeansAbsent(status.error_number)) return SourceMountResult::kNotFound;
    reason = platform::ErrorText(status.error_number);
    return SourceMountResult::kFailed;
  }
  if (status.type == platform::ObjectType::kDirectory) {
    platform::Folder folder;
    if (!parent.OpenChild(leaf, folder, error_number)) {
      reason = platform::ErrorText(error_number);
      return SourceMountResult::kFailed;
    }
    return MountOpenedFolder(target.path, std::move(folder), options, reason);
  }
  platform::File file;
  platform::FileStatus opened;
  if (status.type != platform::ObjectType::kFile) {
    reason = "not a folder or an archive";
    return SourceMountResult::kFailed;
  }
  if (!parent.OpenRead(leaf, file, opened, error_number)) {
    reason = platform::ErrorText(error_number);
    return SourceMountResult::kFailed;
  }
  return MountOpenedArchive(target.path, std::move(file), static_cast<std::uint64_t>(opened.size), options, reason);
}

MountTarget AppTarget(const std::string& base_dir, const std::string& written) {
  const std::string path = IsAbsolutePath(written) ? NormalizePath(written) : JoinPathParts(base_dir, written);
  return {path, written, std::string(), std::string()};
}

bool SaveTarget(const std::string& save_dir, const std::string& written, MountTarget& target, std::string& reason) {
  std::string relative;
  if (!NormalizeAssetName(written, relative) || relative.empty()) {
    reason = "not a relative path inside the save folder";
    return false;
  }
  target = {JoinPathParts(save_dir, relative), written, relative, save_dir};
  return true;
}

}  // namespace

bool ResolveMountTarget(const LaunchSources& sources, const std::string& written, bool save, MountTarget& target,
                        std::string& reason) {
  if (!save) {
    target = AppTarget(sources.app_dir, written);
    return true;
  }
  if (sources.save_dir.empty()) {
    reason = kNoSaveFolderMessage;
    return false;
  }
  return SaveTarget(sources.save_dir, written, target, reason);
}

bool ExpandSavePath(const std::string& save_dir, const std::string& written, std::vector<MountTarget>& targets,
                    std::string& reason) {
  targets.clear();
  MountTarget single;
  if (!SaveTarget(save_dir, written, single, reason)) return false;
  const std::string& relative = single.below_save;
  const std::size_t slash = relative.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : relative.substr(0, slash);
  const std::string pattern = relative.substr(slash == std::string::npos ? 0 : slash + 1);
  if (!HasMountWildcard(pattern)) {
    targets.push_back(std::move(single));
    return true;
  }
  platform::Folder parent;
  std::vector<platform::DirectoryEntry> entries;
  int error_number = 0;
  if (!OpenBelowSave(save_dir, folder, parent, error_number) || !parent.List(entries, error_number)) {
    if (MeansAbsent(error_number)) return true;
    reason = platform::ErrorText(error_number);
    return false;
  }
  std::vector<std::string> names;
  for (const platform::DirectoryEntry& entry : entries) {
    if (!MatchesMountPattern(pattern, entry.name)) continue;
    if (entry.type == platform::ObjectType::kDirectory ||
        (entry.type == platform::ObjectType::kFile && BeginsAsArchive(parent, entry.name))) {
      names.push_back(entry.name);
    }
  }
  std::sort(names.begin(), names.end());
  const std::string written_folder = DirectoryPart(written);
  for (const std::string& name : names) {
    const std::string below = folder.empty() ? name : folder + "/" + name;
    targets.push_back({JoinPathParts(save_dir, below), written_folder + name, below, save_dir});
  }
  return true;
}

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
  targets.clear();
  MountTarget single = AppTarget(base_dir, written);
  const std::string folder = DirectoryPart(single.path);
  const std::string pattern = single.path.substr(folder.size());
  if (!HasMountWildcard(pattern)) {
    targets.push_back(std::move(single));
    return true;
  }
  std::vector<platform::DirectoryEntry> entries;
  int error_number = 0;
  if (!platform::ListDirectory(folder, entries, error_number)) {
    if (MeansAbsent(error_number)) return true;
    reason = platform::ErrorText(error_number);
    return false;
  }
  std::vector<std::string> names;
  for (const platform::DirectoryEntry& entry : entries) {
    if (MatchesMountPattern(pattern, entry.name) && IsMountable(folder, entry)) names.push_back(entry.name);
  }
  std::sort(names.begin(), names.end());  // byte order: char_traits compares as unsigned
  const std::string written_folder = DirectoryPart(written);
  for (const std::string& name : names) {
    targets.push_back({JoinPathParts(folder, name), written_folder + name, std::string(), std::string()});
  }
  return true;
}

bool MountResolved(const MountTarget& target, const SourceOptions& options, bool optional, std::string& message) {
  std::string reason;
  const SourceMountResult result =
      target.below_save.empty() ? MountSource(target.path, options, reason) : MountBelowSave(target, options, reason);
  switch (result) {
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
      failure = "failed to mount '" + spec.path + "': " + kNoSaveFolderMessage;
      return false;
    }
    std::string reason;
    const bool expanded = save ? ExpandSavePath(sources.save_dir, spec.path, targets, reason)
                               : ExpandMountPath(sources.app_dir, spec.path, targets, reason);
    if (!expanded) {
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
