// The "zr.save" Lua module over the save folder of foundation/save_folder.h.
// Every function gets the folder's path as its first upvalue.
#include "launcher/save_module.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <lua.hpp>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "archives/reader.h"
#include "foundation/save_folder.h"
#include "launcher/asset_file.h"
#include "launcher/lua_guard.h"

namespace zr::launcher_app {
namespace {

constexpr const char* kErrorPrefix = "zr.save";
constexpr const char* kWriteFileType = "zr.save.file";

// The folder bound to the module's functions (the path stays on the Lua side).
SaveFolder Folder(lua_State* state) {
  std::size_t size = 0;
  const char* path = lua_tolstring(state, lua_upvalueindex(1), &size);
  return SaveFolder(std::string(path, size));
}

// Room for a number's text.
using NumberText = char[64];

// The bytes argument `index` stands for: a string, or a number written as
// io.write writes it ("%.14g" for a float, so 1.0 gives "1"), its text in
// `text`. Raises for anything else, before any C++ object exists.
std::string_view CheckData(lua_State* state, int index, NumberText& text) {
  if (lua_type(state, index) == LUA_TNUMBER) {
    if (lua_isinteger(state, index)) {
      std::snprintf(text, sizeof text, LUA_INTEGER_FMT, static_cast<LUAI_UACINT>(lua_tointeger(state, index)));
    } else {
      std::snprintf(text, sizeof text, LUA_NUMBER_FMT, static_cast<LUAI_UACNUMBER>(lua_tonumber(state, index)));
    }
    return text;
  }
  return CheckText(state, index);
}

// Runs `work(folder, message)`, which returns whether it succeeded; pushes
// `success(...)`'s results, or nil and the message.
template <typename Work>
int Answer(lua_State* state, Work&& work) {
  return Guarded(state, kErrorPrefix, [&] {
    const SaveFolder folder = Folder(state);
    std::string message;
    if (!work(folder, message)) return PushFailure(state, message);
    lua_pushboolean(state, 1);
    return 1;
  });
}

int SavePath(lua_State* state) {
  return Guarded(state, kErrorPrefix, [&] {
    const SaveFolder folder = Folder(state);
    if (folder.path().empty()) return PushFailure(state, kNoSaveFolderMessage);
    lua_pushlstring(state, folder.path().data(), folder.path().size());
    return 1;
  });
}

int SaveRead(lua_State* state) {
  const std::string_view name = CheckText(state, 1);
  return Guarded(state, kErrorPrefix, [&] {
    std::string bytes;
    std::string message;
    if (!Folder(state).Read(name, bytes, message)) return PushFailure(state, message);
    lua_pushlstring(state, bytes.data(), bytes.size());
    return 1;
  });
}

int SaveExists(lua_State* state) {
  const std::string_view name = CheckText(state, 1);
  return Guarded(state, kErrorPrefix, [&] {
    const SaveFolder folder = Folder(state);
    if (folder.path().empty()) return PushFailure(state, kNoSaveFolderMessage);
    lua_pushboolean(state, folder.Exists(name));
    return 1;
  });
}

int SaveSize(lua_State* state) {
  const std::string_view name = CheckText(state, 1);
  return Guarded(state, kErrorPrefix, [&] {
    std::int64_t size = 0;
    std::string message;
    if (!Folder(state).Size(name, size, message)) return PushFailure(state, message);
    lua_pushinteger(state, static_cast<lua_Integer>(size));
    return 1;
  });
}

int SaveList(lua_State* state) {
  const std::string_view folder_name = lua_isnoneornil(state, 1) ? std::string_view() : CheckText(state, 1);
  return Guarded(state, kErrorPrefix, [&] {
    std::vector<std::string> names;
    std::string message;
    if (!Folder(state).List(folder_name, names, message)) return PushFailure(state, message);
    PushStringArray(state, names);
    return 1;
  });
}

int SaveWrite(lua_State* state) {
  const std::string_view name = CheckText(state, 1);
  NumberText text;
  const std::string_view data = CheckData(state, 2, text);
  return Answer(state, [&](const SaveFolder& folder, std::string& message) { return folder.Write(name, data, message); });
}

int SaveAppend(lua_State* state) {
  const std::string_view name = CheckText(state, 1);
  NumberText text;
  const std::string_view data = CheckData(state, 2, text);
  return Answer(state,
                [&](const SaveFolder& folder, std::string& message) { return folder.Append(name, data, message); });
}

int SaveRemove(lua_State* state) {
  const std::string_view name = CheckText(state, 1);
  return Answer(state, [&](const SaveFolder& folder, std::string& message) { return folder.Remove(name, message); });
}

int SaveRename(lua_State* state) {
  const std::string_view from = CheckText(state, 1);
  const std::string_view to = CheckText(state, 2);
  return Answer(state, [&](const SaveFolder& folder, std::string& message) { return folder.Rename(from, to, message); });
}

int SaveMkdir(lua_State* state) {
  const std::string_view name = CheckText(state, 1);
  return Answer(state,
                [&](const SaveFolder& folder, std::string& message) { return folder.MakeFolder(name, message); });
}

// ---- the files open() gives ----

// A save read whole when it is opened, so no file is held while the game
// reads it: writing the same name then works alike on every system (Windows
// replaces no file that is open). Saves are small.
class SaveBytesReader final : public Reader {
 public:
  explicit SaveBytesReader(std::string bytes) : bytes_(std::move(bytes)) {}
  std::uint64_t Size() const override { return bytes_.size(); }
  std::uint64_t Position() const override { return position_; }
  bool Read(void* buffer, std::size_t count, std::size_t& got, ReadError& /*error*/) override {
    got = position_ < bytes_.size() ? static_cast<std::size_t>(std::min<std::uint64_t>(count, bytes_.size() - position_))
                                    : 0;
    if (got > 0) std::memcpy(buffer, bytes_.data() + position_, got);
    position_ += got;
    return true;
  }
  bool Seek(std::uint64_t position, ReadError& /*error*/) override {
    position_ = position;
    return true;
  }

