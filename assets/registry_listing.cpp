// Listing what lies directly in an asset folder, merged over every mounted
// source.
#include "assets/registry.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

#include "archives/container.h"
#include "archives/entry_name.h"
#include "assets/registry_internal.h"
#include "foundation/format.h"
#include "foundation/log.h"
#include "foundation/name_walk.h"
#include "foundation/path.h"
#include "foundation/platform.h"

namespace zr {
namespace {

// Names gathered from every source, put in byte order (char_traits compares
// as unsigned) with repeats dropped once all are in.
using NameList = std::vector<std::string>;

// A name's first eight bytes as one number that orders as they do (zeros
// past its end), so most comparisons in a sort need no memcmp.
std::uint64_t HeadOf(const std::string& name) {
  unsigned char bytes[8] = {};
  if (name.size() >= sizeof bytes) {
    std::memcpy(bytes, name.data(), sizeof bytes);
  } else {
    std::memcpy(bytes, name.data(), name.size());
  }
  std::uint64_t head = 0;
  for (const unsigned char byte : bytes) head = head << 8 | byte;
  return head;
}

struct SortKey {
  std::uint64_t head;
  std::string* name;

  bool operator<(const SortKey& other) const { return head != other.head ? head < other.head : *name < *other.name; }
};

void SortAndDropRepeats(NameList& names) {
  if (std::is_sorted(names.begin(), names.end())) {
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return;
  }
  std::vector<SortKey> keys(names.size());
  for (std::size_t i = 0; i < names.size(); ++i) keys[i] = {HeadOf(names[i]), &names[i]};
  std::sort(keys.begin(), keys.end());
  NameList sorted;
  sorted.reserve(names.size());
  std::uint64_t last_head = 0;
  for (const SortKey& key : keys) {
    if (!sorted.empty() && key.head == last_head && *key.name == sorted.back()) continue;
    sorted.push_back(std::move(*key.name));
    last_head = key.head;
  }
  names = std::move(sorted);
}

// Adds a directory's file or folder, moved in; other kinds are left out.
void AddListed(platform::DirectoryEntry& entry, NameList& names) {
  if (entry.type == platform::ObjectType::kFile) {
    names.push_back(std::move(entry.name));
  } else if (entry.type == platform::ObjectType::kDirectory) {
    entry.name.push_back('/');
    names.push_back(std::move(entry.name));
  }
}

// Adds what lies directly in `folder` (a normal name, "" for the top) among
// the container's entries, from its folder tree (made once per container).
// Stored names that no look-up can reach are left out, so the listing
// offers only what can be read. True when the container holds the folder.
bool ListContainerFolder(const AssetContainer& container, const std::string& folder, NameList& names) {
  std::span<const std::string_view> children;
  if (!container.Folders().Children(folder, children)) return false;
  names.insert(names.end(), children.begin(), children.end());
  return true;
}

// Adds the regular files and sub-directories of a directory source's folder.
// False when it is not there; `error` set when it is there but unreadable.
bool ListDirectoryFolder(const FolderMount& mount, const std::string& folder, NameList& names, std::string& error) {
  const std::string path = folder.empty() ? mount.path : JoinPathParts(mount.path, folder);
  std::vector<platform::DirectoryEntry> entries;
  int error_number = 0;
  if (!platform::ListDirectory(path, entries, error_number)) {
    if (error_number != ENOENT && error_number != ENOTDIR) error = platform::ErrorText(error_number);
    return false;
  }
  if (names.empty()) names.reserve(entries.size());  // later sources let it grow as usual
  for (platform::DirectoryEntry& entry : entries) {
    if (platform::NamesDevice(entry.name)) continue;  // never opened from a folder
    if (entry.name_unusable) {
      // No asset name reaches it, but it is there: say so rather than hide it.
      Warn(Format("'%1' in '%2' is left out: its name is not valid UTF-16").Arg(entry.name).Arg(path).text);
      continue;
    }
    AddListed(entry, names);
  }
  return true;
}

// Adds the files and folders of `folder` (a normal name, "" for the top)
// below `root`, walked without following links; a link is neither.
bool ListFolderBelow(const platform::Folder& root, const std::string& folder, NameList& names, std::string& error) {
  platform::Folder walked;
  int error_number = 0;
  const platform::Folder* at = platform::WalkBelow(root, folder, false, walked, error_number);
  std::vector<platform::DirectoryEntry> entries;
  if (at == nullptr || !at->List(entries, error_number)) {
    if (error_number != ENOENT && error_number != ENOTDIR) error = platform::ErrorText(error_number);
    return false;
  }
  if (names.empty()) names.reserve(entries.size());  // later sources let it grow as usual
  for (platform::DirectoryEntry& entry : entries) AddListed(entry, names);
  return true;
}

// Adds what a mounted source holds directly in `folder` (a normal name).
// Above its mount point it holds the next folder of the mount point; below
// it, what its own folder of that name holds. False when it holds nothing
// there; `error` set when a folder on disk is there but unreadable.
bool ListMountedFolder(const SourceMount& mount, const std::string& folder, NameList& names, std::string& error) {
  std::string inner = folder;
  if (!mount.at.empty()) {
    if (folder.empty() || (mount.at.size() > folder.size() && mount.at.starts_with(folder) &&
                           mount.at[folder.size()] == '/')) {
      const std::size_t start = folder.empty() ? 0 : folder.size() + 1;
      names.push_back(mount.at.substr(start, mount.at.find('/', start) - start) + "/");
      return true;
    }
    if (folder == mount.at) {
      inner.clear();
    } else if (folder.size() > mount.at.size() && folder.starts_with(mount.at) && folder[mount.at.size()] == '/') {
      inner = folder.substr(mount.at.size() + 1);
    } else {
      return false;
    }
  }
  if (mount.container != nullptr) return ListContainerFolder(*mount.container, inner, names);
  if (mount.root != nullptr) return ListFolderBelow(*mount.root, inner, names, error);
  FolderMount directory;
  directory.path = mount.path;
  return ListDirectoryFolder(directory, inner, names, error);
}

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  }
  return true;
}

