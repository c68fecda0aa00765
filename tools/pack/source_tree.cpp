// Collecting the files of the folder to be packed, refusing whatever the
// launcher could not read back under the same name.
#include "tools/pack/pack.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <map>

#include "archives/entry_name.h"
#include "foundation/platform.h"
#include "foundation/portable_name.h"
#include "tools/pack/glob.h"

namespace zr::pack {
namespace {

std::string Quote(const std::string& name) { return "'" + name + "'"; }

// The name a pattern is matched against: the entry name where the walked
// name has one, else the walked name itself.
std::string MatchedName(const std::string& name) {
  std::string entry;
  return NormalizeAssetName(name, entry) && !entry.empty() ? entry : name;
}

bool IsVcsFolder(const std::string& name) {
  const std::string base = name.substr(name.find_last_of('/') + 1);
  return base == ".git" || base == ".hg" || base == ".svn";
}

// Folders are walked through the platform seam, which takes paths of any
// length and any characters and says where each entry leads; paths stay as
// the caller gave them, relative ones included, so no working directory is
// ever too long to pack from.
class Walker final {
 public:
  Walker(const std::string& root, const Selection& selection, std::vector<std::string>& problems,
         std::vector<std::string>& left_out_vcs)
      : root_(root), selection_(selection), problems_(problems), left_out_vcs_(left_out_vcs) {}

