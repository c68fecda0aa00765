// Folders nested deeper than the system lets one path name them, for tests of
// long paths. The helpers reach each folder from its parent, one component at
// a time, so no path they pass to the system is long.
#pragma once

#include <string>

namespace zr::testing {

// Makes `depth` folders named `component`, each inside the one before, under
// the existing folder `root`, and a file `leaf` holding `bytes` in the
// innermost (none when `leaf` is empty). Returns the innermost folder's full
// path (root + "/component" * depth), or "" where the system cannot make it
// (Windows here).
std::string MakeDeepTree(const std::string& root, const std::string& component, int depth, const std::string& leaf,
                         const std::string& bytes);

// Removes what MakeDeepTree made under `root`, however deep; TempDir's removal
// would stop at the system's path limit.
void RemoveDeepTree(const std::string& root, const std::string& component, int depth);

// Makes the process's working directory the folder `path`, of any length.
// Returns a token for RestoreWorkingDirectory, or -1 when it cannot.
int EnterDeepFolder(const std::string& path);
void RestoreWorkingDirectory(int token);

}  // namespace zr::testing
