// The pieces of the asset-name rules (entry_name.cpp) that tests compare:
// the quick test for a name that is already normal, and the full component
// walk that every other name takes. Only archives/ uses it.
#pragma once

#include <string>
#include <string_view>

namespace zr {

// True when `name` is non-empty, has no backslash, and every '/'-separated
// component is non-empty, neither "." nor "..", and does not start with an
// ASCII letter and ':' when two bytes or longer. The walk would return such
// a name unchanged.
bool IsNormalAssetName(std::string_view name);

// The rules of entry_name.h taken through the component walk for every name.
bool NormalizeAssetNameByWalk(const std::string& name, std::string& out);
bool MapAssetNameByWalk(const std::string& prefix, const std::string& name, std::string& out);

}  // namespace zr
