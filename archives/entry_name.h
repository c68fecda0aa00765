// The one rule that turns an asset name into an archive entry name.
#pragma once

#include <string>
#include <string_view>

namespace zr {

// Backslashes become slashes; empty and "." components go; ".." removes the
// previous component. Rejects a leading '/', a drive prefix, a component
// starting with a letter and ':', and a ".." above the root. True (possibly
// with "") or false with `out` untouched.
bool NormalizeAssetName(const std::string& name, std::string& out);

// True when NormalizeAssetName would give `name` back as it is, not empty:
// such a name needs no walk.
bool IsNormalAssetName(std::string_view name);

// `name` placed under `prefix` (a normalised name or ""); ".." may not remove
// the prefix's components. True only when the result is not empty.
bool MapAssetName(const std::string& prefix, const std::string& name, std::string& out);

}  // namespace zr
