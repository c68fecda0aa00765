// The "zr.assets" Lua module. Names are found as modules are, under the
// archive root; failures come back as nil and a message, as `io` gives them.
// An opened asset is read whole into a Lua string, so its file object reads,
// seeks and splits lines in memory.
#include "launcher/assets_module.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <lua.hpp>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "assets/asset_read.h"
#include "assets/registry.h"
#include "foundation/log.h"
#include "launcher/config/asset_lookup.h"
#include "launcher/config/relative_path.h"
#include "launcher/lua_host.h"
#include "launcher/process_state.h"

namespace zr::launcher_app {
namespace {

constexpr const char* kFileType = "zr.assets.file";
// As many formats as Lua's own io.lines takes.
constexpr int kMaxLineFormats = 250;
// The longest numeral read("n") takes, as in Lua's io library.
constexpr std::size_t kMaxNumeral = 200;

// Runs `work`, which pushes its results and returns how many. Our own
// exceptions (allocation, the asset lock) never cross into Lua: they become
// a Lua error once the objects that threw are gone.
template <typename Work>
int Guarded(lua_State* state, Work&& work) {
  char reason[256] = "";
  try {
    return work();
  } catch (const std::exception& error) {
    std::snprintf(reason, sizeof reason, "%s", error.what());
  }
  return luaL_error(state, "zr.assets: %s", reason);
}

int PushFailure(lua_State* state, const std::string& message) {
  luaL_pushfail(state);
  lua_pushlstring(state, message.data(), message.size());
  return 2;
}

// The argument as a view of the Lua string, which stays on the stack for the
// whole call; copies of it are made inside Guarded.
std::string_view CheckName(lua_State* state, int index) {
  std::size_t size = 0;
  const char* name = luaL_checklstring(state, index, &size);
  return {name, size};
}

// A name that climbs out, starts at a root or a drive, or holds a NUL names
// no asset at all.
bool IsValidName(const std::string& name) { return IsLookupName(name); }

// Finds the asset `name` stands for and uses it as `use` says, or sets the
// message that says why there is none.
bool FindNamed(const std::string& name, AssetUse use, FoundAsset& found, std::string& message) {
  if (!IsValidName(name)) {
    message = "invalid asset name: " + name;
    return false;
  }
  AssetError error;
  switch (FindAssetUnder({name}, ModuleArchiveRoot(), use, false, found, error)) {
    case AssetFind::kFound:
      return true;
    case AssetFind::kFailed:
      message = "failed to read asset '" + name + "': " + error.text;
      return false;
    case AssetFind::kNotFound:
      break;
  }
  message = "asset not found: " + name + NotFoundHint(name, ModuleArchiveRoot());
  return false;
}

// The whole asset, or the message for why not.
bool ReadNamed(const std::string& name, std::string& found, ByteBuffer& bytes, std::string& message) {
  FoundAsset asset;
  if (!FindNamed(name, AssetUse::kBytes, asset, message)) return false;
  found = std::move(asset.name);
  bytes = std::move(asset.bytes);
  return true;
}

std::string_view AsText(const ByteBuffer& bytes) {
  return {reinterpret_cast<const char*>(bytes.data), static_cast<std::size_t>(bytes.size)};
}

// ---- file objects ----

struct AssetFile {
  std::size_t position = 0;  // may lie past the end, as a file's may
  bool closed = false;
};
// The bytes are the userdata's first user value, a Lua string.

AssetFile* CheckFile(lua_State* state, int index) {
  return static_cast<AssetFile*>(luaL_checkudata(state, index, kFileType));
}

AssetFile* CheckOpenFile(lua_State* state, int index) {
  AssetFile* file = CheckFile(state, index);
  if (file->closed) luaL_error(state, "attempt to use a closed file");
  return file;
}

std::string_view FileBytes(lua_State* state, int index) {
  lua_getiuservalue(state, index, 1);  // bytes
  std::size_t size = 0;
  const char* data = lua_tolstring(state, -1, &size);
  lua_settop(state, -2);  // the userdata keeps the string alive
  return {data, size};
}

void PushFile(lua_State* state, const ByteBuffer& bytes) {
  auto* file = static_cast<AssetFile*>(lua_newuserdatauv(state, sizeof(AssetFile), 1));
  new (file) AssetFile();
  luaL_setmetatable(state, kFileType);
  lua_pushlstring(state, reinterpret_cast<const char*>(bytes.data), static_cast<std::size_t>(bytes.size));
  lua_setiuservalue(state, -2, 1);  // file
}

void CloseFile(lua_State* state, int index, AssetFile* file) {
  file->closed = true;
  lua_pushnil(state);
  lua_setiuservalue(state, index, 1);  // the bytes may go now
}

// Reads a numeral as Lua's io library does: at most kMaxNumeral characters
// of what can start a number, then converts it; nil when it is not one. The
// characters read are consumed either way.
class NumeralReader {
 public:
  NumeralReader(std::string_view bytes, std::size_t& position) : bytes_(bytes), position_(position) {}

