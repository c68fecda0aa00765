// Text-only chunks: the mode chunks from the assets are compiled with, and
// Lua's own loaders narrowed to source text.
#include "launcher/chunk_mode.h"

#include <cstring>
#include <lua.hpp>

namespace zr::launcher_app {
namespace {

bool g_every_chunk_text_only = false;

constexpr const char* kRefusedMode = "attempt to load a binary chunk (mode is 't')";

// The mode argument at `index` narrowed to text; null when it allows no text,
// which is refused as a binary chunk would be.
const char* TextMode(lua_State* state, int index) {
  const char* mode = luaL_optstring(state, index, "t");
  return std::strchr(mode, 't') != nullptr ? "t" : nullptr;
}

// Lua's load_aux: the chunk with `env` (when given) as its first upvalue, or
// nil and the message.
int LoadResult(lua_State* state, int status, int env) {
  if (status != LUA_OK) {
    luaL_pushfail(state);
    lua_insert(state, -2);  // nil, message
    return 2;
  }
  if (env != 0) {
    lua_pushvalue(state, env);
    if (lua_setupvalue(state, -2, 1) == nullptr) lua_settop(state, -2);  // no upvalue: drop env
  }
  return 1;
}

int RefuseMode(lua_State* state) {
  luaL_pushfail(state);
  lua_pushstring(state, kRefusedMode);
  return 2;
}

// Where a reader function's last piece is kept while the parser reads it.
constexpr int kReaderSlot = 5;

const char* ReadPiece(lua_State* state, void* /*unused*/, std::size_t* size) {
  luaL_checkstack(state, 2, "too many nested functions");
  lua_pushvalue(state, 1);
  lua_call(state, 0, 1);  // piece
  if (lua_isnil(state, -1)) {
    lua_settop(state, -2);
    *size = 0;
    return nullptr;
  }
  if (!lua_isstring(state, -1)) luaL_error(state, "reader function must return a string");
  lua_replace(state, kReaderSlot);
  return lua_tolstring(state, kReaderSlot, size);
}

// load(chunk [, chunkname [, mode [, env]]]), as Lua's own, text only.
int TextLoad(lua_State* state) {
  std::size_t size = 0;
  const char* text = lua_tolstring(state, 1, &size);
  const char* mode = TextMode(state, 3);
  const int env = lua_isnone(state, 4) ? 0 : 4;
  if (mode == nullptr) return RefuseMode(state);
  int status = LUA_OK;
  if (text != nullptr) {
    const char* chunk_name = luaL_optstring(state, 2, text);
    status = luaL_loadbufferx(state, text, size, chunk_name, mode);
  } else {
    const char* chunk_name = luaL_optstring(state, 2, "=(load)");
    luaL_checktype(state, 1, LUA_TFUNCTION);
    lua_settop(state, kReaderSlot);
    status = lua_load(state, ReadPiece, nullptr, chunk_name, mode);
  }
  return LoadResult(state, status, env);
}

// loadfile([filename [, mode [, env]]]), as Lua's own, text only.
int TextLoadfile(lua_State* state) {
  const char* file_name = luaL_optstring(state, 1, nullptr);
  const char* mode = TextMode(state, 2);
  const int env = lua_isnone(state, 3) ? 0 : 3;
  if (mode == nullptr) return RefuseMode(state);
  return LoadResult(state, luaL_loadfilex(state, file_name, mode), env);
}

int DofileResults(lua_State* state, int /*status*/, lua_KContext /*context*/) { return lua_gettop(state) - 1; }

// dofile([filename]), as Lua's own, text only.
int TextDofile(lua_State* state) {
  const char* file_name = luaL_optstring(state, 1, nullptr);
  lua_settop(state, 1);
  if (luaL_loadfilex(state, file_name, "t") != LUA_OK) return lua_error(state);
  lua_callk(state, 0, LUA_MULTRET, 0, DofileResults);
  return DofileResults(state, LUA_OK, 0);
}

// Lua's file searcher (upvalue 1), whose loader is compiled again as text:
// a precompiled module file fails as a module that does not compile does.
int TextFileSearcher(lua_State* state) {
  const char* name = luaL_checkstring(state, 1);
  lua_settop(state, 1);
  lua_pushvalue(state, lua_upvalueindex(1));
  lua_pushvalue(state, 1);
  lua_call(state, 1, 2);  // name, loader or message, file name
  if (!lua_isfunction(state, 2) || !lua_isstring(state, 3)) return lua_gettop(state) - 1;
  const char* file_name = lua_tostring(state, 3);
  if (luaL_loadfilex(state, file_name, "t") != LUA_OK) {
    return luaL_error(state, "error loading module '%s' from file '%s':\n\t%s", name, file_name,
                      lua_tostring(state, -1));
  }
  lua_replace(state, 2);  // name, text loader, file name
  return 2;
}

}  // namespace

void SetEveryChunkTextOnly(bool text_only) { g_every_chunk_text_only = text_only; }
bool EveryChunkTextOnly() { return g_every_chunk_text_only; }

const char* AssetChunkMode(bool source_text_only, bool precompiled, const char* mode) {
  return (source_text_only || g_every_chunk_text_only) && precompiled ? "t" : mode;
}

void NarrowLuaLoaders(lua_State* state) {
  lua_pushcfunction(state, TextLoad);
  lua_setglobal(state, "load");
  lua_pushcfunction(state, TextLoadfile);
  lua_setglobal(state, "loadfile");
  lua_pushcfunction(state, TextDofile);
  lua_setglobal(state, "dofile");
  lua_getglobal(state, "package");
  lua_getfield(state, -1, "searchers");  // package, searchers
  lua_rawgeti(state, -1, 3);             // package, searchers, Lua's file searcher
  lua_pushcclosure(state, TextFileSearcher, 1);
  lua_rawseti(state, -2, 3);
  lua_settop(state, -3);  // (empty)
}

}  // namespace zr::launcher_app
