// zr.assets' mount, unmount, mounts and which: sources added and removed
// while the application runs. Mounts made here are text-only unless asked
// otherwise, since what a player drops on a game is not the game's own.
#include "launcher/mounts_module.h"

#include <string_view>
#include <lua.hpp>
#include <string>
#include <vector>

#include "assets/asset_read.h"
#include "assets/source_mounts.h"
#include "foundation/path.h"
#include "foundation/platform.h"
#include "launcher/chunk_mode.h"
#include "launcher/config/asset_lookup.h"
#include "launcher/config/relative_path.h"
#include "launcher/lua_guard.h"
#include "launcher/mounts.h"
#include "launcher/process_state.h"

namespace zr::launcher_app {
namespace {

constexpr const char* kErrorPrefix = "zr.assets";

// The options table of mount(), read before any C++ object exists; `at`
// views a string the table holds.
struct MountRequest {
  bool save = false;
  std::string_view at;
  bool text_only = true;
  bool optional = false;
};

// Field `key` of the table at 2, one of two words: 0 when absent, 1 for
// `first`, 2 for `second`; any other value (a string holding a NUL too) is an
// argument error with `message`. Compared while the value is on the stack.
int ChoiceField(lua_State* state, const char* key, std::string_view first, std::string_view second,
                const char* message) {
  lua_getfield(state, 2, key);
  int choice = 0;
  if (!lua_isnil(state, -1)) {
    std::size_t size = 0;
    const char* text = lua_type(state, -1) == LUA_TSTRING ? lua_tolstring(state, -1, &size) : nullptr;
    const std::string_view value = text != nullptr ? std::string_view(text, size) : std::string_view();
    choice = text == nullptr ? -1 : value == first ? 1 : value == second ? 2 : -1;
    if (choice < 0) luaL_argerror(state, 2, message);
  }
  lua_settop(state, -2);
  return choice;
}

void ReadMountOptions(lua_State* state, MountRequest& request) {
  if (lua_isnoneornil(state, 2)) return;
  luaL_checktype(state, 2, LUA_TTABLE);
  request.save = ChoiceField(state, "base", "app", "save", "'base' must be \"app\" or \"save\"") == 2;
  if (ChoiceField(state, "chunks", "any", "text", "'chunks' must be \"any\" or \"text\"") == 1) {
    request.text_only = false;
  }
  lua_getfield(state, 2, "optional");
  if (!lua_isnil(state, -1)) {
    luaL_argcheck(state, lua_isboolean(state, -1), 2, "'optional' must be a boolean");
    request.optional = lua_toboolean(state, -1);
  }
  lua_settop(state, -2);
  // Left on the stack: a string an __index function made is held by nothing
  // else, and the collector would free it under the view.
  if (lua_getfield(state, 2, "at") == LUA_TNIL) return;
  if (lua_type(state, -1) != LUA_TSTRING) luaL_argerror(state, 2, "'at' must be a string");
  std::size_t size = 0;
  const char* at = lua_tolstring(state, -1, &size);
  request.at = std::string_view(at, size);
}

// The path `written` names under its base, or false with the message.
bool ResolvePath(const std::string& written, bool save, MountTarget& target, std::string& message) {
  std::string reason = "not found";
  if (written.find('\0') != std::string::npos ||
      !ResolveMountTarget(CurrentLaunchSources(), written, save, target, reason)) {
    message = "failed to mount '" + written + "': " + reason;
    return false;
  }
  return true;
}

// mount's result when its `at` option names no asset folder.
constexpr int kBadPrefix = -1;

int AssetsMount(lua_State* state) {
  const std::string_view written_arg = CheckText(state, 1);
  // "" would mount the whole folder the data was found in, the launcher and
  // its libraries included, as the configuration also refuses.
  if (written_arg.empty()) return luaL_argerror(state, 1, "non-empty path expected");
  MountRequest request;
  ReadMountOptions(state, request);
  const int results = Guarded(state, kErrorPrefix, [&] {
    const std::string written(written_arg);
    std::string at;
    if (!NormalizeAssetName(std::string(request.at), at) || at.find('\0') != std::string::npos) return kBadPrefix;
    MountTarget target{std::string(), written, std::string(), std::string()};
    std::string message;
    if (!ResolvePath(written, request.save, target, message)) return PushFailure(state, message);
    if (!MountResolved(target, SourceOptions{at, request.text_only}, request.optional, message)) {
      return PushFailure(state, message);
    }
    lua_pushboolean(state, 1);
    return 1;
  });
  if (results == kBadPrefix) return luaL_argerror(state, 2, "'at' must be a relative asset name");
  return results;
}

bool IsDataSource(const std::string& path) {
  const LaunchSources& sources = CurrentLaunchSources();
  if (sources.data_path.empty()) return false;
  if (NormalizePath(path) == NormalizePath(sources.data_path)) return true;
  platform::FileIdentity mine;
  platform::FileIdentity data;
  int ignored = 0;
  return platform::QueryFileIdentity(path, mine, ignored) && platform::QueryFileIdentity(sources.data_path, data, ignored) &&
         mine == data;
}

int AssetsUnmount(lua_State* state) {
  const std::string_view written_arg = CheckText(state, 1);
  return Guarded(state, kErrorPrefix, [&] {
    const std::string written(written_arg);
    MountTarget target;
    std::string message;
    if (!ResolvePath(written, false, target, message)) return PushFailure(state, "not mounted: " + written);
    const std::string& path = target.path;
    if (IsDataSource(path)) return PushFailure(state, "cannot unmount the data source");
    if (!UnmountSource(path)) return PushFailure(state, "not mounted: " + written);
    lua_pushboolean(state, 1);
    return 1;
  });
}

void PushSourceRecord(lua_State* state, const std::string& path, SourceKind kind, const std::string& at,
                      bool text_only) {
  lua_createtable(state, 0, 4);
  lua_pushlstring(state, path.data(), path.size());
  lua_setfield(state, -2, "path");
  lua_pushstring(state, SourceKindName(kind));
  lua_setfield(state, -2, "kind");
  lua_pushlstring(state, at.data(), at.size());
  lua_setfield(state, -2, "at");
  lua_pushstring(state, text_only || EveryChunkTextOnly() ? "text" : "any");
  lua_setfield(state, -2, "chunks");
}

int AssetsMounts(lua_State* state) {
  return Guarded(state, kErrorPrefix, [&] {
    const std::vector<MountedSource> list = ListMountedSources();
    const LaunchSources& sources = CurrentLaunchSources();
    lua_createtable(state, static_cast<int>(list.size()) + 1, 0);
    lua_Integer index = 1;
    for (const MountedSource& source : list) {
      PushSourceRecord(state, source.path, source.kind, source.at, source.text_only);
      lua_rawseti(state, -2, index++);
    }
    if (!sources.data_path.empty()) {
      PushSourceRecord(state, sources.data_path, sources.data_kind, std::string(), false);
      lua_rawseti(state, -2, index);
    }
    return 1;
  });
}

int AssetsWhich(lua_State* state) {
  const std::string_view name_arg = CheckText(state, 1);
  return Guarded(state, kErrorPrefix, [&] {
    const std::string name(name_arg);
    if (!IsLookupName(name)) return PushFailure(state, "invalid asset name: " + name);
    FoundAsset found;
    AssetError error;
    if (FindAssetUnder({name}, ModuleArchiveRoot(), AssetUse::kLocate, true, found, error) != AssetFind::kFound) {
      return PushFailure(state, "asset not found: " + name);
    }
    lua_pushlstring(state, found.source.data(), found.source.size());
    lua_pushlstring(state, found.inner.data(), found.inner.size());
    return 2;
  });
}

const luaL_Reg kMountFunctions[] = {
    {"mount", AssetsMount},
    {"unmount", AssetsUnmount},
    {"mounts", AssetsMounts},
    {"which", AssetsWhich},
    {nullptr, nullptr},
};

}  // namespace

void AddMountFunctions(lua_State* state) { luaL_setfuncs(state, kMountFunctions, 0); }

}  // namespace zr::launcher_app
