// The one rule that turns an asset name into an archive entry name.
#pragma once

#include <string>

namespace zr {

// Backslashes become slashes; empty and "." components go; ".." removes the
// previous component. Rejects a leading '/', a drive prefix, a component
// starting with a letter and ':', and a ".." above the root. True (possibly
// with "") or false with `out` untouched.
bool NormalizeAssetName(const std::string& name, std::string& out);

// `name` placed under `prefix` (a normalised name or ""); ".." may not remove
// the prefix's components. True only when the result is not empty.
bool MapAssetName(const std::string& prefix, const std::string& name, std::string& out);

}  // namespace zr