 private:
  std::string bytes_;
  std::uint64_t position_ = 0;
};

// The userdata: the write in progress, or null once closed or aborted.
struct WriteBox {
  PendingSave* pending;
};

WriteBox* CheckWriteBox(lua_State* state, int index) {
  return static_cast<WriteBox*>(luaL_checkudata(state, index, kWriteFileType));
}

PendingSave& CheckPending(lua_State* state, int index) {
  WriteBox* box = CheckWriteBox(state, index);
  if (box->pending == nullptr) luaL_error(state, "attempt to use a closed file");
  return *box->pending;
}

void ReleaseWrite(WriteBox* box) noexcept {
  delete box->pending;  // discards what was not committed
  box->pending = nullptr;
}

// Commits and closes the box's write: true, or false with `message`.
bool CommitWrite(WriteBox* box, std::string& message) {
  const bool committed = box->pending->Commit(message);
  ReleaseWrite(box);
  return committed;
}

int WriteFileWrite(lua_State* state) {
  PendingSave& pending = CheckPending(state, 1);
  const int top = lua_gettop(state);
  NumberText text;
  for (int arg = 2; arg <= top; ++arg) CheckData(state, arg, text);  // raises before any write
  return Guarded(state, kErrorPrefix, [&] {
    std::string message;
    for (int arg = 2; arg <= top; ++arg) {
      if (!pending.Write(CheckData(state, arg, text), message)) return PushFailure(state, message);
    }
    lua_settop(state, 1);  // the file
    return 1;
  });
}

int WriteFileSeek(lua_State* state) {
  static const char* const kWhence[] = {"set", "cur", "end", nullptr};
  static const int kModes[] = {SEEK_SET, SEEK_CUR, SEEK_END};
  PendingSave& pending = CheckPending(state, 1);
  const int whence = kModes[luaL_checkoption(state, 2, "cur", kWhence)];
  const lua_Integer offset = luaL_optinteger(state, 3, 0);
  return Guarded(state, kErrorPrefix, [&] {
    std::int64_t position = 0;
    std::string message;
    if (!pending.Seek(offset, whence, position, message)) return PushFailure(state, message);
    lua_pushinteger(state, static_cast<lua_Integer>(position));
    return 1;
  });
}

int WriteFileFlush(lua_State* state) {
  PendingSave& pending = CheckPending(state, 1);
  return Guarded(state, kErrorPrefix, [&] {
    std::string message;
    if (!pending.Flush(message)) return PushFailure(state, message);
    lua_settop(state, 1);  // the file
    return 1;
  });
}

// As io answers a read on a file opened for writing.
int WriteFileRead(lua_State* state) {
  CheckPending(state, 1);
  luaL_pushfail(state);
  lua_pushstring(state, std::strerror(EBADF));
  lua_pushinteger(state, EBADF);
  return 3;
}

int WriteFileSetvbuf(lua_State* state) {
  static const char* const kModes[] = {"no", "full", "line", nullptr};
  CheckPending(state, 1);
  luaL_checkoption(state, 2, nullptr, kModes);
  luaL_optinteger(state, 3, LUAL_BUFFERSIZE);
  lua_pushboolean(state, 1);
  return 1;
}

int WriteFileClose(lua_State* state) {
  CheckPending(state, 1);
  WriteBox* box = CheckWriteBox(state, 1);
  return Guarded(state, kErrorPrefix, [&] {
    std::string message;
    if (!CommitWrite(box, message)) return PushFailure(state, message);
    lua_pushboolean(state, 1);
    return 1;
  });
}

int WriteFileAbort(lua_State* state) {
  CheckPending(state, 1);
  ReleaseWrite(CheckWriteBox(state, 1));
  lua_pushboolean(state, 1);
  return 1;
}

// A scope left normally commits, and a failed commit is raised: a lost save
// is never silent. A scope left by an error discards.
int WriteFileScopeClose(lua_State* state) {
  WriteBox* box = CheckWriteBox(state, 1);
  if (box->pending == nullptr) return 0;
  if (!lua_isnil(state, 2)) {
    ReleaseWrite(box);
    return 0;
  }
  const int pushed = Guarded(state, kErrorPrefix, [&] {
    std::string message;
    if (CommitWrite(box, message)) return 0;
    lua_pushlstring(state, message.data(), message.size());
    return 1;
  });
  if (pushed == 1) return lua_error(state);  // the message
  return 0;
}

// Collected without a close: never half-published.
int WriteFileCollect(lua_State* state) {
  ReleaseWrite(CheckWriteBox(state, 1));
  return 0;
}

int WriteFileToString(lua_State* state) {
  WriteBox* box = CheckWriteBox(state, 1);
  if (box->pending == nullptr) {
    lua_pushliteral(state, "save file (closed)");
  } else {
    lua_pushfstring(state, "save file (%p)", static_cast<void*>(box));
  }
  return 1;
}

const luaL_Reg kWriteFileMethods[] = {
    {"write", WriteFileWrite}, {"seek", WriteFileSeek},   {"flush", WriteFileFlush},     {"read", WriteFileRead},
    {"close", WriteFileClose}, {"abort", WriteFileAbort}, {"setvbuf", WriteFileSetvbuf}, {nullptr, nullptr},
};

const luaL_Reg kWriteFileMetamethods[] = {
    {"__gc", WriteFileCollect},
    {"__close", WriteFileScopeClose},
    {"__tostring", WriteFileToString},
    {"__index", nullptr},  // filled below
    {nullptr, nullptr},
};

// Pushes an empty write file (closed until its box is filled).
WriteBox* PushWriteFile(lua_State* state) {
  auto* box = static_cast<WriteBox*>(lua_newuserdatauv(state, sizeof(WriteBox), 0));
  box->pending = nullptr;
  if (luaL_newmetatable(state, kWriteFileType)) {  // file, metatable
    luaL_setfuncs(state, kWriteFileMetamethods, 0);
    luaL_newlib(state, kWriteFileMethods);  // file, metatable, methods
    lua_setfield(state, -2, "__index");
  }
  lua_setmetatable(state, -2);  // file
  return box;
}

// Pushes a file for `name` opened as `mode` says, or nil and the message.
int OpenNamed(lua_State* state, std::string_view name, bool for_writing) {
  WriteBox* box = for_writing ? PushWriteFile(state) : nullptr;
  return Guarded(state, kErrorPrefix, [&] {
    const SaveFolder folder = Folder(state);
    std::string message;
    if (for_writing) {
      auto pending = std::make_unique<PendingSave>();
      if (!folder.BeginWrite(name, *pending, message)) return PushFailure(state, message);
      box->pending = pending.release();
      return 1;
    }
    std::string bytes;
    if (!folder.Read(name, bytes, message)) return PushFailure(state, message);
    PushAssetFile(state, std::make_unique<SaveBytesReader>(std::move(bytes)), std::string(name));
    return 1;
  });
}

int SaveOpen(lua_State* state) {
  const std::string_view name = CheckText(state, 1);
  const char* mode = luaL_optstring(state, 2, "r");
  const bool reading = std::strcmp(mode, "r") == 0 || std::strcmp(mode, "rb") == 0;
  const bool writing = std::strcmp(mode, "w") == 0 || std::strcmp(mode, "wb") == 0;
  luaL_argcheck(state, reading || writing, 2, "invalid mode");
  lua_settop(state, 1);
  return OpenNamed(state, name, writing);
}

int SaveLines(lua_State* state) {
  const std::string_view name = CheckText(state, 1);
  if (OpenNamed(state, name, false) == 2) return lua_error(state);  // the message
  return ReturnAssetFileLines(state);
}

const luaL_Reg kModuleFunctions[] = {
    {"path", SavePath},     {"read", SaveRead},     {"exists", SaveExists}, {"size", SaveSize},
    {"list", SaveList},     {"lines", SaveLines},   {"write", SaveWrite},   {"append", SaveAppend},
    {"remove", SaveRemove}, {"rename", SaveRename}, {"mkdir", SaveMkdir},   {"open", SaveOpen},
    {nullptr, nullptr},
};

// What require calls: the module table, each function holding the folder's
// path (the opener's own upvalue) as its upvalue.
int OpenSaveModule(lua_State* state) {
  luaL_newlibtable(state, kModuleFunctions);
  lua_pushvalue(state, lua_upvalueindex(1));
  luaL_setfuncs(state, kModuleFunctions, 1);
  return 1;
}

}  // namespace

void PreloadSaveModule(lua_State* state, const std::string& save_dir) {
  luaL_getsubtable(state, LUA_REGISTRYINDEX, LUA_PRELOAD_TABLE);  // preload
  lua_pushlstring(state, save_dir.data(), save_dir.size());
  lua_pushcclosure(state, OpenSaveModule, 1);
  lua_setfield(state, -2, "zr.save");
  lua_settop(state, -2);
}

}  // namespace zr::launcher_app
