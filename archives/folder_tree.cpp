#include "archives/folder_tree.h"

#include <algorithm>
#include <functional>
#include <utility>

#include "archives/container.h"
#include "foundation/name_walk.h"

namespace zr {
namespace {

// FNV-1a: a prefix's hash is a step on the way to the whole path's, so the
// folders above a path are hashed in the one pass over it.
constexpr std::uint64_t kHashStart = 14695981039346656037ull;
constexpr std::uint64_t kHashStep = 1099511628211ull;

std::uint64_t HashStep(std::uint64_t hash, char c) { return (hash ^ static_cast<unsigned char>(c)) * kHashStep; }

std::uint64_t Hash(std::string_view bytes) {
  std::uint64_t hash = kHashStart;
  for (const char c : bytes) hash = HashStep(hash, c);
  return hash;
}

// FNV's low bits mix poorly on their own.
std::size_t SlotOf(std::uint64_t hash, std::size_t mask) { return static_cast<std::size_t>(hash ^ (hash >> 29)) & mask; }

}  // namespace

struct FolderTree::Build {
  struct Placed {
    std::uint32_t folder;
    std::string_view name;
  };
  std::vector<Placed> placed;  // every child, in the archive's order
  // FolderOf's scratch: where each folder above a path ends in it, and its hash.
  std::vector<std::pair<std::size_t, std::uint64_t>> ends;
};

FolderTree::FolderTree(const AssetContainer& container) {
  slots_.assign(64, 0);
  Add(std::string_view(), Hash(std::string_view()));
  Build build;
  // The folder the previous file went into: the files of one folder mostly
  // come together, and then it is found without a look-up.
  std::string_view last_parent;
  std::uint32_t last = 0;  // the top
  // A name is normal when its folder and its last component are, and every
  // folder held was made from a normal name: so only the last component and
  // a folder not seen before are checked.
  container.ForEachEntry([&](std::string_view name, bool directory) {
    const bool slash = directory && name.ends_with('/');
    if (slash) name.remove_suffix(1);
    const std::size_t cut = name.rfind('/');
    if (!IsNormalName(name.substr(cut + 1))) return;
    if (directory) {
      FolderOf(name, slash, build);
      return;
    }
    const std::string_view parent = cut == std::string_view::npos ? std::string_view() : name.substr(0, cut);
    if (parent != last_parent) {
      const std::uint32_t folder = parent.empty() ? 0 : FolderOf(parent, true, build);
      if (folder == kNone) return;
      last = folder;
      last_parent = parent;
    }
    build.placed.push_back({last, name.substr(cut + 1)});
  });
  Group(build);
}

std::uint32_t FolderTree::Find(std::string_view path, std::uint64_t hash) const {
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t at = SlotOf(hash, mask);; at = (at + 1) & mask) {
    const std::uint32_t held = slots_[at];
    if (held == 0) return kNone;
    const Folder& folder = folders_[held - 1];
    if (folder.hash == hash && folder.path == path) return held - 1;
  }
}

std::uint32_t FolderTree::Add(std::string_view path, std::uint64_t hash) {
  if ((folders_.size() + 1) * 2 > slots_.size()) {
    slots_.assign(slots_.size() * 2, 0);
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = 0; i < folders_.size(); ++i) {
      std::size_t at = SlotOf(folders_[i].hash, mask);
      while (slots_[at] != 0) at = (at + 1) & mask;
      slots_[at] = static_cast<std::uint32_t>(i + 1);
    }
  }
  const auto number = static_cast<std::uint32_t>(folders_.size());
  folders_.push_back({path, hash});
  const std::size_t mask = slots_.size() - 1;
  std::size_t at = SlotOf(hash, mask);
  while (slots_[at] != 0) at = (at + 1) & mask;
  slots_[at] = number + 1;
  return number;
}

std::uint32_t FolderTree::FolderOf(std::string_view path, bool slash_follows, Build& build) {
  const std::uint64_t hash = Hash(path);
  if (const std::uint32_t held = Find(path, hash); held != kNone) return held;
  if (!IsNormalName(path)) return kNone;
  // Walk up to the nearest folder held, then make each one below it. The
  // hashes come from one pass, so a deep path costs its length, not more.
  build.ends.clear();
  std::uint64_t running = kHashStart;
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (path[i] == '/') build.ends.emplace_back(i, running);
    running = HashStep(running, path[i]);
  }
  build.ends.emplace_back(path.size(), hash);
  std::size_t make = build.ends.size() - 1;
  std::uint32_t above = 0;  // the top
  for (; make > 0; --make) {
    const auto [end, end_hash] = build.ends[make - 1];
    if (const std::uint32_t held = Find(path.substr(0, end), end_hash); held != kNone) {
      above = held;
      break;
    }
  }
  for (; make < build.ends.size(); ++make) {
    const auto [end, end_hash] = build.ends[make];
    const std::size_t start = make == 0 ? 0 : build.ends[make - 1].first + 1;
    std::string_view listed;
    if (end < path.size() || slash_follows) {
      listed = std::string_view(path.data() + start, end - start + 1);  // the '/' after it is stored
    } else {
      spelled_.emplace_back(path.substr(start)).push_back('/');
      listed = spelled_.back();
    }
    const std::uint32_t folder = Add(path.substr(0, end), end_hash);
    build.placed.push_back({above, listed});
    above = folder;
  }
  return above;
}

void FolderTree::Group(Build& build) {
  // Grouped by folder in one stable pass, so each folder's names keep the
  // archive's order, which is mostly sorted already.
  for (const Build::Placed& child : build.placed) ++folders_[child.folder].count;
  std::uint32_t next = 0;
  for (Folder& folder : folders_) {
    folder.first = next;
    next += folder.count;
    folder.count = 0;
  }
  names_.resize(build.placed.size());
  for (const Build::Placed& child : build.placed) {
    Folder& folder = folders_[child.folder];
    names_[folder.first + folder.count++] = child.name;
  }
  std::vector<Build::Placed>().swap(build.placed);
  std::uint32_t kept = 0;
  for (Folder& folder : folders_) {
    const auto begin = names_.begin() + folder.first;
    const auto end = begin + folder.count;
    // Strictly increasing already is sorted with no repeats to drop.
    auto unique_end = end;
    if (std::adjacent_find(begin, end, std::greater_equal<>()) != end) {
      std::sort(begin, end);
      unique_end = std::unique(begin, end);
    }
    if (folder.first != kept) std::move(begin, unique_end, names_.begin() + kept);
    folder.first = kept;
    folder.count = static_cast<std::uint32_t>(unique_end - begin);
    kept += folder.count;
  }
  names_.resize(kept);
  names_.shrink_to_fit();
  folders_.shrink_to_fit();
}

bool FolderTree::Children(std::string_view folder, std::span<const std::string_view>& names) const {
  const std::uint32_t at = Find(folder, Hash(folder));
  if (at == kNone) return false;
  names = std::span<const std::string_view>(names_.data() + folders_[at].first, folders_[at].count);
  return true;
}

std::size_t FolderTree::memory() const {
  std::size_t bytes = folders_.capacity() * sizeof(Folder) + slots_.capacity() * sizeof(std::uint32_t) +
                      names_.capacity() * sizeof(std::string_view);
  for (const std::string& name : spelled_) bytes += sizeof(std::string) + name.capacity();
  return bytes;
}

}  // namespace zr