  bool Read(lua_State* state) {
    while (Current() != EOF && std::isspace(Current())) ++position_;
    Accept("-+");
    bool hex = false;
    int digits = 0;
    if (Accept("00")) {
      if (Accept("xX")) {
        hex = true;
      } else {
        digits = 1;
      }
    }
    digits += Digits(hex);
    if (Accept("..")) digits += Digits(hex);
    if (digits > 0 && Accept(hex ? "pP" : "eE")) {
      Accept("-+");
      Digits(false);
    }
    text_[length_] = '\0';
    if (overflow_ || lua_stringtonumber(state, text_) == 0) {
      luaL_pushfail(state);
      return false;
    }
    return true;
  }

 private:
  int Current() const {
    return position_ < bytes_.size() ? static_cast<unsigned char>(bytes_[position_]) : EOF;
  }
  bool Take() {
    if (length_ >= kMaxNumeral) {
      overflow_ = true;
      return false;
    }
    text_[length_++] = static_cast<char>(Current());
    ++position_;
    return true;
  }
  // Takes the current character when it is one of the two in `set`.
  bool Accept(const char set[2]) {
    const int c = Current();
    return (c == set[0] || c == set[1]) && Take();
  }
  int Digits(bool hex) {
    int count = 0;
    while (Current() != EOF && (hex ? std::isxdigit(Current()) : std::isdigit(Current())) && Take()) ++count;
    return count;
  }

