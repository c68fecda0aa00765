// Extracting an archive into a folder: the entries the launcher can find,
// each written whole and only after its data has been decoded and checked.
#include "tools/pack/pack.h"

#include <cerrno>
#include <filesystem>
#include <memory>
#include <set>
#include <system_error>

#include "archives/container.h"

namespace zr::pack {
namespace {

namespace fs = std::filesystem;

std::string Quote(const std::string& text) { return "'" + text + "'"; }

// A file nobody may write is never replaced.
constexpr fs::perms kAnyWrite = fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;

// What lies at `path`, a link itself rather than what it leads to.
fs::file_status LinkStatus(const std::string& path) {
  std::error_code ec;
  return fs::symlink_status(FsPath(path), ec);
}

// The files and folders to make, by entry name.
struct Plan {
  std::vector<std::string> files;    // in archive order, first of equal names only
  std::set<std::string> folders;     // every folder a file lies in, and directory entries
};

void AddParents(const std::string& name, std::set<std::string>& folders) {
  for (std::size_t slash = name.find('/'); slash != std::string::npos; slash = name.find('/', slash + 1)) {
    folders.insert(name.substr(0, slash));
  }
}

Plan MakePlan(const std::vector<ListedEntry>& entries, std::vector<std::string>& skipped,
              std::vector<std::string>& problems) {
  Plan plan;
  std::set<std::string> seen;
  for (const ListedEntry& entry : entries) {
    std::string name = entry.name;
    if (entry.directory && !name.empty() && name.back() == '/') name.pop_back();
    const std::string why = WhyNeverFound(name);
    if (!why.empty()) {
      if (!entry.directory) skipped.push_back(Quote(entry.name) + ": can never be found: " + why);
      continue;
    }
    if (!seen.insert((entry.directory ? "d:" : "f:") + name).second) continue;  // the launcher reads the first
    AddParents(name, plan.folders);
    if (entry.directory) {
      plan.folders.insert(name);
    } else {
      plan.files.push_back(name);
    }
  }
  for (const std::string& file : plan.files) {
    if (plan.folders.count(file) != 0) problems.push_back(Quote(file) + ": both a file and a folder in the archive");
  }
  return plan;
}

// Checks what lies at each path of `plan` under `root` before anything is written.
void CheckDisk(const Plan& plan, const std::string& root, bool force, std::vector<std::string>& problems) {
  for (const std::string& folder : plan.folders) {
    const std::string path = root + "/" + folder;
    const fs::file_status status = LinkStatus(path);
    if (fs::is_symlink(status)) {
      problems.push_back(Quote(path) + ": a symbolic link, which extract does not follow");
    } else if (fs::exists(status) && !fs::is_directory(status)) {
      problems.push_back(Quote(path) + ": exists and is not a folder");
    }
  }
  for (const std::string& file : plan.files) {
    const std::string path = root + "/" + file;
    const fs::file_status status = LinkStatus(path);
    if (!fs::exists(status) && !fs::is_symlink(status)) continue;
    if (fs::is_directory(status)) {
      problems.push_back("cannot replace " + Quote(path) + ": " + platform::ErrorText(EISDIR));
    } else if (!fs::is_regular_file(status) && !fs::is_symlink(status)) {
      problems.push_back("cannot replace " + Quote(path) + ": not a regular file");
    } else if (!force) {
      problems.push_back(Quote(path) + " exists; --force replaces it");
    } else if (fs::is_regular_file(status) && (status.permissions() & kAnyWrite) == fs::perms::none) {
      // Refused now, not after the files before it were replaced.
      problems.push_back("cannot replace " + Quote(path) + ": " + platform::ErrorText(EACCES));
    }
  }
}

bool WriteWhole(const std::string& path, const std::string& data, std::string& error) {
  OutputFile out;
  return out.Create(path, error) && out.Write(data, error) && out.Commit(error);
}

}  // namespace

bool ExtractArchive(const std::string& archive, const std::string& folder, bool force, ExtractResult& result,
                    std::vector<std::string>& problems) {
  std::string error;
  std::vector<ListedEntry> entries;
  std::shared_ptr<AssetContainer> container;
  if (!ListEntries(archive, entries, error) || !OpenAnyArchive(archive, container, error)) {
    problems.push_back(archive + ": " + error);
    return false;
  }
  const Plan plan = MakePlan(entries, result.skipped, problems);
  const platform::FileStatus root = platform::QueryFileStatus(folder);
  if (root.type != platform::ObjectType::kMissing && root.type != platform::ObjectType::kDirectory) {
    problems.push_back(Quote(folder) + ": exists and is not a folder");
  }
  CheckDisk(plan, folder, force, problems);
  if (!problems.empty()) return false;

  std::error_code ec;
  fs::create_directories(FsPath(folder), ec);
  // Parents sort before their children.
  for (const std::string& name : plan.folders) {
    if (!ec) fs::create_directory(FsPath(folder + "/" + name), ec);
  }
  if (ec) {
    problems.push_back("cannot create a folder in " + Quote(folder) + ": " + ec.message());
    return false;
  }
  for (const std::string& name : plan.files) {
    std::string data;
    error.clear();
    if (!container->ReadEntry(name, data, &error)) {
      problems.push_back(container->DescribeEntry(name) + ": " + (error.empty() ? "entry not found" : error));
      return false;
    }
    if (!WriteWhole(folder + "/" + name, data, error)) {
      problems.push_back(error);
      return false;
    }
    ++result.entries;
    result.bytes += data.size();
  }
  return true;
}

}  // namespace zr::pack
