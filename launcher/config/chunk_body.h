// The start-of-file rule of Lua's file loader, for chunks read from
// anywhere else: shared by the launcher and by zr-pack's compile check.
#pragma once

#include <string_view>

namespace zr::launcher_app {

// What Lua should compile of a chunk read from the assets, so that it starts
// as it would from disk through luaL_loadfilex: a UTF-8 byte-order mark is
// skipped, a first line beginning with '#' is dropped but its end of line
// kept (line numbers stay right), and a precompiled chunk after them begins
// at its signature byte. Any other chunk is returned unchanged.
std::string_view ChunkBody(std::string_view bytes);

}  // namespace zr::launcher_app
