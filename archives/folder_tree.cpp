#include "archives/folder_tree.h"

#include <algorithm>

#include "archives/container.h"
#include "foundation/name_walk.h"

namespace zr {

FolderTree::FolderTree(const AssetContainer& container) {
  folders_[""];
  // The folder the previous file went into: the entries of one folder mostly
  // come together, and then its ancestors already hold the way to it.
  std::string last_parent;
  auto last = folders_.end();
  container.ForEachEntry([&](std::string_view name, bool directory) {
    if (directory && name.ends_with('/')) name.remove_suffix(1);
    if (!IsNormalName(name) || name.empty()) return;
    const std::size_t cut = name.rfind('/');
    const std::string_view parent = cut == std::string_view::npos ? std::string_view() : name.substr(0, cut);
    if (!directory && last != folders_.end() && parent == last_parent) {
      last->second.emplace_back(name.substr(cut + 1));
      return;
    }
    // Each folder on the way holds the next component; a folder is listed in
    // its parent once, when it is first met, however many entries lie in it.
    auto at = folders_.begin();  // the top
    for (std::size_t start = 0;;) {
      const std::size_t slash = name.find('/', start);
      const bool last_component = slash == std::string_view::npos;
      const std::string_view child = name.substr(start, last_component ? std::string_view::npos : slash - start);
      if (last_component && !directory) {
        at->second.emplace_back(child);
        last_parent.assign(parent);
        last = at;
        break;
      }
      const std::string_view path = name.substr(0, last_component ? name.size() : slash);
      auto folder = folders_.find(path);
      if (folder == folders_.end()) {
        folder = folders_.emplace(std::string(path), std::vector<std::string>()).first;
        std::string entry;
        entry.reserve(child.size() + 1);
        entry.append(child).append(1, '/');
        at->second.push_back(std::move(entry));
      }
      if (last_component) break;
      at = folder;
      start = slash + 1;
    }
  });
  for (auto& [folder, children] : folders_) {
    // Archives mostly store a folder's names in order already.
    if (!std::is_sorted(children.begin(), children.end())) std::sort(children.begin(), children.end());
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
