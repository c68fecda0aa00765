// The parts of the no-follow folder walk that are the same on every
// platform: the temporaries' names and the component-by-component walk.
#include "foundation/platform.h"

#include <cerrno>

namespace zr::platform {

bool IsTemporaryName(std::string_view name) {
  constexpr std::string_view kSuffix = ".zr-tmp";
  return name.size() > kSuffix.size() + 1 && name.front() == '.' && name.ends_with(kSuffix);
}

bool WalkToParent(const Folder& root, std::string_view relative, bool create, Folder& parent, std::string& leaf,
                  int& error_number) {
  const std::size_t last = relative.rfind('/');
  const std::string_view name = last == std::string_view::npos ? relative : relative.substr(last + 1);
  if (name.empty()) {
    error_number = EINVAL;
    return false;
  }
  Folder here;
  const Folder* at = &root;
  std::size_t start = 0;
  while (last != std::string_view::npos && start <= last) {
    const std::size_t end = relative.find('/', start);
    const std::string_view step = relative.substr(start, end - start);
    Folder next;
    if (!at->OpenChild(step, next, error_number)) {
      if (!create || error_number != ENOENT) return false;
      // Another writer may make it at the same moment; either way it is there.
      if (!at->MakeChild(step, 0700, error_number) && error_number != EEXIST) return false;
      if (!at->OpenChild(step, next, error_number)) return false;
    }
    here = std::move(next);
    at = &here;
    start = end + 1;
  }
  if (at == &root) {
    // The root itself holds the leaf.
    if (!root.Duplicate(here, error_number)) return false;
  }
  parent = std::move(here);
  leaf = std::string(name);
  return true;
}

}  // namespace zr::platform
