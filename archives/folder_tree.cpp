/*
 * Turns a container's flat entry names into a map from folder to sorted children, so that listing
 * a folder is one lookup. The constructor does all the work: it splits each normal name into
 * components, adding folders that have no entry of their own, then sorts the lists. Lookups return
 * pointers into that map, or null for an unknown folder.
 */
#include "archives/folder_tree.h"

#include <algorithm>

#include "archives/container.h"
#include "foundation/name_walk.h"

namespace zr {

FolderTree::FolderTree(const AssetContainer& container) {
  folders_[""];
  container.ForEachEntry([this](std::string_view name, bool directory) {
    if (directory && name.ends_with('/')) name.remove_suffix(1);
    if (!IsNormalName(name) || name.empty()) return;
    if (directory) folders_.try_emplace(std::string(name));
    // Each folder on the way holds the next component.
    for (std::size_t start = 0;;) {
      const std::size_t slash = name.find('/', start);
      // Leaves out the slash before `start`: in "a/b/c.txt" with `start` at 4, the folder is
      // "a/b".
      const std::string_view folder = start == 0 ? std::string_view() : name.substr(0, start - 1);
      auto at = folders_.find(folder);
      if (at == folders_.end()) at = folders_.emplace(std::string(folder), std::vector<std::string>()).first;
      if (slash == std::string_view::npos) {
        at->second.push_back(std::string(name.substr(start)) + (directory ? "/" : ""));
        break;
      }
      at->second.push_back(std::string(name.substr(start, slash - start)) + "/");
      start = slash + 1;
    }
  });
  for (auto& [folder, children] : folders_) {
    std::sort(children.begin(), children.end());
    // "a/x" and "a/y" both add "a/" to the root; std::unique drops only neighbours, hence the sort
    // first.
    children.erase(std::unique(children.begin(), children.end()), children.end());
    children.shrink_to_fit();
    memory_ += folder.capacity() + sizeof(folder) + children.capacity() * sizeof(std::string) + 64;
    for (const std::string& child : children) memory_ += child.capacity();
  }
}

const std::vector<std::string>* FolderTree::Children(std::string_view folder) const {
  const auto at = folders_.find(folder);
  return at == folders_.end() ? nullptr : &at->second;
}

}  // namespace zr