// Keeps the better of what has been found: an unreachable copy beats a
// letter-case one, and the first of each kind stays.
void Offer(NearAssetName& best, NearAssetName::Kind kind, std::string_view stored) {
  if (best.kind == NearAssetName::kUnreachable || best.kind == kind) return;
  best.kind = kind;
  best.stored = std::string(stored);
}

// `mapped` holds the names looked for, already placed under the source's prefix.
void NearInContainer(const AssetContainer& container, const std::vector<std::string>& mapped, NearAssetName& best) {
  std::string normal;
  container.ForEachEntry([&](std::string_view stored, bool directory) {
    if (directory || best.kind == NearAssetName::kUnreachable) return;
    if (IsNormalName(stored)) {
      for (const std::string& name : mapped) {
        if (stored != name && EqualIgnoringCase(stored, name)) Offer(best, NearAssetName::kLetterCase, stored);
      }
      return;
    }
    if (!NormalizeAssetName(std::string(stored), normal)) return;
    for (const std::string& name : mapped) {
      if (normal == name) Offer(best, NearAssetName::kUnreachable, stored);
    }
  });
}

// Walks `name`'s components through a directory source, each matched
// without regard to letter case; only a regular file at the end counts.
void NearInDirectory(const FolderMount& mount, const std::string& name, NearAssetName& best) {
  std::string path = mount.path;
  std::string relative;
  std::vector<std::string> components;
  if (!AppendComponents(name, components, 0)) return;
  for (const std::string& component : components) {
    std::vector<platform::DirectoryEntry> entries;
    int error_number = 0;
    if (!platform::ListDirectory(path, entries, error_number)) return;
    const platform::DirectoryEntry* match = nullptr;
    for (const platform::DirectoryEntry& entry : entries) {
      if (entry.name == component) {
        match = &entry;
        break;
      }
      if (match == nullptr && EqualIgnoringCase(entry.name, component)) match = &entry;
    }
    if (match == nullptr) return;
    path = JoinPathParts(path, match->name);
    relative = relative.empty() ? match->name : relative + "/" + match->name;
  }
  if (relative != name && platform::QueryFileStatus(path).type == platform::ObjectType::kFile) {
    Offer(best, NearAssetName::kLetterCase, relative);
  }
}

}  // namespace

