// The text of one entry-script argument taken from the configuration's
// "args" array.
#pragma once

#include <string>

#include <nlohmann/json_fwd.hpp>

namespace zr::launcher_app {

// Strings as they are, booleans as true/false, integers (signed or unsigned)
// read as signed 64-bit decimals; everything else in the library's compact
// serialisation with non-ASCII kept as is. Throws the library's exception for
// text that is not valid UTF-8.
std::string ArgumentText(const nlohmann::json& value);

}  // namespace zr::launcher_app
