// Shell-style patterns for leaving files out of a pack, matched as fnmatch(3)
// with FNM_PATHNAME matches them (and alike on Windows, which has no fnmatch).
#pragma once

#include <string_view>

namespace zr::pack {

// Whether `name` (an entry name, '/' between folders) matches `pattern`:
// '*' any run of bytes and '?' any one byte, neither crossing a '/';
// '[...]' one byte of a set ('!' or '^' negates; ranges, [:class:]es; never
// '/'); '\' makes the next byte literal. An unclosed '[' is literal.
bool MatchGlob(std::string_view pattern, std::string_view name);

}  // namespace zr::pack