NearAssetName FindNearAssetName(const std::vector<std::string>& names) {
  NearAssetName best;
  std::vector<std::string> normal;
  for (const std::string& name : names) {
    std::string one;
    if (NormalizeAssetName(name, one) && !one.empty()) normal.push_back(std::move(one));
  }
  if (normal.empty()) return best;
  const SharedRegistry registry;
  std::vector<std::string> mapped;
  for (const SourceMount& mount : registry->sources) {
    mapped.clear();
    for (const std::string& name : normal) {
      if (mount.at.empty()) {
        mapped.push_back(name);
      } else if (name.size() > mount.at.size() && name.starts_with(mount.at) && name[mount.at.size()] == '/') {
        mapped.push_back(name.substr(mount.at.size() + 1));
      }
    }
    if (mount.container != nullptr) {
      NearInContainer(*mount.container, mapped, best);
      continue;
    }
    if (mount.root != nullptr) continue;  // its paths would follow links
    FolderMount directory;
    directory.path = mount.path;
    for (const std::string& name : mapped) NearInDirectory(directory, name, best);
  }
  for (const FolderMount& mount : registry->folders) {
    if (mount.kind == FolderMountKind::kDirectory) {
      for (const std::string& name : normal) NearInDirectory(mount, name, best);
      continue;
    }
    mapped.clear();
    std::string one;
    for (const std::string& name : normal) {
      if (MapAssetName(mount.prefix, name, one)) mapped.push_back(one);
    }
    NearInContainer(*mount.container, mapped, best);
  }
  for (const ArchiveMount& mount : registry->archives) NearInContainer(*mount.container, normal, best);
  return best;
}

AssetFolderListing ListAssetFolder(const std::string& folder, std::vector<std::string>& names, std::string& error) {
  std::string normal;
  if (!NormalizeAssetName(folder, normal)) return AssetFolderListing::kNotFound;
  const SharedRegistry registry;
  // One archive and nothing else, as an application packed in one file is:
  // its folder tree's list is the answer as it stands (sorted, no repeats).
  if (registry->sources.empty() && registry->folders.empty() && registry->archives.size() == 1) {
    std::span<const std::string_view> children;
    if (!registry->archives.front().container->Folders().Children(normal, children)) {
      return AssetFolderListing::kNotFound;
    }
    names.assign(children.begin(), children.end());
    return AssetFolderListing::kListed;
  }
  NameList found;
  bool holds = false;
  for (const SourceMount& mount : registry->sources) {
    std::string reason;
    holds = ListMountedFolder(mount, normal, found, reason) || holds;
    if (!reason.empty()) {
      error = reason;
      return AssetFolderListing::kFailed;
    }
  }
  std::string mapped;
  for (const FolderMount& mount : registry->folders) {
    if (mount.kind == FolderMountKind::kDirectory) {
      std::string reason;
      holds = ListDirectoryFolder(mount, normal, found, reason) || holds;
      if (!reason.empty()) {
        error = reason;
        return AssetFolderListing::kFailed;
      }
      continue;
    }
    if (normal.empty()) {
      mapped = mount.prefix;
    } else if (!MapAssetName(mount.prefix, normal, mapped)) {
      continue;
    }
    holds = ListContainerFolder(*mount.container, mapped, found) || holds;
  }
  for (const ArchiveMount& mount : registry->archives) {
    holds = ListContainerFolder(*mount.container, normal, found) || holds;
  }
  if (!holds) return AssetFolderListing::kNotFound;
  SortAndDropRepeats(found);
  names = std::move(found);
  return AssetFolderListing::kListed;
}

}  // namespace zr
