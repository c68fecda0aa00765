// The save folder kept off require's file and native-module searches.
#include "launcher/save_folder_guard.h"

#include <cstring>

#include "foundation/path.h"
#include "foundation/platform.h"
#include "launcher/lua_guard.h"

namespace zr::launcher_app {
namespace {

#if defined(_WIN32)
constexpr char kDirectorySeparator = '\\';
#else
constexpr char kDirectorySeparator = '/';
#endif

// Windows finds names in any letter case, so the test must too.
std::string Comparable(std::string path) {
#if defined(_WIN32)
  for (char& c : path) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
#endif
  return path;
}

bool LiesInside(const std::string& file, const std::string& folder, const std::string& working_dir) {
  const std::string absolute = IsAbsolutePath(file) ? file : JoinPathParts(working_dir, file);
  return IsWithinPath(Comparable(NormalizePath(absolute)), Comparable(NormalizePath(folder)));
}

// Pushes the searcher's templates for module `name` with the ones that reach
// into the save folder left out; pushes nothing and returns false when none
// is left out.
bool PushFilteredTemplates(lua_State* state, const char* field, const char* name, const char* save_dir) {
  lua_getglobal(state, "package");  // package
  lua_getfield(state, -1, field);   // package, templates
  size_t size = 0;
  const char* templates = lua_tolstring(state, -1, &size);
  bool changed = false;
  if (templates != nullptr) {
    Guarded(state, "cannot search modules", [&] {
      const std::string kept =
          TemplatesOutsideFolder(std::string_view(templates, size), name, save_dir, platform::WorkingDirectory());
      changed = kept.size() != size;
      if (changed) lua_pushlstring(state, kept.data(), kept.size());  // package, templates, kept
      return 0;
    });
  }
  if (changed) {
    lua_replace(state, -3);  // kept, templates
    lua_settop(state, -2);   // kept
  } else {
    lua_settop(state, -3);  // (as on entry)
  }
  return changed;
}

void SetPackageString(lua_State* state, const char* field, int index) {
  lua_getglobal(state, "package");
  lua_pushvalue(state, index);
  lua_setfield(state, -2, field);
  lua_settop(state, -2);
}

// Upvalues: the searcher it wraps, the package field its templates come
// from, the save folder, and whether the searcher looks for the name's first
// component only (the all-in-one searcher).
int GuardedSearcher(lua_State* state) {
  const char* name = luaL_checkstring(state, 1);
  const char* field = lua_tostring(state, lua_upvalueindex(2));
  const char* save_dir = lua_tostring(state, lua_upvalueindex(3));
  lua_settop(state, 1);
  if (lua_toboolean(state, lua_upvalueindex(4))) {
    const char* dot = std::strchr(name, '.');
    lua_pushlstring(state, name, dot == nullptr ? std::strlen(name) : static_cast<size_t>(dot - name));
  } else {
    lua_pushvalue(state, 1);
  }
  const bool filtered = PushFilteredTemplates(state, field, lua_tostring(state, 2), save_dir);
  if (filtered) lua_replace(state, 2);  // name, filtered
  else lua_settop(state, 1);            // name
  if (!filtered) {
    lua_pushvalue(state, lua_upvalueindex(1));
    lua_pushvalue(state, 1);
    lua_call(state, 1, LUA_MULTRET);
    return lua_gettop(state) - 1;
  }
  lua_getglobal(state, "package");
  lua_getfield(state, -1, field);  // name, filtered, package, original
  lua_replace(state, -2);          // name, filtered, original
  SetPackageString(state, field, 2);
  lua_pushvalue(state, lua_upvalueindex(1));
  lua_pushvalue(state, 1);
  const int status = lua_pcall(state, 1, LUA_MULTRET, 0);  // name, filtered, original, results...
  SetPackageString(state, field, 3);
  if (status != LUA_OK) return lua_error(state);
  return lua_gettop(state) - 3;
}

void Wrap(lua_State* state, int searcher, const char* field, bool first_component, const std::string& save_dir) {
  lua_getglobal(state, "package");
  lua_getfield(state, -1, "searchers");  // package, searchers
  lua_rawgeti(state, -1, searcher);      // package, searchers, searcher
  lua_pushstring(state, field);
  lua_pushlstring(state, save_dir.data(), save_dir.size());
  lua_pushboolean(state, first_component);
  lua_pushcclosure(state, GuardedSearcher, 4);  // package, searchers, guarded
  lua_rawseti(state, -2, searcher);
  lua_settop(state, -3);
}

}  // namespace

std::string TemplatesOutsideFolder(std::string_view templates, std::string_view name, const std::string& save_dir,
                                   const std::string& working_dir) {
  std::string path_name(name);
  for (char& c : path_name) {
    if (c == '.') c = kDirectorySeparator;
  }
  std::string kept;
  bool first = true;
  std::size_t start = 0;
  while (start <= templates.size()) {
    std::size_t end = templates.find(';', start);
    if (end == std::string_view::npos) end = templates.size();
    const std::string_view entry = templates.substr(start, end - start);
    start = end + 1;
    std::string file(entry);
    for (std::size_t at = file.find('?'); at != std::string::npos; at = file.find('?', at + path_name.size())) {
      file.replace(at, 1, path_name);
    }
    if (!entry.empty() && LiesInside(file, save_dir, working_dir)) continue;
    if (!first) kept += ';';
    kept += entry;
    first = false;
  }
  return kept;
}

void KeepSaveFolderOffModulePaths(lua_State* state, const std::string& save_dir) {
  if (save_dir.empty()) return;
  // The launcher's order: preload, assets, then Lua's file, native and
  // all-in-one searchers, then the hint searcher.
  lua_getglobal(state, "package");
  lua_getfield(state, -1, "searchers");
  const lua_Integer count = luaL_len(state, -1);
  lua_settop(state, -3);
  if (count < 6) return;
  Wrap(state, 3, "path", false, save_dir);
  Wrap(state, 4, "cpath", false, save_dir);
  Wrap(state, 5, "cpath", true, save_dir);
}

}  // namespace zr::launcher_app
