// What lies directly in each folder of an archive, worked out once from its
// entries, so that listing a folder costs a look-up instead of a walk over
// every entry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zr {

class AssetContainer;

class FolderTree final {
 public:
  // Over the entries `container.ForEachEntry` gives. Only names a look-up can
  // reach count (stored names in normal form; a directory's '/' dropped).
  // The tree keeps views of the container's names, so it must not outlive it.
  explicit FolderTree(const AssetContainer& container);

  // True with `names` set to what lies directly in `folder` (a normal name,
  // "" for the top), sorted byte by byte, sub-folders with a trailing '/';
  // the views stay valid for the tree's life. False, `names` untouched, when
  // the archive holds no such folder: neither a directory entry of that name
  // nor an entry under it. The top is always there.
  bool Children(std::string_view folder, std::span<const std::string_view>& names) const;

  // Bytes the tree keeps, roughly.
  std::size_t memory() const;

 private:
  struct Folder {
    std::string_view path;  // "" for the top
    std::uint64_t hash = 0;
    std::uint32_t first = 0;  // its children: names_[first, first + count)
    std::uint32_t count = 0;
  };
  struct Build;  // what the constructor gathers before the names are grouped
  static constexpr std::uint32_t kNone = UINT32_MAX;

  std::uint32_t Find(std::string_view path, std::uint64_t hash) const;
  std::uint32_t Add(std::string_view path, std::uint64_t hash);
  // The folder `path` (not empty), made when missing with every missing
  // folder above it, each placed in its parent; kNone when it is missing and
  // no normal name. `slash_follows`: the byte
  // after `path` in the stored name is a '/', so a folder's "name/" can be a
  // view of it.
  std::uint32_t FolderOf(std::string_view path, bool slash_follows, Build& build);
  void Group(Build& build);

  std::vector<Folder> folders_;          // [0] is the top
  std::vector<std::uint32_t> slots_;     // folder number + 1, 0 free; a power of two, at most half full
  std::vector<std::string_view> names_;  // every folder's children, folder after folder
  std::deque<std::string> spelled_;      // "name/" of directories stored without their '/'
};

}  // namespace zr
