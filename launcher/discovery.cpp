// Finding the application's data inside the executable, beside it or in the
// working directory, mounting it, and undoing the mount.
#include "launcher/discovery.h"

#include <cerrno>
#include <utility>
#include <vector>

#include "archives/container.h"
#include "assets/registry.h"
#include "foundation/file.h"
#include "foundation/log.h"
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
  std::string folder = DirectoryPart(executable_path);
  return folder.empty() ? std::string() : NormalizePath(std::move(folder));
}

// "a", "a and b", "a and b and c".
std::string JoinedWithAnd(const std::vector<std::string>& names) {
  std::string joined;
  for (const std::string& name : names) {
    if (!joined.empty()) joined += " and ";
    joined += name;
  }
  return joined;
}

// The archives (regular files only: a folder named data.zip is none) that
// lie in `dir`, in discovery order.
std::vector<std::string> ArchivesIn(const std::string& dir) {
  std::vector<std::string> found;
  for (const char* name : kArchiveNames) {
    if (platform::QueryFileStatus(JoinPathParts(dir, name)).type == platform::ObjectType::kFile) found.push_back(name);
  }
  return found;
}

// A stale data/ left beside a new data.zip would otherwise win unnoticed.
void WarnOfArchivesBesideTheFolder(const MountedAssets& mounted) {
  if (mounted.source != AssetsSource::Folder) return;
  const std::vector<std::string> archives = ArchivesIn(mounted.working_dir);
  if (archives.empty()) return;
  Warn("using the data/ folder in '" + mounted.working_dir + "'; " + JoinedWithAnd(archives) +
       (archives.size() == 1 ? " beside it is not used" : " beside it are not used"));
}

// The names of the four that `dir` holds, as a launch would try them there.
std::vector<std::string> DataNamesIn(const std::string& dir) {
  std::vector<std::string> found;
  if (IsDirectory(JoinPathParts(dir, "data").c_str())) found.push_back("data/");
  for (const char* name : kArchiveNames) {
    if (platform::QueryFileStatus(JoinPathParts(dir, name)).type != platform::ObjectType::kMissing)
      found.push_back(name);
  }
  return found;
}

// A developer who starts the shipped launcher in a project folder expects
// that folder's data; say which one runs.
void WarnOfDataInTheWorkingDirectory(const std::string& folder, const std::string& working_dir) {
  const std::vector<std::string> names = DataNamesIn(working_dir);
  if (names.empty()) return;
  Warn("using the application in the launcher's folder '" + folder + "'; " + JoinedWithAnd(names) +
       (names.size() == 1 ? " in the working directory is not used" : " in the working directory are not used"));
}

// The application appended to the program: found, failed (the line in
// `failure`) or absent.
AppendedArchive MountInsideExecutable(const std::string& program, MountedAssets& mounted, std::string& failure) {
  ArchiveMountReport report;
  const AppendedArchive found = MountAppendedArchive(program.c_str(), &report);
  if (found == AppendedArchive::kFound) {
    mounted.source = AssetsSource::Zip;
    mounted.working_dir = ExecutableFolder(program);
    mounted.data_package = program;
  } else if (found == AppendedArchive::kFailed) {
    failure = "failed to mount the application inside the executable '" + program + "': " + report.error.text;
  }
  return found;
}

}  // namespace

bool DiscoverApplicationData(const std::string& working_dir, const std::string& executable_path,
                             MountedAssets& mounted, std::string& failure, DataPlace& place) {
  mounted.working_dir = working_dir;
  const std::string program = NormalizePath(executable_path);
  if (!program.empty()) {
    place = DataPlace::kInsideExecutable;
    // The author put the application there; another one found elsewhere
    // would not be theirs, so a failure ends the search.
    const AppendedArchive inside = MountInsideExecutable(program, mounted, failure);
    if (inside != AppendedArchive::kAbsent) return inside == AppendedArchive::kFound;
  }
  const std::string folder = ExecutableFolder(executable_path);
  const bool started_beside = !folder.empty() && folder == NormalizePath(working_dir);
  std::string unusable;
  if (!folder.empty() && !started_beside) {
    place = DataPlace::kExecutableFolder;
    MountedAssets beside;
    if (DiscoverDataSource(folder, beside, &unusable)) {
      mounted = std::move(beside);
      WarnOfDataInTheWorkingDirectory(folder, working_dir);
      WarnOfArchivesBesideTheFolder(mounted);
      return true;
    }
    if (!unusable.empty()) {
      failure = "no usable data source in the launcher's folder '" + folder + "': " + unusable;
      return false;
    }
  }
  place = started_beside ? DataPlace::kExecutableFolder : DataPlace::kWorkingDirectory;
  if (DiscoverDataSource(working_dir, mounted, &unusable)) {
    WarnOfArchivesBesideTheFolder(mounted);
    return true;
  }
  if (!unusable.empty()) {
    failure = "no usable data source in current working directory: " + unusable;
    return false;
  }
  place = DataPlace::kNowhere;
  failure = kMissingDataSource;
  if (!folder.empty() && !started_beside) failure += " (nor in the launcher's folder '" + folder + "')";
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
  const std::vector<std::string> archives = ArchivesIn(mounted.working_dir);
  if (archives.empty()) return std::string();
  return "; " + archives.front() + " lies beside the data/ folder, which is used first: remove or rename data/";
}

void UnmountAssets(const MountedAssets& mounted) {
  ClearAssetsFolderResolver();
  if (!mounted.data_dir.empty()) UnmountAssetsFolder(mounted.data_dir.c_str());
  if (!mounted.data_package.empty()) UnmountArchive(mounted.data_package.c_str());
}

}  // namespace zr::launcher_app
