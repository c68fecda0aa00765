// The io-compatible file object of zr.assets. Bytes come from the stream
// through a small buffer, so lines and numerals are read as io reads them
// from a FILE, and memory stays bounded whatever the asset's size; a large
// read goes from the stream straight into a Lua buffer, as io's does.
#include "launcher/asset_file.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <lua.hpp>
#include <string_view>
#include <utility>
#include <vector>

#include "launcher/lua_guard.h"

namespace zr::launcher_app {
namespace {

constexpr const char* kFileType = "zr.assets.file";
constexpr const char* kErrorPrefix = "zr.assets";
// As many formats as Lua's own io.lines takes.
constexpr int kMaxLineFormats = 250;
// The longest numeral read("n") takes, as in Lua's io library.
constexpr std::size_t kMaxNumeral = 200;
constexpr std::size_t kBufferSize = 32 * 1024;
// Reads up to this size go to the reader as asked, without asking the size.
constexpr std::size_t kDirectLimit = 4u << 20;

// One open file: its reader, and the bytes taken from the reader but not yet
// handed out, buffer_[begin_, end_), which came from reader position origin_.
// Unless a seek is pending the reader stands at origin_ + end_.
class OpenFile {
 public:
  OpenFile(std::unique_ptr<Reader> stream, std::string name)
      : stream_(std::move(stream)), name_(std::move(name)) {}

  bool failed() const { return !failure_.empty(); }
  const std::string& failure() const { return failure_; }
  std::uint64_t Position() const { return origin_ + begin_; }
  std::uint64_t Size() const { return stream_->Size(); }

  // The next byte without taking it; EOF at the end or once a read failed.
  int Peek() { return Fill() ? static_cast<unsigned char>(buffer_[begin_]) : EOF; }
  // Takes the byte Peek returned.
  void Take() { ++begin_; }

  // Adds up to `count` bytes to `b`; fewer at the end. What is buffered goes
  // first; a large read with the buffer empty goes from the reader straight
  // into the Lua buffer, one reader call at the caller's size.
  void ReadBytes(std::uint64_t count, luaL_Buffer& b) {
    while (count > 0) {
      if (begin_ == end_ && count >= kBufferSize) {
        const std::size_t got = ReadDirect(count, b);
        if (got == 0) return;
        count -= got;
        continue;
      }
      if (!Fill()) return;
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(count, end_ - begin_));
      luaL_addlstring(&b, buffer_.data() + begin_, n);
      begin_ += n;
      count -= n;
    }
  }

  // Appends the next line to `out`, with its end of line when `keep_end`.
  // False at the end of the file, where there is no line.
  bool ReadLine(bool keep_end, std::string& out) {
    bool any = false;
    while (Fill()) {
      any = true;
      const char* start = buffer_.data() + begin_;
      const auto* end_of_line = static_cast<const char*>(std::memchr(start, '\n', end_ - begin_));
      const std::size_t n = end_of_line != nullptr ? static_cast<std::size_t>(end_of_line - start) + 1 : end_ - begin_;
      out.append(start, end_of_line != nullptr && !keep_end ? n - 1 : n);
      begin_ += n;
      if (end_of_line != nullptr) return true;
    }
    return any;
  }

  void SeekTo(std::uint64_t position) {
    if (position >= origin_ && position - origin_ <= end_) {
      begin_ = static_cast<std::size_t>(position - origin_);
      return;
    }
    origin_ = position;
    begin_ = end_ = 0;
    seek_pending_ = true;
  }

 private:
  void Fail(const std::string& reason) { failure_ = "failed to read asset '" + name_ + "': " + reason; }

  // Brings the reader to origin_ + end_ after a seek.
  bool Sync() {
    if (!seek_pending_) return true;
    ReadError reason;
    if (!stream_->Seek(origin_, reason)) {
      Fail(reason.text);
      return false;
    }
    seek_pending_ = false;
    return true;
  }