  // Visits the folder at `dir`, whose entries are named under `prefix`.
  void Walk(const std::string& dir, const std::string& prefix) {
    platform::FileIdentity identity;
    int error_number = 0;
    if (!platform::QueryFileIdentity(dir, identity, error_number)) {
      problems_.push_back(Quote(dir) + ": cannot read folder: " + platform::ErrorText(error_number));
      return;
    }
    if (std::find(open_.begin(), open_.end(), identity) != open_.end()) {
      problems_.push_back(Quote(prefix.substr(0, prefix.size() - 1)) + ": symbolic link loop");
      return;
    }
    open_.push_back(identity);
    std::vector<platform::DirectoryEntry> children;
    if (!platform::ListDirectory(dir, children, error_number)) {
      problems_.push_back(Quote(dir) + ": cannot read folder: " + platform::ErrorText(error_number));
    }
    std::sort(children.begin(), children.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    for (const platform::DirectoryEntry& child : children) {
      if (child.name_unusable) {
        problems_.push_back(Quote(prefix + child.name) + ": the name is not valid UTF-16, so no path can name it");
        continue;
      }
      Visit(dir + "/" + child.name, prefix + child.name, child.type, child.plain);
    }
    open_.pop_back();
  }

  std::vector<SourceFile> files;

 private:
  // Whether the folder (or, for a file, `folder` false) named `name` is left out.
  bool LeftOut(const std::string& name, bool folder) {
    if (folder && !selection_.include_vcs && IsVcsFolder(name)) {
      left_out_vcs_.push_back(name + "/");
      return true;
    }
    const std::string matched = MatchedName(name);
    for (const std::string& pattern : selection_.excludes) {
      const bool folder_pattern = !pattern.empty() && pattern.back() == '/';
      if (folder_pattern != folder) continue;
      if (MatchGlob(folder ? std::string_view(pattern).substr(0, pattern.size() - 1) : pattern, matched)) return true;
    }
    return false;
  }

  // `type` is what the entry leads to, links followed. A `plain` entry of a
  // folder already known to lie inside lies inside too, which spares the
  // walk up to the root that a link needs.
  void Visit(const std::string& path, const std::string& name, platform::ObjectType type, bool plain) {
    if (LeftOut(name, type == platform::ObjectType::kDirectory)) return;
    bool inside = plain;
    int error_number = 0;
    if (type == platform::ObjectType::kMissing ||
        (!plain && !platform::LeadsInside(root_, path, inside, error_number) && error_number == ENOENT)) {
      problems_.push_back(Quote(name) + ": broken symbolic link");
      return;
    }
    if (error_number != 0) {
      problems_.push_back(Quote(name) + ": " + platform::ErrorText(error_number));
      return;
    }
    if (!inside) {
      problems_.push_back(Quote(name) + ": symbolic link leads outside the folder");
      return;
    }
    if (type == platform::ObjectType::kDirectory) {
      Walk(path, name + "/");
    } else if (type == platform::ObjectType::kFile) {
      AddFile(path, name);
    } else {
      problems_.push_back(Quote(name) + ": not a regular file");
    }
  }

  void AddFile(const std::string& path, const std::string& name) {
    const platform::FileStatus status = platform::QueryFileStatus(path);
    if (status.type != platform::ObjectType::kFile) {
      problems_.push_back(Quote(name) + ": not a regular file");
      return;
    }
    const auto size = static_cast<std::uint64_t>(status.size);
    if (size > kMaxFileSize) {
      problems_.push_back(Quote(name) + ": larger than 512 MiB");
      return;
    }
    files.push_back({name, path, size});
  }

  std::string root_;
  const Selection& selection_;
  std::vector<std::string>& problems_;
  std::vector<std::string>& left_out_vcs_;
  std::vector<platform::FileIdentity> open_;  // the folders being walked, to catch loops
};

// The first component of entry name `name` that Windows takes for a device
// (aux.lua, CON.txt), or "": such a file could be shipped in an archive but
// never in a folder, so the same tree would behave differently.
std::string DeviceComponent(const std::string& name) {
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = name.find('/', start);
    if (end == std::string::npos) end = name.size();
    const std::string component = name.substr(start, end - start);
    if (IsWindowsDeviceName(component)) return component;
    start = end + 1;
  }
  return std::string();
}

// Gives every file its entry name; refuses names the launcher would read
// differently or not at all.
void NameEntries(std::vector<SourceFile>& files, std::vector<std::string>& problems) {
  std::map<std::string, std::string> taken;  // entry name -> the file's own name
  std::vector<SourceFile> named;
  for (SourceFile& file : files) {
    std::string entry;
    if (!NormalizeAssetName(file.name, entry) || entry.empty()) {
      problems.push_back(Quote(file.name) + ": not a valid entry name");
      continue;
    }
    if (const std::string device = DeviceComponent(entry); !device.empty()) {
      problems.push_back(Quote(file.name) + ": '" + device + "' is a device name on Windows, where no folder holds it");
      continue;
    }
    if (entry.size() > kMaxNameLength) {
      problems.push_back(Quote(file.name) + ": name longer than 511 bytes");
      continue;
    }
    const auto [it, inserted] = taken.emplace(entry, file.name);
    if (!inserted) {
      problems.push_back(Quote(it->second) + " and " + Quote(file.name) + " both become entry " + Quote(entry));
      continue;
    }
    file.name = entry;
    named.push_back(std::move(file));
  }
  std::sort(named.begin(), named.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  files = std::move(named);
}

// Whether the archive `output` would lie in the folder `root`: the file if
// it exists (it may be a link), else the folder it would be made in.
bool OutputLiesInside(const std::string& root, const std::string& output) {
  const std::size_t slash = output.find_last_of("/\\");
  const std::string folder = slash == std::string::npos ? std::string(".") : output.substr(0, slash + 1);
  bool inside = false;
  int error_number = 0;
  if (platform::LeadsInside(root, output, inside, error_number)) return inside;
  return platform::LeadsInside(root, folder, inside, error_number) && inside;
}

}  // namespace

bool CollectSourceFiles(const std::string& folder, const std::string& output, const Selection& selection,
                        std::vector<SourceFile>& files, std::vector<std::string>& problems,
                        std::vector<std::string>& left_out_vcs) {
  if (platform::QueryFileStatus(folder).type != platform::ObjectType::kDirectory) {
    problems.push_back(Quote(folder) + ": not a folder");
    return false;
  }
  std::string root = folder;
  // Without a trailing separator, unless that would leave a drive's "c:" (its current folder).
  while (root.size() > 1 && (root.back() == '/' || root.back() == '\\') && root[root.size() - 2] != ':') {
    root.pop_back();
  }
  if (OutputLiesInside(root, output)) {
    problems.push_back(Quote(output) + ": the archive would lie inside the folder being packed");
  }
  Walker walker(root, selection, problems, left_out_vcs);
  walker.Walk(root, "");
  NameEntries(walker.files, problems);
  if (!problems.empty()) return false;
  files = std::move(walker.files);
  return true;
}

bool ReadSourceFile(const SourceFile& file, std::string& data, std::string& error) {
  int error_number = 0;
  std::FILE* in = platform::OpenStream(file.path, "rb", error_number);
  if (!in) {
    error = "cannot open '" + file.path + "': " + platform::ErrorText(error_number);
    return false;
  }
  data.resize(static_cast<std::size_t>(file.size));
  const std::size_t got = std::fread(data.data(), 1, data.size(), in);
  const bool failed = std::ferror(in) != 0;
  const int read_error = errno;
  // One byte past the walked size means the file grew.
  const bool exact = got == data.size() && !failed && std::fgetc(in) == EOF && !std::ferror(in);
  std::fclose(in);
  if (failed) {
    error = "cannot read '" + file.path + "': " + platform::ErrorText(read_error);
    return false;
  }
  if (!exact) {
    error = "'" + file.path + "' changed while it was being packed";
    return false;
  }
  return true;
}

}  // namespace zr::pack
