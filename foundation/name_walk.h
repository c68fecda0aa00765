// The one component walk behind asset names and relative configuration paths:
// what a relative name may contain, how it collapses, and how it is placed
// under a prefix that ".." may not leave.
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

// Components joined with single slashes.
std::string JoinComponents(const std::vector<std::string>& stack);

// True when `text` is already in the walk's normal form, so that the walk
// would give it back unchanged: not empty, no backslash, every component
// between single slashes non-empty and neither "." nor "..", and none of two
// or more bytes starting with an ASCII letter and ':' (unless
// `drive_components_allowed`, for path joins, which keep such components).
bool IsNormalName(std::string_view text, bool drive_components_allowed = false);

// The components of an already normal name, split at '/' (empty pieces skipped).
std::vector<std::string> SplitNormalName(std::string_view name);

// True when `name` under `prefix` is already normal as `prefix/name` (or
// `name` alone under an empty prefix), so the walk would only join them.
bool JoinsNormally(std::string_view prefix, std::string_view name, bool drive_components_allowed = false);

// How a walk takes the prefix it places a name under.
enum class PrefixRule {
  kWalked,  // the prefix obeys the rule too: one that breaks it fails the walk
  kAsIs,    // its '/'-separated components are kept unchecked
};

// `name` placed under `prefix`: the prefix's components, then the name's
// through AppendComponents with the prefix's count as the floor, joined. An
// empty result is a success only when `empty_allowed`. `out` is written only on
// success and may be `prefix` or `name` itself. Names already normal (nearly
// every look-up) are joined without splitting them.
bool WalkName(const std::string& prefix, const std::string& name, std::string& out,
              PrefixRule prefix_rule, bool empty_allowed);

}  // namespace zr
