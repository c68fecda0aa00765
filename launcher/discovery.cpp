// Finding the application's data inside the executable, in the working
// directory or beside the executable, mounting it, and undoing the mount.
#include "launcher/discovery.h"

#include <cerrno>

#include "archives/container.h"
#include "assets/registry.h"
#include "foundation/file.h"
#include "foundation/path.h"
#include "foundation/platform.h"

namespace zr::launcher_app {
namespace {

constexpr const char* kArchiveNames[] = {"data.zip", "data.gsa", "data.nac"};
constexpr const char* kMissingDataSource =
    "missing data source in current working directory: expected data/, data.zip, data.gsa, or data.nac";

AssetsSource SourceForKind(ArchiveKind kind) {
  switch (kind) {
    case ArchiveKind::kZip:
      return AssetsSource::Zip;
    case ArchiveKind::kLegacy:
      return AssetsSource::Legacy;
    default:
      return AssetsSource::None;
  }
}

bool IsAbsence(int error_number) { return error_number == 0 || error_number == ENOENT || error_number == ENOTDIR; }

// The executable's folder as the failure lines name it: normalised, no
// trailing separator; "" when the executable's path is unknown.
std::string ExecutableFolder(const std::string& executable_path) {
  const std::string folder = DirectoryPart(executable_path);
  return folder.empty() ? std::string() : NormalizePath(folder);
}

// A program that may be run but not read (mode 0111) holds nothing that
// could be read as an application.
bool IsReadableFile(const std::string& path) {
  if (path.empty()) return false;
  platform::File file;
  int error_number = 0;
  return file.Open(path, error_number);
}

}  // namespace

bool DiscoverApplicationData(const std::string& working_dir, const std::string& executable_path,
                             MountedAssets& mounted, std::string& failure) {
  const std::string program = NormalizePath(executable_path);
  if (IsReadableFile(program)) {
    ArchiveMountReport report;
    switch (MountAppendedArchive(program.c_str(), &report)) {
      case AppendedArchive::kFound:
        mounted.source = AssetsSource::Zip;
        mounted.working_dir = ExecutableFolder(program);
        mounted.data_package = program;
        return true;
      case AppendedArchive::kFailed:
        // The author put the application here; another one found elsewhere
        // would not be theirs.
        mounted.working_dir = working_dir;
        failure = "failed to mount the application inside the executable '" + program + "': " + report.error.text;
        return false;
      case AppendedArchive::kAbsent:
        break;
    }
  }
  std::string unusable;
  if (DiscoverDataSource(working_dir, mounted, &unusable)) return true;
  if (!unusable.empty()) {
    failure = "no usable data source in current working directory: " + unusable;
    return false;
  }
  const std::string folder = ExecutableFolder(executable_path);
  if (folder.empty() || folder == NormalizePath(working_dir)) {
    failure = kMissingDataSource;
    return false;
  }
  MountedAssets beside;
  if (DiscoverDataSource(folder, beside, &unusable)) {
    mounted = std::move(beside);
    return true;
  }
  if (!unusable.empty()) {
    failure = "no usable data source in the launcher's folder '" + folder + "': " + unusable;
  } else {
    failure = std::string(kMissingDataSource) + " (nor in the launcher's folder '" + folder + "')";
  }
  return false;
}

bool DiscoverDataSource(const std::string& working_dir, MountedAssets& mounted, std::string* unusable) {
  mounted.working_dir = working_dir;

  const std::string folder = JoinPathParts(working_dir, "data");
  if (IsDirectory(folder.c_str()) && MountAssetsFolder(folder.c_str())) {
    mounted.source = AssetsSource::Folder;
    mounted.data_dir = folder;
    return true;
  }

  std::string failures;
  for (const char* name : kArchiveNames) {
    const std::string path = JoinPathParts(working_dir, name);
    const platform::FileStatus status = platform::QueryFileStatus(path);
    const platform::ObjectType type = status.type;
    // Only what is surely not there is passed over; a name the system will
    // not look up (a loop of links, a folder it may not search) is reported.
    if (type == platform::ObjectType::kMissing && IsAbsence(status.error_number)) continue;
    std::string reason =
        type == platform::ObjectType::kMissing ? platform::ErrorText(status.error_number) : "not a regular file";
    if (type == platform::ObjectType::kFile) {
      // The kind comes from the content, never the file name.
      ArchiveMountReport report;
      if (MountArchive(path.c_str(), &report)) {
        mounted.source = SourceForKind(report.kind);
        mounted.data_package = path;
        return true;
      }
      reason = std::move(report.error.text);
    }
    if (!failures.empty()) failures += "; ";
    failures.append(name).append(": ").append(reason);
  }
  if (unusable != nullptr) *unusable = std::move(failures);
  return false;
}

std::string ShadowedArchiveHint(const MountedAssets& mounted) {
  if (mounted.source != AssetsSource::Folder) return std::string();
  for (const char* name : kArchiveNames) {
    const std::string path = JoinPathParts(mounted.working_dir, name);
    if (platform::QueryFileStatus(path).type != platform::ObjectType::kFile) continue;
    return std::string("; ") + name + " lies beside the data/ folder, which is used first: remove or rename data/";
  }
  return std::string();
}

void UnmountAssets(const MountedAssets& mounted) {
  ClearAssetsFolderResolver();
  if (!mounted.data_dir.empty()) UnmountAssetsFolder(mounted.data_dir.c_str());
  if (!mounted.data_package.empty()) UnmountArchive(mounted.data_package.c_str());
}

}  // namespace zr::launcher_app
