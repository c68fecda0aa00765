// Extracting an archive into a folder: the entries the launcher can find,
// each written whole and only after its data has been decoded and checked.
// Every folder and file below the target is reached from the target's own
// descriptor one name at a time, links never followed, so a folder swapped
// for a link while the extract runs cannot lead a write anywhere else.
#include "tools/pack/pack.h"

#include <cerrno>
#include <map>
#include <memory>
#include <set>
#include <string_view>

#include "archives/container.h"

namespace zr::pack {
namespace {

std::string Quote(const std::string& text) { return "'" + text + "'"; }

// The files and folders to make, by entry name.
struct Plan {
  std::vector<std::string> files;  // in archive order, first of equal names only
  std::set<std::string> folders;   // every folder a file lies in, and directory entries; parents sort first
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
    if (platform::NamesDevice(name)) {
      // Windows: the name would open a device, never make a file.
      skipped.push_back(Quote(entry.name) + ": a device name here, which no folder can hold");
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

std::string ParentOf(const std::string& name) {
  const std::size_t slash = name.rfind('/');
  return slash == std::string::npos ? std::string() : name.substr(0, slash);
}

std::string LeafOf(const std::string& name) { return name.substr(name.rfind('/') + 1); }

// The folder `relative` below `root` ("" for the root itself), every step
// taken without following a link.
bool OpenBelow(const platform::Folder& root, const std::string& relative, platform::Folder& folder,
               int& error_number) {
  platform::Folder walked;
  const platform::Folder* at = platform::WalkBelow(root, relative, false, walked, error_number);
  if (at == nullptr) return false;
  if (at == &root) return root.Duplicate(folder, error_number);
  folder = std::move(walked);
  return true;
}

// What is on disk where a planned folder goes.
enum class Found { kFolder, kNothing, kBlocked };

// Checks what lies at each path of `plan` under `root` before anything is
// written: a problem for each obstacle, none for what is still to be made.
class DiskCheck final {
 public:
  DiskCheck(const platform::Folder& root, const std::string& root_path, bool force, std::vector<std::string>& problems)
      : root_(root), root_path_(root_path), force_(force), problems_(problems) {}

  void Run(const Plan& plan) {
    found_[""] = Found::kFolder;
    for (const std::string& folder : plan.folders) found_[folder] = CheckFolder(folder);
    for (const std::string& file : plan.files) CheckFile(file);
  }

 private:
  Found CheckFolder(const std::string& name) {
    const Found above = found_.at(ParentOf(name));
    if (above != Found::kFolder) return above == Found::kNothing ? Found::kNothing : Found::kBlocked;
    const std::string path = root_path_ + "/" + name;
    platform::Folder parent;
    int error_number = 0;
    if (!OpenBelow(root_, ParentOf(name), parent, error_number)) {
      problems_.push_back(Quote(ParentOf(path)) + ": " + platform::ErrorText(error_number));
      return Found::kBlocked;
    }
    const platform::EntryStatus status = parent.Status(LeafOf(name));
    if (status.link) {
      problems_.push_back(Quote(path) + ": a symbolic link, which extract does not follow");
      return Found::kBlocked;
    }
    if (status.type == platform::ObjectType::kDirectory) return Found::kFolder;
    if (status.type == platform::ObjectType::kMissing && status.error_number == ENOENT) return Found::kNothing;
    problems_.push_back(Quote(path) + ": " +
                        (status.type == platform::ObjectType::kMissing ? platform::ErrorText(status.error_number)
                                                                       : std::string("exists and is not a folder")));
    return Found::kBlocked;
  }

  void CheckFile(const std::string& name) {
    if (found_.at(ParentOf(name)) != Found::kFolder) return;
    const std::string path = root_path_ + "/" + name;
    platform::Folder parent;
    int error_number = 0;
    if (!OpenBelow(root_, ParentOf(name), parent, error_number)) {
      problems_.push_back(Quote(ParentOf(path)) + ": " + platform::ErrorText(error_number));
      return;
    }
    const platform::EntryStatus status = parent.Status(LeafOf(name));
    if (status.type == platform::ObjectType::kMissing && status.error_number == ENOENT) return;
    if (status.type == platform::ObjectType::kDirectory) {
      problems_.push_back("cannot replace " + Quote(path) + ": " + platform::ErrorText(EISDIR));
    } else if (status.type == platform::ObjectType::kMissing) {
      problems_.push_back(Quote(path) + ": " + platform::ErrorText(status.error_number));
    } else if (status.type == platform::ObjectType::kOther && !status.link) {
      // A device, FIFO or socket: never replaced.
      problems_.push_back("cannot replace " + Quote(path) + ": not a regular file");
    } else if (!force_) {
      problems_.push_back(Quote(path) + " exists; --force replaces it");
    } else if (status.read_only) {
      // Refused now, not after the files before it were replaced.
      problems_.push_back("cannot replace " + Quote(path) + ": " + platform::ErrorText(EACCES));
    }
  }

  const platform::Folder& root_;
  const std::string& root_path_;
  bool force_;
  std::vector<std::string>& problems_;
  std::map<std::string, Found> found_;  // by folder name, "" for the root
};

// Writes `data` as the file `name` in `folder`, whole: a temporary there,
// synced, then put in place in one step (a link there is replaced, never
// followed).
bool WriteWhole(const platform::Folder& folder, const std::string& name, const std::string& data,
                int& error_number) {
  platform::TemporaryFile temporary;
  if (!folder.CreateTemporary(temporary, error_number)) return false;
  if (!temporary.file.Write(data.data(), data.size(), error_number) || !temporary.file.Sync(error_number) ||
      !folder.Commit(temporary, name, error_number)) {
    folder.Discard(temporary);
    return false;
  }
  return true;
}

// Makes the planned folders, parents first; a folder that is there already
// is used, a link met on the way refused (ELOOP).
bool MakeFolders(const platform::Folder& root, const std::string& root_path, const Plan& plan,
                 std::vector<std::string>& problems) {
  for (const std::string& name : plan.folders) {
    platform::Folder parent;
    platform::Folder made;
    int error_number = 0;
    const bool ok = OpenBelow(root, ParentOf(name), parent, error_number) &&
                    (parent.MakeChild(LeafOf(name), 0777, error_number) || error_number == EEXIST) &&
                    parent.OpenChild(LeafOf(name), made, error_number);
    if (!ok) {
      problems.push_back("cannot create the folder " + Quote(root_path + "/" + name) + ": " +
                         platform::ErrorText(error_number));
      return false;
    }
  }
  return true;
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
  const platform::FileStatus target = platform::QueryFileStatus(folder);
  platform::Folder root;
  int error_number = 0;
  if (target.type == platform::ObjectType::kDirectory) {
    if (!root.Open(folder, error_number)) {
      problems.push_back(Quote(folder) + ": " + platform::ErrorText(error_number));
      return false;
    }
    DiskCheck(root, folder, force, problems).Run(plan);
  } else if (target.type != platform::ObjectType::kMissing) {
    problems.push_back(Quote(folder) + ": exists and is not a folder");
  }
  if (!problems.empty()) return false;

  // Nothing is written before this point. The target and the folders above
  // it are the caller's, links and all; below it no link is followed.
  if (!root.is_open() && (!platform::CreateFolderPath(folder, 0777, error_number) || !root.Open(folder, error_number))) {
    problems.push_back("cannot create the folder " + Quote(folder) + ": " + platform::ErrorText(error_number));
    return false;
  }
  if (!MakeFolders(root, folder, plan, problems)) return false;
  std::string held_name;  // the folder `held` is, while consecutive files share it
  platform::Folder held;
  for (const std::string& name : plan.files) {
    std::string data;
    error.clear();
    if (!container->ReadEntry(name, data, &error)) {
      problems.push_back(container->DescribeEntry(name) + ": " + (error.empty() ? "entry not found" : error));
      return false;
    }
    const std::string parent = ParentOf(name);
    if ((!held.is_open() || held_name != parent) && !OpenBelow(root, parent, held, error_number)) {
      problems.push_back("cannot write " + Quote(folder + "/" + name) + ": " + platform::ErrorText(error_number));
      return false;
    }
    held_name = parent;
    if (!WriteWhole(held, LeafOf(name), data, error_number)) {
      problems.push_back("cannot write " + Quote(folder + "/" + name) + ": " + platform::ErrorText(error_number));
      return false;
    }
    ++result.entries;
    result.bytes += data.size();
  }
  return true;
}

}  // namespace zr::pack
