// A folder source that found an asset only because Windows ignores letter
// case: the same tree packed as an archive would not find it, so the author
// hears of it while the game still runs from a folder.
#pragma once

#include <string>
#include <string_view>

namespace zr {

// Warns, once per `entry` per run, when `entry` (a normal name inside the
// folder source `folder`, which holds it) is stored there in another letter
// case: "asset '<entry>' was found as '<stored>' only because Windows ignores
// letter case; an archive will not find it". Never on Linux, whose names are
// exact. Safe from several threads.
void WarnOfLetterCase(const std::string& folder, std::string_view entry);

}  // namespace zr
