// zr-pack release: the archives a player downloads, one per platform, made
// from the application and the player-side files of each platform
// (runtimes/<platform>/), the same bytes on every system.
#pragma once

#include <string>
#include <vector>

namespace zr::pack {

extern const char kReleaseHelp[];

// Runs `zr-pack release` with the arguments after the command's name; the
// exit status (0, 1 failure, 2 wrong usage).
int Release(const std::vector<std::string>& args);

// Prints each problem CheckApplication finds in `source` as a warning, for
// commands that let work in progress through (fuse).
void WarnAboutApplication(const std::string& source);

}  // namespace zr::pack
