// The component walk shared by asset names and relative configuration paths:
// one rule for what a relative name may contain and how it collapses.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace zr {

// Appends the components of `text` to `stack` (backslashes count as slashes;
// empty and "." components are skipped; ".." pops one component). Fails, with
// `stack` in an unspecified state, when `text` starts with '/' or a drive
// prefix, when a component of two or more bytes starts with an ASCII letter
// and ':', or when ".." would pop with `floor` or fewer components left.
bool AppendComponents(std::string_view text, std::vector<std::string>& stack, std::size_t floor);

// True when `text` is already in the walk's normal form, so that the walk
// would give it back unchanged: not empty, no backslash, every component
// between single slashes non-empty and neither "." nor "..", and none of two
// or more bytes starting with an ASCII letter and ':' (unless
// `drive_components_allowed`, for path joins, which keep such components).
bool IsNormalName(std::string_view text, bool drive_components_allowed = false);

// The components of an already normal name, split at '/' (empty pieces skipped).
std::vector<std::string> SplitNormalName(std::string_view name);

// Components joined with single slashes.
std::string JoinComponents(const std::vector<std::string>& stack);

}  // namespace zr
