// The Lua module "zr.save": the application's save folder, where it keeps its
// players' progress. Whole-file writes survive a crash at any moment; names
// are walked without following links; failures are nil and a message.
#pragma once

#include <string>

struct lua_State;

namespace zr::launcher_app {

// Puts the module's opener into package.preload["zr.save"], bound to the
// save folder at `save_dir` ("" when the launch names none: every call that
// needs the folder then answers nil and the message that says so).
void PreloadSaveModule(lua_State* state, const std::string& save_dir);

}  // namespace zr::launcher_app
