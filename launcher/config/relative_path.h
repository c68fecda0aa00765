// Rules for relative paths from a configuration or a script: validated, kept
// in one normal form, and never able to climb out of their root.
#pragma once

#include <string>

namespace zr::launcher_app {

// Normal form: components joined by '/', no leading or trailing slash, no
// empty, "." or ".." components; "" for a path without components. Rejects a
// leading separator, a drive prefix, a component starting with a letter and
// ':', and a ".." above the start. `out` is written only on success and may
// be `path` itself.
bool NormalizeRelativePath(const std::string& path, std::string& out);

// `relative` placed under `root` (already normal); ".." may not climb into the
// root. `out` is written only on success.
bool JoinUnderRoot(const std::string& root, const std::string& relative, std::string& out);

// `path`, relative or absolute, as a normal relative path measured from
// `root`. After a failure `out` holds working values that must not be used.
bool MakeRelativeToRoot(const std::string& path, const std::string& root, std::string& out);

}  // namespace zr::launcher_app
