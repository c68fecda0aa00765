// The "zr.assets" Lua module. Names are found as modules are, under the
// archive root; failures come back as nil and a message, as `io` gives them.
#include "launcher/assets_module.h"

#include <cstdint>
#include <cstring>
#include <lua.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "assets/asset_read.h"
#include "assets/registry.h"
#include "launcher/asset_file.h"
#include "launcher/config/asset_lookup.h"
#include "launcher/config/relative_path.h"
#include "launcher/lua_guard.h"
#include "launcher/lua_host.h"
#include "launcher/mounts_module.h"
#include "launcher/process_state.h"

namespace zr::launcher_app {
namespace {

constexpr const char* kErrorPrefix = "zr.assets";

// A name that climbs out, starts at a root or a drive, or holds a NUL names
// no asset at all.
bool IsValidName(std::string_view name) { return IsLookupName(name); }

// Finds the asset `name` stands for and uses it as `use` says, or sets the
// message that says why there is none. Nothing is logged: the application
// gets the message, and may handle it. `found.name` is set only when
// `name_wanted`.
bool FindNamed(std::string_view name, AssetUse use, bool name_wanted, FoundAsset& found, std::string& message) {
  const LookupForm form = LookupFormOf(name);
  if (form == LookupForm::kRejected) {
    message = "invalid asset name: " + std::string(name);
    return false;
  }
  AssetError error;
  switch (UseLookupName(name, form, ModuleArchiveRoot(), use, /*quiet=*/true, found, error, name_wanted)) {
    case AssetFind::kFound:
      return true;
    case AssetFind::kFailed:
      message = "failed to read asset '" + std::string(name) + "': " + error.text;
      return false;
    case AssetFind::kNotFound:
      break;
  }
  const std::string text(name);
  message = "asset not found: " + text + NotFoundHint(text, ModuleArchiveRoot());
  return false;
}

// ---- module functions ----

// Reads the whole asset that `arg` names and hands what was found (its name,
// bytes and source) to `use`, which pushes the results; nil and the message
// when there is none or it cannot be read.
// `use` sees `found.name` only when `name_wanted`.
template <typename Use>
int WithAsset(lua_State* state, std::string_view name, bool name_wanted, Use&& use) {
  return Guarded(state, kErrorPrefix, [&] {
    FoundAsset found;
    std::string message;
    if (!FindNamed(name, AssetUse::kTransientBytes, name_wanted, found, message)) return PushFailure(state, message);
    return use(found);
  });
}

int AssetsRead(lua_State* state) {
  return WithAsset(state, CheckText(state, 1), false, [&](const FoundAsset& found) {
    const std::string_view text = found.bytes.text();
    lua_pushlstring(state, text.data(), text.size());
    return 1;
  });
}

int AssetsExists(lua_State* state) {
  const std::string_view arg = CheckText(state, 1);
  return Guarded(state, kErrorPrefix, [&] {
    FoundAsset found;
    AssetError ignored;
    lua_pushboolean(state, UseLookupName(arg, LookupFormOf(arg), ModuleArchiveRoot(), AssetUse::kExists, true, found,
                                         ignored) == AssetFind::kFound);
    return 1;
  });
}

int AssetsSize(lua_State* state) {
  const std::string_view arg = CheckText(state, 1);
  return Guarded(state, kErrorPrefix, [&] {
    FoundAsset found;
    std::string message;
    if (!FindNamed(arg, AssetUse::kSize, false, found, message)) return PushFailure(state, message);
    lua_pushinteger(state, static_cast<lua_Integer>(found.size));
    return 1;
  });
}

int AssetsList(lua_State* state) {
  const std::string_view arg = lua_isnoneornil(state, 1) ? std::string_view() : CheckText(state, 1);
  return Guarded(state, kErrorPrefix, [&] {
    const std::string folder(arg);
    if (!IsValidName(folder)) return PushFailure(state, "invalid asset name: " + folder);
    std::vector<std::string> names;
    std::string error;
    AssetFolderListing listing = AssetFolderListing::kNotFound;
    // Under the archive root first, as a module name would be found there.
    std::string joined;
    if (!ModuleArchiveRoot().empty() && JoinUnderRoot(ModuleArchiveRoot(), folder, joined)) {
      listing = ListAssetFolder(joined, names, error);
    }
    if (listing == AssetFolderListing::kNotFound) listing = ListAssetFolder(folder, names, error);
    if (listing == AssetFolderListing::kNotFound) return PushFailure(state, "asset not found: " + folder);
    if (listing == AssetFolderListing::kFailed) {
      return PushFailure(state, "failed to read asset '" + folder + "': " + error);
    }
    PushStringArray(state, names);
    return 1;
  });
}

// Pushes a file object for `name`, or nil and the message. It reads from
// the source as it goes.
int OpenNamed(lua_State* state, std::string_view arg) {
  return Guarded(state, kErrorPrefix, [&] {
    const std::string name(arg);
    FoundAsset found;
    std::string message;
    if (!FindNamed(name, AssetUse::kStream, false, found, message)) return PushFailure(state, message);
    PushAssetFile(state, std::move(found.reader), name);
    return 1;
  });
}

int AssetsOpen(lua_State* state) {
  const std::string_view name = CheckText(state, 1);
  const char* mode = luaL_optstring(state, 2, "r");
  luaL_argcheck(state, std::strcmp(mode, "r") == 0 || std::strcmp(mode, "rb") == 0, 2, "invalid mode");
  return OpenNamed(state, name);
}

int AssetsLines(lua_State* state) {
  const std::string_view name = CheckText(state, 1);
  if (OpenNamed(state, name) == 2) return lua_error(state);  // the message
  return ReturnAssetFileLines(state);
}

// Pushes the compiled chunk of `name`, or nil and the message.
int LoadNamed(lua_State* state, std::string_view name, const char* mode) {
  return WithAsset(state, name, true, [&](const FoundAsset& found) {
    if (LoadAssetChunk(state, found.bytes.text(), "@" + found.name, found.text_only, mode) == LUA_OK) return 1;
    luaL_pushfail(state);
    lua_insert(state, -2);  // nil, message
    return 2;
  });
}

int AssetsLoad(lua_State* state) {
  const std::string_view name = CheckText(state, 1);
  const char* mode = luaL_optstring(state, 2, nullptr);
  const bool has_env = !lua_isnone(state, 3);
  if (LoadNamed(state, name, mode) == 2) return 2;
  if (has_env) {
    lua_pushvalue(state, 3);
    if (lua_setupvalue(state, -2, 1) == nullptr) lua_settop(state, -2);  // no upvalue: drop env
  }
  return 1;
}

int DofileResults(lua_State* state, int /*status*/, lua_KContext /*context*/) { return lua_gettop(state) - 1; }

int AssetsDofile(lua_State* state) {
  const std::string_view name = CheckText(state, 1);
  const int arguments = lua_gettop(state) - 1;
  if (LoadNamed(state, name, nullptr) == 2) return lua_error(state);
  lua_rotate(state, 2, 1);  // name, chunk, arguments...
  lua_callk(state, arguments, LUA_MULTRET, 0, DofileResults);
  return DofileResults(state, LUA_OK, 0);
}

const luaL_Reg kModuleFunctions[] = {
    {"read", AssetsRead},   {"exists", AssetsExists}, {"size", AssetsSize}, {"list", AssetsList},
    {"lines", AssetsLines}, {"open", AssetsOpen},     {"load", AssetsLoad}, {"dofile", AssetsDofile},
    {nullptr, nullptr},
};

}  // namespace

int OpenAssetsModule(lua_State* state) {
  luaL_newlib(state, kModuleFunctions);
  AddMountFunctions(state);
  return 1;
}

void PreloadAssetsModule(lua_State* state) {
  luaL_getsubtable(state, LUA_REGISTRYINDEX, LUA_PRELOAD_TABLE);  // preload
  lua_pushcfunction(state, OpenAssetsModule);
  lua_setfield(state, -2, "zr.assets");
  lua_settop(state, -2);
}

}  // namespace zr::launcher_app
