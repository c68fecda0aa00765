#include "archives/folder_tree.h"

#include <algorithm>

#include "archives/container.h"
#include "foundation/name_walk.h"

namespace zr {

FolderTree::FolderTree(const AssetContainer& container) {
  folders_[""];
  // The folder the previous entry went into: the entries of one folder mostly
  // come together, and then its ancestors already hold the way to it.
  std::string last_parent;
  auto last = folders_.end();
  container.ForEachEntry([&](std::string_view name, bool directory) {
    if (directory && name.ends_with('/')) name.remove_suffix(1);
    if (!IsNormalName(name) || name.empty()) return;
    if (directory) folders_.try_emplace(std::string(name));
    const std::size_t cut = name.rfind('/');
    const std::string_view parent = cut == std::string_view::npos ? std::string_view() : name.substr(0, cut);
    if (last != folders_.end() && parent == last_parent) {
      std::string entry(name.substr(cut == std::string_view::npos ? 0 : cut + 1));
      if (directory) entry += '/';
      last->second.push_back(std::move(entry));
      return;
    }
    // Each folder on the way holds the next component.
    for (std::size_t start = 0;;) {
      const std::size_t slash = name.find('/', start);
      const std::string_view folder = start == 0 ? std::string_view() : name.substr(0, start - 1);
      auto at = folders_.find(folder);
      if (at == folders_.end()) at = folders_.emplace(std::string(folder), std::vector<std::string>()).first;
      std::vector<std::string>& children = at->second;
      const bool last_component = slash == std::string_view::npos;
      const std::string_view child = name.substr(start, last_component ? std::string_view::npos : slash - start);
      const bool folder_child = !last_component || directory;
      // Entries of one folder mostly come together: a folder named again
      // right after itself is not added again (sorting drops the rest).
      const std::string_view previous = children.empty() ? std::string_view() : std::string_view(children.back());
      if (!folder_child || previous.size() != child.size() + 1 || !previous.starts_with(child) ||
          previous.back() != '/') {
        std::string entry;
        entry.reserve(child.size() + 1);
        entry.append(child);
        if (folder_child) entry += '/';
        children.push_back(std::move(entry));
      }
      if (last_component) {
        last_parent.assign(parent);
        last = at;
        break;
      }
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
