// What lies directly in each folder of an archive, worked out once from its
// entries, so that listing a folder costs a look-up instead of a walk over
// every entry.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace zr {

class AssetContainer;

class FolderTree final {
 public:
  // Over the entries `container.ForEachEntry` gives. Only names a look-up can
  // reach count (stored names in normal form; a directory's '/' dropped).
  explicit FolderTree(const AssetContainer& container);

  // The names directly in `folder` (a normal name, "" for the top), sorted
  // byte by byte, sub-folders with a trailing '/'. Null when the archive
  // holds no such folder: neither a directory entry of that name nor an
  // entry under it. The top is always there.
  const std::vector<std::string>* Children(std::string_view folder) const;

  // Bytes the tree keeps, roughly.
  std::size_t memory() const { return memory_; }

 private:
  std::map<std::string, std::vector<std::string>, std::less<>> folders_;
  std::size_t memory_ = 0;
};

}  // namespace zr
