// Text-only chunks: which precompiled Lua chunks the launcher lets through.
// A precompiled chunk can crash the interpreter when it is crafted, so a
// source that is not the game's own (a mod, the save folder) hands Lua only
// source text. This is not a sandbox: text still reaches `io` and `os`.
#pragma once

struct lua_State;

namespace zr::launcher_app {

// "runtime.chunks": "text" makes every source text-only and narrows Lua's own
// load, loadfile and dofile. Written only by the run sequence, on the main
// thread, before any script runs.
void SetEveryChunkTextOnly(bool text_only);
bool EveryChunkTextOnly();

// The mode to compile a chunk from the assets with: "t" when its source is
// text-only (or every source is) and the chunk is precompiled, so that Lua
// refuses it with its own "attempt to load a binary chunk (mode is 't')";
// otherwise `mode` unchanged, which may narrow further.
const char* AssetChunkMode(bool source_text_only, bool precompiled, const char* mode);

// For every chunk made from then on in `state`: load, loadfile and dofile
// compile source text only ("t" by default; a mode argument without 't'
// gives nil and "attempt to load a binary chunk (mode is 't')"), and require's
// Lua file searcher refuses a precompiled module file as a failing one
// ("error loading module ..."). Needs package.searchers[3] to be that searcher.
void NarrowLuaLoaders(lua_State* state);

}  // namespace zr::launcher_app