  // Makes sure some bytes are buffered; false at the end or on failure.
  bool Fill() {
    if (begin_ < end_) return true;
    if (failed() || !Sync()) return false;
    if (buffer_.empty()) buffer_.resize(kBufferSize);
    origin_ += end_;
    begin_ = end_ = 0;
    ReadError reason;
    std::size_t got = 0;
    if (!stream_->Read(buffer_.data(), buffer_.size(), got, reason)) {
      Fail(reason.text);
      return false;
    }
    end_ = got;
    return got > 0;
  }

  // A large read with the buffer empty goes straight into `b`; how many
  // bytes it added, 0 at the end or on failure.
  std::size_t ReadDirect(std::uint64_t count, luaL_Buffer& b) {
    if (failed() || !Sync()) return 0;
    const std::uint64_t position = origin_ + end_;
    // A read past what a read usually asks for is held to what is left (or
    // one buffer's worth when the size says nothing is); below it the size,
    // a status query for a folder's file, is not asked at all.
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(count, kDirectLimit));
    if (count > kDirectLimit) {
      const std::uint64_t size = Size();
      const std::uint64_t left = size > position ? size - position : 0;
      want = static_cast<std::size_t>(std::min(count, std::max<std::uint64_t>(left, kBufferSize)));
    }
    char* into = luaL_prepbuffsize(&b, want);
    ReadError reason;
    std::size_t got = 0;
    if (!stream_->Read(into, want, got, reason)) {
      Fail(reason.text);
      return 0;
    }
    luaL_addsize(&b, got);
    origin_ = position + got;
    begin_ = end_ = 0;
    return got;
  }

  std::unique_ptr<Reader> stream_;
  std::string name_;
  std::string failure_;  // the message once a read failed
  std::vector<char> buffer_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  std::uint64_t origin_ = 0;
  bool seek_pending_ = false;
};

// The userdata: the open file, or null once closed.
struct FileBox {
  OpenFile* file;
};

FileBox* CheckBox(lua_State* state, int index) { return static_cast<FileBox*>(luaL_checkudata(state, index, kFileType)); }

OpenFile& CheckOpen(lua_State* state, int index) {
  FileBox* box = CheckBox(state, index);
  if (box->file == nullptr) luaL_error(state, "attempt to use a closed file");
  return *box->file;
}

void Release(FileBox* box) {
  delete box->file;
  box->file = nullptr;
}

// Reads a numeral as Lua's io library does: at most kMaxNumeral characters
// of what can start a number, then converts it; nil when it is not one. The
// characters read are consumed either way.
class NumeralReader {
 public:
  explicit NumeralReader(OpenFile& file) : file_(file) {}

