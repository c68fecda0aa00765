// What the launcher would refuse of an application, found before a player
// starts it: no launch configuration, an invalid one (the launcher's own
// parser and messages), a missing entry script, Lua files that do not
// compile.
#pragma once

#include <string>
#include <vector>

namespace zr::pack {

// One line per problem of the application `source` (a folder, a ZIP archive
// or a program with one appended), each naming what to mend; none when the
// launcher would start it. A folder is checked as the archive it becomes.
// `*readable` (when given) says whether `source` could be mounted at all;
// when not, the one problem says so. Uses the process-wide asset system:
// call it from one thread, with nothing else mounted.
std::vector<std::string> CheckApplication(const std::string& source, bool* readable = nullptr);

}  // namespace zr::pack
