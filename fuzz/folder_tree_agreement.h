// An archive's folder tree must agree with a plain model built from the same
// entries: every folder a reachable name passes through holds exactly the
// next component of each such name, in byte order, and nothing else is a
// folder.
#pragma once

#include <algorithm>
#include <map>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "archives/container.h"
#include "foundation/name_walk.h"
#include "fuzz/fuzz_support.h"

namespace zr::fuzz {

inline void CheckFolderTreeAgrees(const AssetContainer& container) {
  std::map<std::string, std::set<std::string>> model{{"", {}}};
  std::vector<std::string> files;
  container.ForEachEntry([&](std::string_view stored, bool directory) {
    std::string name(stored);
    if (directory && name.ends_with('/')) name.pop_back();
    if (!IsNormalName(name)) return;
    if (!directory) files.push_back(name);
    std::string folder;
    for (std::size_t start = 0;;) {
      const std::size_t slash = name.find('/', start);
      const bool last = slash == std::string::npos;
      const std::string component = name.substr(start, last ? std::string::npos : slash - start);
      if (last && !directory) {
        model[folder].insert(component);
        break;
      }
      model[folder].insert(component + "/");
      folder = name.substr(0, last ? name.size() : slash);
      model[folder];
      if (last) break;
      start = slash + 1;
    }
  });
  const FolderTree& tree = container.Folders();
  for (const auto& [folder, children] : model) {
    std::span<const std::string_view> listed;
    ZR_FUZZ_CHECK(tree.Children(folder, listed), "folder " + Printable(folder) + " missing from the tree");
    ZR_FUZZ_CHECK(std::equal(listed.begin(), listed.end(), children.begin(), children.end()),
                  "folder " + Printable(folder) + ": its children differ from the entries'");
  }
  for (const std::string& file : files) {
    std::span<const std::string_view> listed;
    if (model.count(file) == 0) ZR_FUZZ_CHECK(!tree.Children(file, listed), Printable(file) + " taken for a folder");
  }
}

}  // namespace zr::fuzz
