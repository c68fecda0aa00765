#include "archives/folder_tree.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <utility>

#include "archives/container.h"
#include "foundation/name_walk.h"

namespace zr {
namespace {

// Hashes a path eight bytes at a time. The words before a prefix's end are
// the same as the whole path's, so the hashes of every folder above a path
// come from one pass over it.
class PathHash {
 public:
  explicit PathHash(const char* path) : path_(path) {}

  // The hash of the path's first `end` bytes; `end` never decreases from
  // one call to the next.
  std::uint64_t To(std::size_t end) {
    for (; taken_ + 8 <= end; taken_ += 8) state_ = Mix((state_ ^ Word(path_ + taken_)) * kMultiplier);
    return Finish(((state_ ^ Tail(path_ + taken_, end - taken_)) * kMultiplier) ^ end);
  }

 private:
  static constexpr std::uint64_t kMultiplier = 0x9E3779B97F4A7C15ull;
  static std::uint64_t Mix(std::uint64_t h) { return h ^ (h >> 31); }
  // Every bit of the result depends on every bit of `h` (MurmurHash3's
  // finaliser), so the table can use the low bits.
  static std::uint64_t Finish(std::uint64_t h) {
    h = (h ^ (h >> 33)) * 0xFF51AFD7ED558CCDull;
    h = (h ^ (h >> 33)) * 0xC4CEB9FE1A85EC53ull;
    return h ^ (h >> 33);
  }
  static std::uint64_t Word(const char* p) {
    std::uint64_t word;
    std::memcpy(&word, p, sizeof word);
    return word;
  }
  // The last `n` (below 8) bytes, read without going past them.
  static std::uint64_t Tail(const char* p, std::size_t n) {
    if (n >= 4) {
      std::uint32_t low;
      std::uint32_t high;
      std::memcpy(&low, p, 4);
      std::memcpy(&high, p + n - 4, 4);
      return std::uint64_t{high} << 32 | low;
    }
    if (n == 0) return 0;
    const auto byte = [p](std::size_t i) { return std::uint64_t{static_cast<unsigned char>(p[i])}; };
    return byte(0) << 16 | byte(n / 2) << 8 | byte(n - 1);
  }

  const char* const path_;
  std::size_t taken_ = 0;  // bytes folded into state_
  std::uint64_t state_ = 0;
};

std::uint64_t Hash(std::string_view bytes) { return PathHash(bytes.data()).To(bytes.size()); }

std::size_t SlotOf(std::uint64_t hash, std::size_t mask) { return static_cast<std::size_t>(hash) & mask; }

}  // namespace

struct FolderTree::Build {
  // A child and its folder in 16 bytes: on a large archive this list is
  // the largest thing the build holds.
  struct Placed {
    Placed(std::uint32_t folder, std::string_view name)
        : data(name.data()), size(static_cast<std::uint32_t>(name.size())), folder(folder) {}
    std::string_view name() const { return {data, size}; }
    const char* data;
    std::uint32_t size;  // a stored name's length fits: ZIP's and Legacy's are 16 bits
    std::uint32_t folder;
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
    if (cut == 0 || !IsNormalName(name.substr(cut + 1))) return;  // a leading '/' is an empty component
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
    build.placed.emplace_back(last, name.substr(cut + 1));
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
  PathHash prefixes(path.data());
  for (std::size_t slash = path.find('/'); slash != std::string_view::npos; slash = path.find('/', slash + 1)) {
    build.ends.emplace_back(slash, prefixes.To(slash));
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
    build.placed.emplace_back(above, listed);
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
    names_[folder.first + folder.count++] = child.name();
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