  bool Read(lua_State* state) {
    while (file_.Peek() != EOF && std::isspace(file_.Peek())) file_.Take();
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
  bool TakeInto() {
    if (length_ >= kMaxNumeral) {
      overflow_ = true;
      return false;
    }
    text_[length_++] = static_cast<char>(file_.Peek());
    file_.Take();
    return true;
  }
  // Takes the next character when it is one of the two in `set`.
  bool Accept(const char set[2]) {
    const int c = file_.Peek();
    return c != EOF && (c == set[0] || c == set[1]) && TakeInto();
  }
  int Digits(bool hex) {
    int count = 0;
    for (int c = file_.Peek(); c != EOF && (hex ? std::isxdigit(c) : std::isdigit(c)) && TakeInto(); c = file_.Peek()) {
      ++count;
    }
    return count;
  }

  OpenFile& file_;
  char text_[kMaxNumeral + 1];
  std::size_t length_ = 0;
  bool overflow_ = false;
};

// Pushes what the format at `format_index` reads; false (with nil pushed)
// when it reads nothing.
bool ReadFormat(lua_State* state, OpenFile& file, int format_index) {
  luaL_Buffer b;
  if (lua_type(state, format_index) == LUA_TNUMBER) {
    // A negative count asks for everything (io tries to allocate that much).
    const auto count = static_cast<lua_Unsigned>(luaL_checkinteger(state, format_index));
    if (count == 0) {
      const bool more = file.Peek() != EOF;
      if (more) lua_pushliteral(state, "");
      else luaL_pushfail(state);
      return more;
    }
    luaL_buffinit(state, &b);
    file.ReadBytes(count, b);
    luaL_pushresult(&b);
    if (lua_rawlen(state, -1) == 0) {
      lua_pop(state, 1);  // the empty string
      luaL_pushfail(state);
      return false;
    }
    return true;
  }
  const char* format = luaL_checkstring(state, format_index);
  if (*format == '*') ++format;  // Lua 5.3 spelling
  switch (*format) {
    case 'n':
      return NumeralReader(file).Read(state);
    case 'l':
    case 'L': {
      std::string out;
      if (!file.ReadLine(*format == 'L', out)) {
        luaL_pushfail(state);
        return false;
      }
      lua_pushlstring(state, out.data(), out.size());
      return true;
    }
    case 'a':
      luaL_buffinit(state, &b);
      file.ReadBytes(static_cast<std::uint64_t>(-1), b);
      luaL_pushresult(&b);
      return true;
    default:
      return luaL_argerror(state, format_index, "invalid format");
  }
}

// Reads the formats at `first`..`first + count - 1` ("l" when none) from the
// file at `file_index`: the values read up to the first nil, or nil and the
// message when the bytes cannot be read.
int ReadFormats(lua_State* state, int file_index, int first, int count) {
  OpenFile& file = CheckOpen(state, file_index);
  return Guarded(state, kErrorPrefix, [&] {
    if (file.failed()) return PushFailure(state, file.failure());
    if (count == 0) {
      lua_pushliteral(state, "l");
      first = lua_gettop(state);
      count = 1;
    }
    luaL_checkstack(state, count + LUA_MINSTACK, "too many arguments");
    const int top = lua_gettop(state);
    int pushed = 0;
    for (int i = 0; i < count; ++i) {
      ++pushed;
      const bool read = ReadFormat(state, file, first + i);
      if (file.failed()) {
        lua_settop(state, top);
        return PushFailure(state, file.failure());
      }
      if (!read) break;
    }
    return pushed;
  });
}

int FileRead(lua_State* state) { return ReadFormats(state, 1, 2, lua_gettop(state) - 1); }

int FileSeek(lua_State* state) {
  static const char* const kWhence[] = {"set", "cur", "end", nullptr};
  OpenFile& file = CheckOpen(state, 1);
  const int whence = luaL_checkoption(state, 2, "cur", kWhence);
  const lua_Integer offset = luaL_optinteger(state, 3, 0);
  const auto base = static_cast<lua_Integer>(whence == 0 ? 0 : whence == 1 ? file.Position() : file.Size());
  if (offset < -base || (offset > 0 && base > LUA_MAXINTEGER - offset)) {
    luaL_pushfail(state);
    lua_pushstring(state, std::strerror(EINVAL));
    lua_pushinteger(state, EINVAL);
    return 3;
  }
  file.SeekTo(static_cast<std::uint64_t>(base + offset));
  lua_pushinteger(state, base + offset);
  return 1;
}

// As io's write on a file opened for reading: nothing written is fine, any
// byte to write fails with the system's "bad file descriptor".
int FileWrite(lua_State* state) {
  CheckOpen(state, 1);
  bool written = true;
  for (int arg = 2; arg <= lua_gettop(state); ++arg) {
    if (lua_type(state, arg) == LUA_TNUMBER) {
      written = false;
    } else {
      std::size_t size = 0;
      luaL_checklstring(state, arg, &size);
      if (size > 0) written = false;
    }
  }
  if (written) {
    lua_settop(state, 1);  // the file
    return 1;
  }
  luaL_pushfail(state);
  lua_pushstring(state, std::strerror(EBADF));
  lua_pushinteger(state, EBADF);
  return 3;
}

int FileFlush(lua_State* state) {
  CheckOpen(state, 1);
  lua_pushboolean(state, 1);
  return 1;
}

int FileSetvbuf(lua_State* state) {
  static const char* const kModes[] = {"no", "full", "line", nullptr};
  CheckOpen(state, 1);
  luaL_checkoption(state, 2, nullptr, kModes);
  luaL_optinteger(state, 3, LUAL_BUFFERSIZE);
  lua_pushboolean(state, 1);
  return 1;
}

int FileClose(lua_State* state) {
  CheckOpen(state, 1);
  Release(CheckBox(state, 1));
  lua_pushboolean(state, 1);
  return 1;
}

// __gc and __close: a file not yet closed is closed.
int FileRelease(lua_State* state) {
  Release(CheckBox(state, 1));
  return 0;
}

int FileToString(lua_State* state) {
  FileBox* box = CheckBox(state, 1);
  if (box->file == nullptr) {
    lua_pushliteral(state, "asset file (closed)");
  } else {
    lua_pushfstring(state, "asset file (%p)", static_cast<void*>(box));
  }
  return 1;
}

// The iterator of lines(): upvalues are the file, whether to close it at the
// end, the number of formats and the formats. A read failure is raised.
int LinesStep(lua_State* state) {
  FileBox* box = CheckBox(state, lua_upvalueindex(1));
  if (box->file == nullptr) return luaL_error(state, "file is already closed");
  const int count = static_cast<int>(lua_tointeger(state, lua_upvalueindex(3)));
  // The file first and the formats from 2, as io's iterator has them, so a
  // bad format is reported as the same argument.
  lua_settop(state, 0);
  lua_pushvalue(state, lua_upvalueindex(1));
  luaL_checkstack(state, count, "too many arguments");
  for (int i = 1; i <= count; ++i) lua_pushvalue(state, lua_upvalueindex(3 + i));
  const int pushed = ReadFormats(state, 1, 2, count);
  if (!lua_isnil(state, -pushed)) return pushed;
  if (pushed > 1) return luaL_error(state, "%s", lua_tostring(state, -pushed + 1));
  if (lua_toboolean(state, lua_upvalueindex(2))) Release(box);
  return 0;
}

int FileLines(lua_State* state) {
  PushAssetFileLines(state, 1, 2, false);
  return 1;
}

const luaL_Reg kFileMethods[] = {
    {"read", FileRead},   {"lines", FileLines}, {"seek", FileSeek},       {"write", FileWrite},
    {"flush", FileFlush}, {"close", FileClose}, {"setvbuf", FileSetvbuf}, {nullptr, nullptr},
};

const luaL_Reg kFileMetamethods[] = {
    {"__gc", FileRelease},
    {"__close", FileRelease},
    {"__tostring", FileToString},
    {"__index", nullptr},  // filled below
    {nullptr, nullptr},
};

void PushFileMetatable(lua_State* state) {
  if (luaL_newmetatable(state, kFileType)) {  // metatable
    luaL_setfuncs(state, kFileMetamethods, 0);
    luaL_newlib(state, kFileMethods);  // metatable, methods
    lua_setfield(state, -2, "__index");
  }
}

}  // namespace