  std::string_view bytes_;
  std::size_t& position_;
  char text_[kMaxNumeral + 1];
  std::size_t length_ = 0;
  bool overflow_ = false;
};

// Pushes what one format reads; false (with nil pushed) at end of file.
bool ReadFormat(lua_State* state, std::string_view bytes, std::size_t& position, int format_index) {
  const std::size_t left = position < bytes.size() ? bytes.size() - position : 0;
  if (lua_type(state, format_index) == LUA_TNUMBER) {
    // A negative count asks for everything (io tries to allocate that much).
    const auto count = static_cast<lua_Unsigned>(luaL_checkinteger(state, format_index));
    if (left == 0) {
      luaL_pushfail(state);
      return false;
    }
    const std::size_t n = static_cast<std::size_t>(std::min<lua_Unsigned>(count, left));
    lua_pushlstring(state, bytes.data() + position, n);
    position += n;
    return true;
  }
  const char* format = luaL_checkstring(state, format_index);
  if (*format == '*') ++format;  // Lua 5.3 spelling
  switch (*format) {
    case 'n':
      return NumeralReader(bytes, position).Read(state);
    case 'l':
    case 'L': {
      if (left == 0) {
        luaL_pushfail(state);
        return false;
      }
      const std::size_t end = bytes.find('\n', position);
      const std::size_t stop = end == std::string_view::npos ? bytes.size() : end;
      const bool keep_end = *format == 'L' && end != std::string_view::npos;
      lua_pushlstring(state, bytes.data() + position, stop - position + (keep_end ? 1 : 0));
      position = end == std::string_view::npos ? bytes.size() : end + 1;
      return true;
    }
    case 'a':
      lua_pushlstring(state, bytes.data() + position, left);
      position += left;
      return true;
    default:
      return luaL_argerror(state, format_index, "invalid format");
  }
}

// Reads the formats at `first`..`first + count - 1` ("l" when none) from the
// file at `file_index`; the values read, up to the first nil.
int ReadFormats(lua_State* state, int file_index, int first, int count) {
  AssetFile* file = CheckOpenFile(state, file_index);
  const std::string_view bytes = FileBytes(state, file_index);
  if (count == 0) {
    lua_pushliteral(state, "l");
    first = lua_gettop(state);
    count = 1;
  }
  luaL_checkstack(state, count, "too many arguments");
  int pushed = 0;
  for (int i = 0; i < count; ++i) {
    ++pushed;
    if (!ReadFormat(state, bytes, file->position, first + i)) break;
  }
  return pushed;
}

int FileRead(lua_State* state) { return ReadFormats(state, 1, 2, lua_gettop(state) - 1); }

int FileSeek(lua_State* state) {
  static const char* const kWhence[] = {"set", "cur", "end", nullptr};
  AssetFile* file = CheckOpenFile(state, 1);
  const int whence = luaL_checkoption(state, 2, "cur", kWhence);
  const lua_Integer offset = luaL_optinteger(state, 3, 0);
  const lua_Integer size = static_cast<lua_Integer>(FileBytes(state, 1).size());
  const lua_Integer base = whence == 0 ? 0 : whence == 1 ? static_cast<lua_Integer>(file->position) : size;
  if (offset < -base || (offset > 0 && base > LUA_MAXINTEGER - offset)) {
    luaL_pushfail(state);
    lua_pushstring(state, std::strerror(EINVAL));
    lua_pushinteger(state, EINVAL);
    return 3;
  }
  file->position = static_cast<std::size_t>(base + offset);
  lua_pushinteger(state, base + offset);
  return 1;
}

int FileClose(lua_State* state) {
  CloseFile(state, 1, CheckOpenFile(state, 1));
  lua_pushboolean(state, 1);
  return 1;
}

// __gc and __close: a file not yet closed is closed.
int FileRelease(lua_State* state) {
  AssetFile* file = CheckFile(state, 1);
  if (!file->closed) CloseFile(state, 1, file);
  return 0;
}

int FileToString(lua_State* state) {
  AssetFile* file = CheckFile(state, 1);
  if (file->closed) {
    lua_pushliteral(state, "asset file (closed)");
  } else {
    lua_pushfstring(state, "asset file (%p)", static_cast<void*>(file));
  }
  return 1;
}

// The iterator of lines(): upvalues are the file, whether to close it at the
// end, the number of formats and the formats.
int LinesStep(lua_State* state) {
  AssetFile* file = CheckFile(state, lua_upvalueindex(1));
  if (file->closed) return luaL_error(state, "file is already closed");
  const int count = static_cast<int>(lua_tointeger(state, lua_upvalueindex(3)));
  // The file first and the formats from 2, as io's iterator has them, so a
  // bad format is reported as the same argument.
  lua_settop(state, 0);
  lua_pushvalue(state, lua_upvalueindex(1));
  luaL_checkstack(state, count, "too many arguments");
  for (int i = 1; i <= count; ++i) lua_pushvalue(state, lua_upvalueindex(3 + i));
  const int pushed = ReadFormats(state, 1, 2, count);
  if (!lua_isnil(state, -pushed)) return pushed;
  if (lua_toboolean(state, lua_upvalueindex(2))) CloseFile(state, lua_upvalueindex(1), file);
  return 0;
}

// Pushes the iterator over the file at `file_index` with the formats from
// `first` to the top.
void PushLines(lua_State* state, int file_index, int first, bool close_at_end) {
  const int count = lua_gettop(state) - first + 1;
  luaL_argcheck(state, count <= kMaxLineFormats, kMaxLineFormats + first, "too many arguments");
  lua_pushvalue(state, file_index);
  lua_pushboolean(state, close_at_end);
  lua_pushinteger(state, count);
  lua_rotate(state, first, 3);  // file, close, count, formats...
  lua_pushcclosure(state, LinesStep, 3 + count);
}

int FileLines(lua_State* state) {
  CheckOpenFile(state, 1);
  PushLines(state, 1, 2, false);
  return 1;
}

// ---- module functions ----

// Reads the asset that `arg` names and hands its found name and bytes to
// `use`, which pushes the results; nil and the message when there is none or
// it cannot be read.
template <typename Use>
int WithAsset(lua_State* state, std::string_view arg, Use&& use) {
  return Guarded(state, [&] {
    const std::string name(arg);
    std::string found;
    std::string message;
    ByteBuffer bytes;
    if (!ReadNamed(name, found, bytes, message)) return PushFailure(state, message);
    return use(found, bytes);
  });
}

int AssetsRead(lua_State* state) {
  return WithAsset(state, CheckName(state, 1), [&](const std::string&, const ByteBuffer& bytes) {
    const std::string_view text = AsText(bytes);
    lua_pushlstring(state, text.data(), text.size());
    return 1;
  });
}

int AssetsExists(lua_State* state) {
  const std::string_view arg = CheckName(state, 1);
  return Guarded(state, [&] {
    const std::string name(arg);
    std::string found;
    lua_pushboolean(state, IsValidName(name) && FindAssetNameUnder(name, ModuleArchiveRoot(), found));
    return 1;
  });
}

int AssetsSize(lua_State* state) {
  const std::string_view arg = CheckName(state, 1);
  return Guarded(state, [&] {
    const std::string name(arg);
    FoundAsset found;
    std::string message;
    if (!FindNamed(name, AssetUse::kSize, found, message)) return PushFailure(state, message);
    lua_pushinteger(state, static_cast<lua_Integer>(found.size));
    return 1;
  });
}

int AssetsList(lua_State* state) {
  const std::string_view arg = lua_isnoneornil(state, 1) ? std::string_view() : CheckName(state, 1);
  return Guarded(state, [&] {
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
    lua_createtable(state, static_cast<int>(std::min<std::size_t>(names.size(), INT_MAX)), 0);
    lua_Integer index = 1;
    for (const std::string& entry : names) {
      lua_pushlstring(state, entry.data(), entry.size());
      lua_rawseti(state, -2, index++);
    }
    return 1;
  });
}

// Pushes a file object for `name`, or nil and the message.
int OpenNamed(lua_State* state, std::string_view name) {
  return WithAsset(state, name, [&](const std::string&, const ByteBuffer& bytes) {
    PushFile(state, bytes);
    return 1;
  });
}

int AssetsOpen(lua_State* state) {
  const std::string_view name = CheckName(state, 1);
  const char* mode = luaL_optstring(state, 2, "r");
  luaL_argcheck(state, std::strcmp(mode, "r") == 0 || std::strcmp(mode, "rb") == 0, 2, "invalid mode");
  return OpenNamed(state, name);
}

int AssetsLines(lua_State* state) {
  const std::string_view name = CheckName(state, 1);
  if (OpenNamed(state, name) == 2) return lua_error(state);  // the message
  lua_replace(state, 1);  // the file in place of the name
  PushLines(state, 1, 2, true);
  // As io.lines: the iterator, two nils, and the file to close with the loop.
  lua_pushnil(state);
  lua_pushnil(state);
  lua_pushvalue(state, 1);
  return 4;
}

// Pushes the compiled chunk of `name`, or nil and the message.
int LoadNamed(lua_State* state, std::string_view name, const char* mode) {
  return WithAsset(state, name, [&](const std::string& found, const ByteBuffer& bytes) {
    if (LoadAssetChunk(state, AsText(bytes), "@" + found, mode) == LUA_OK) return 1;
    luaL_pushfail(state);
    lua_insert(state, -2);  // nil, message
    return 2;
  });
}

int AssetsLoad(lua_State* state) {
  const std::string_view name = CheckName(state, 1);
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
  const std::string_view name = CheckName(state, 1);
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

const luaL_Reg kFileMethods[] = {
    {"read", FileRead}, {"lines", FileLines}, {"seek", FileSeek}, {"close", FileClose}, {nullptr, nullptr},
};

const luaL_Reg kFileMetamethods[] = {
    {"__gc", FileRelease},
    {"__close", FileRelease},
    {"__tostring", FileToString},
    {"__index", nullptr},  // filled below
    {nullptr, nullptr},
};

}  // namespace

int OpenAssetsModule(lua_State* state) {
  if (luaL_newmetatable(state, kFileType)) {  // metatable
    luaL_setfuncs(state, kFileMetamethods, 0);
    luaL_newlib(state, kFileMethods);  // metatable, methods
    lua_setfield(state, -2, "__index");
  }
  lua_settop(state, -2);
  luaL_newlib(state, kModuleFunctions);
  return 1;
}

void PreloadAssetsModule(lua_State* state) {
  luaL_getsubtable(state, LUA_REGISTRYINDEX, LUA_PRELOAD_TABLE);  // preload
  lua_pushcfunction(state, OpenAssetsModule);
  lua_setfield(state, -2, "zr.assets");
  lua_settop(state, -2);
}

}  // namespace zr::launcher_app
