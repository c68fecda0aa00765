// Folders nested deeper than the system lets one path name them, for tests of
// long paths. The helpers reach each folder from its parent, one component at
// a time, so no path they pass to the system is long.
#pragma once

#include <cstddef>
#include <string>

namespace zr::testing {

// How deep folders named "d" must nest for their path to pass the system's
// limit on one path: PATH_MAX (4,096 bytes) on Linux; on Windows MAX_PATH
// (260 characters), staying below the 4,096 bytes of host path that wine
// itself can reach.
#if defined(_WIN32)
inline constexpr int kDeepTreeDepth = 300;
inline constexpr std::size_t kSystemPathLimit = 260;
#else
inline constexpr int kDeepTreeDepth = 2100;
inline constexpr std::size_t kSystemPathLimit = 4096;
#endif

// Makes `depth` folders named `component`, each inside the one before, under
// the existing folder `root`, and a file `leaf` holding `bytes` in the
// innermost (none when `leaf` is empty). Returns the innermost folder's full
// path (root + "/component" * depth), or "" where the system cannot make it.
// On Windows the folders are made through the literal "\\?\" form.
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