void PushAssetFile(lua_State* state, std::unique_ptr<Reader> reader, std::string name) {
  auto* box = static_cast<FileBox*>(lua_newuserdatauv(state, sizeof(FileBox), 0));
  box->file = nullptr;
  PushFileMetatable(state);
  lua_setmetatable(state, -2);  // file
  box->file = new OpenFile(std::move(reader), std::move(name));
}

void PushAssetFileLines(lua_State* state, int file_index, int first, bool close_at_end) {
  CheckOpen(state, file_index);
  const int count = lua_gettop(state) - first + 1;
  luaL_argcheck(state, count <= kMaxLineFormats, kMaxLineFormats + first, "too many arguments");
  lua_pushvalue(state, file_index);
  lua_pushboolean(state, close_at_end);
  lua_pushinteger(state, count);
  lua_rotate(state, first, 3);  // file, close, count, formats...
  lua_pushcclosure(state, LinesStep, 3 + count);
}

int ReturnAssetFileLines(lua_State* state) {
  lua_replace(state, 1);  // the file in place of the name
  PushAssetFileLines(state, 1, 2, true);
  // As io.lines: the iterator, two nils, and the file to close with the loop.
  lua_pushnil(state);
  lua_pushnil(state);
  lua_pushvalue(state, 1);
  return 4;
}

}  // namespace zr::launcher_app
