// The parts of the no-follow folder walk that are the same on every
// platform: the temporaries' names and the component-by-component walk.
#include "foundation/platform.h"

#include <algorithm>
#include <cerrno>

namespace zr::platform {

bool IsTemporaryName(std::string_view name) {
  constexpr std::string_view kSuffix = ".zr-tmp";
  return name.size() > kSuffix.size() + 1 && name.front() == '.' && name.ends_with(kSuffix);
}

const Folder* WalkBelow(const Folder& root, std::string_view relative, bool create, Folder& walked,
                        int& error_number) {
  const Folder* at = &root;
  std::size_t start = 0;
  while (!relative.empty() && start <= relative.size()) {
    const std::size_t end = std::min(relative.find('/', start), relative.size());
    const std::string_view step = relative.substr(start, end - start);
    Folder next;
    if (!at->OpenChild(step, next, error_number)) {
      if (!create || error_number != ENOENT) return nullptr;
      // Another writer may make it at the same moment; either way it is there.
      if (!at->MakeChild(step, 0700, error_number) && error_number != EEXIST) return nullptr;
      if (!at->OpenChild(step, next, error_number)) return nullptr;
    }
    walked = std::move(next);
    at = &walked;
    start = end + 1;
  }
  return at;
}

bool WalkToParent(const Folder& root, std::string_view relative, bool create, Folder& parent, std::string& leaf,
                  int& error_number) {
  const std::size_t last = relative.rfind('/');
  const std::string_view name = last == std::string_view::npos ? relative : relative.substr(last + 1);
  // A leading '/' is an empty first component, which no folder is named.
  if (name.empty() || last == 0) {
    error_number = EINVAL;
    return false;
  }
  Folder here;
  const std::string_view folders = last == std::string_view::npos ? std::string_view() : relative.substr(0, last);
  const Folder* at = WalkBelow(root, folders, create, here, error_number);
  if (at == nullptr) return false;
  // The root itself holds the leaf.
  if (at == &root && !root.Duplicate(here, error_number)) return false;
  parent = std::move(here);
  leaf = std::string(name);
  return true;
}

}  // namespace zr::platform
