// Rules for relative paths from a configuration or a script: validated, kept
// in one normal form, and never able to climb out of their root.
#pragma once

#include <string>

#include "archives/entry_name.h"

namespace zr::launcher_app {

// A relative path is normalised by the asset-name rule, NormalizeAssetName
// (archives/entry_name.h): a configuration's path passes exactly when the
// same text as an asset name would.

// `relative` placed under `root` (already normal); ".." may not climb into the
// root. `out` is written only on success.
bool JoinUnderRoot(const std::string& root, const std::string& relative, std::string& out);

// `path`, relative or absolute, as a normal relative path measured from
// `root`. After a failure `out` holds working values that must not be used.
bool MakeRelativeToRoot(const std::string& path, const std::string& root, std::string& out);

}  // namespace zr::launcher_app
