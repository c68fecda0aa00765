// zr.assets file objects against Lua's own io: the same reads, seeks, lines
// and misuse, run on a real file and on the same bytes as an asset of every
// kind of source, must log the same results.
#include "launcher/asset_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <lua.hpp>
#include <string>
#include <vector>

#include "assets/registry.h"
#include "assets/registry_test_helper.h"
#include "foundation/platform.h"
#include "foundation/platform_test_hooks.h"
#include "launcher/assets_module.h"
#include "launcher/lua_host.h"
#include "tests/support/legacy_writer.h"
#include "tests/support/memory_reader.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip_writer.h"

namespace zr::launcher_app {
namespace {

using zr::testing::LegacyArchiveSpec;
using zr::testing::TempDir;

// Lines around the 32 KiB read buffer's edges, a line longer than it,
// numerals of every shape, and no end of line at the end.
std::string Content() {
  std::string text = "alpha\nbeta\r\n  42 -7.5e1 0x1F .5 1e\nnot a number\n\n";
  for (int i = 0; i < 3000; ++i) text += "line " + std::to_string(i) + " " + std::to_string(i * 37 % 1000) + "\n";
  text += std::string(40000, 'x') + "\n";
  text += "0x10p1 -0 3.25 0XA.8P0 9999999999999999999999 12abc " + std::string(210, '7') + " 5\nlast";
  return text;
}

// The ZIP of one stored entry rewritten as method 14: the 4-byte ZIP LZMA
// header (version, properties size) before the LZMA SDK's stream.
std::string LzmaZipBytes(const std::string& name, const std::string& data) {
  std::string bytes = testing::MakeZipBytes({{name, data, false}});
  const testing::ZipLayout layout = testing::ReadZipLayout(bytes);
  const std::uint64_t local = layout.local_header_offsets.at(0);
  const std::uint64_t central = layout.central_header_offsets.at(0);
  const std::uint64_t payload = local + 30 + testing::GetU16(bytes, local + 26) + testing::GetU16(bytes, local + 28);
  const std::string lzma = std::string("\x09\x14\x05\x00", 4) + testing::LzmaPayload(data);
  bytes.replace(payload, data.size(), lzma);
  // The payload shrinks or grows; whatever follows it moves by as much.
  auto moved = [&](std::uint64_t offset) { return offset + lzma.size() - data.size(); };
  for (const auto& [header, fields] : {std::pair{local, 0}, std::pair{moved(central), 2}}) {
    testing::PutU16(bytes, header + fields + 6, 2);  // the stream ends with its marker
    testing::PutU16(bytes, header + fields + 8, 14);
    testing::PutU32(bytes, header + fields + 18, static_cast<std::uint32_t>(lzma.size()));
  }
  const std::uint64_t end = moved(layout.end_record_offset);
  testing::PutU32(bytes, end + 16, static_cast<std::uint32_t>(moved(testing::GetU32(bytes, end + 16))));
  return bytes;
}

std::string LegacyBytes(const std::string& name, const std::string& data, std::uint8_t method) {
  LegacyArchiveSpec spec;
  spec.entries.push_back({name, method, data});
  return testing::MakeLegacyBytes(spec);
}

// A kind of source: writes `data` as the asset "t.txt" under `dir` and
// returns the path to mount.
struct SourceKind {
  const char* label;
  std::function<std::string(const TempDir& dir, const std::string& data)> write;
};

std::vector<SourceKind> SourceKinds() {
  auto archive = [](const char* file, std::function<std::string(const std::string&)> make) {
    return [file, make](const TempDir& dir, const std::string& data) { return dir.WriteFile(file, make(data)); };
  };
  return {
      {"folder", [](const TempDir& dir, const std::string& data) {
         dir.WriteFile("data/t.txt", data);
         return dir.Join("data");
       }},
      {"ZIP stored", archive("s.zip", [](const std::string& d) { return testing::MakeZipBytes({{"t.txt", d, false}}); })},
      {"ZIP deflate", archive("d.zip", [](const std::string& d) { return testing::MakeZipBytes({{"t.txt", d, true}}); })},
      {"ZIP LZMA", archive("l.zip", [](const std::string& d) { return LzmaZipBytes("t.txt", d); })},
      {"Legacy stored", archive("s.gsa", [](const std::string& d) { return LegacyBytes("t.txt", d, 0); })},
      {"Legacy zlib", archive("z.gsa", [](const std::string& d) { return LegacyBytes("t.txt", d, 1); })},
      {"Legacy LZMA", archive("l.gsa", [](const std::string& d) { return LegacyBytes("t.txt", d, 2); })},
  };
}

bool Mount(const std::string& path) {
  return path.ends_with("data") ? MountAssetsFolder(path.c_str()) : MountArchive(path.c_str());
}

void Unmount(const std::string& path) {
  if (path.ends_with("data")) {
    UnmountAssetsFolder(path.c_str());
  } else {
    UnmountArchive(path.c_str());
  }
}

// Runs `scenario` (a Lua function body over `f` and `log`) on the file that
// `open` gives and returns the log: one line per log call, long strings as
// their length, ends and a checksum.
constexpr const char* kHarness = R"lua(
local open, scenario = ...
local f = assert(open())
local out = {}
local function show(v)
  if rawequal(v, f) then return "<file>" end
  if type(v) == "string" and #v > 64 then
    local sum = 0
    for i = 1, #v, 7 do sum = (sum * 31 + v:byte(i)) % 1000000007 end
    return string.format("#%d %q..%q sum %d", #v, v:sub(1, 16), v:sub(-16), sum)
  end
  if type(v) == "string" or type(v) == "number" then return string.format("%q", v) end
  return tostring(v)
end
local function log(...)
  local t = table.pack(...)
  for i = 1, t.n do t[i] = show(t[i]) end
  out[#out + 1] = table.concat(t, " | ")
end
assert(load("local f, log = ... " .. scenario))(f, log)
return table.concat(out, "\n")
)lua";

class LuaWithAssets {
 public:
  LuaWithAssets() : state_(luaL_newstate()) {
    OpenStandardLibraries(state_);
    PreloadAssetsModule(state_);
  }
  ~LuaWithAssets() { lua_close(state_); }
  LuaWithAssets(const LuaWithAssets&) = delete;
  LuaWithAssets& operator=(const LuaWithAssets&) = delete;

  // The harness's log for `scenario` on the file `opener` (a Lua expression
  // of a function) opens, or "ERROR: " and the message.
  std::string Log(const std::string& opener, const std::string& scenario) {
    std::string result;
    const std::string open_code = "return " + opener;
    if (luaL_loadstring(state_, kHarness) != LUA_OK || luaL_dostring(state_, open_code.c_str()) != LUA_OK) {
      result = std::string("ERROR: ") + lua_tostring(state_, -1);
    } else {
      lua_pushlstring(state_, scenario.data(), scenario.size());
      if (lua_pcall(state_, 2, 1, 0) != LUA_OK) {
        result = std::string("ERROR: ") + lua_tostring(state_, -1);
      } else {
        result = lua_tostring(state_, -1);
      }
    }
    lua_settop(state_, 0);
    return result;
  }

 private:
  lua_State* state_;
};

struct Scenario {
  const char* label;
  const char* code;
};

const Scenario kScenarios[] = {
    {"formats one at a time", R"(
      log(f:read("l")) log(f:read("L")) log(f:read("n")) log(f:read("n")) log(f:read("n")) log(f:read("n"))
      log(f:read("n")) log(f:read(5)) log(f:read(0)) log(f:read()) log(f:read("*l")) log(f:read("L"))
      log(f:read(0)) log(f:read(1)))"},
    {"several formats at once", R"(
      log(f:read("l", "L", 3, 0, "n", "n", "n", "n", "n", "l"))
      log(f:read("a", 0, "l", 1, "n"))
      log(f:read("a"))
      log(f:read("l", "a")))"},
    {"numerals", R"(
      f:seek("end", -300)
      log(f:read("l"))
      for i = 1, 9 do log(f:read("n"), f:seek()) end
      log(f:read("l", "l", "n")))"},
    {"counts across the buffer", R"(
      log(f:read(40000)) log(f:read(32767)) log(f:read(2)) log(f:read(100000)) log(f:read(70000)) log(f:read(1))
      f:seek("set", 3) log(f:read(65536), f:read(2)))"},
    {"seeks both ways", R"(
      log(f:seek("set", 10), f:read(5), f:seek(), f:seek("cur", -3), f:read("l"))
      log(f:seek("set", 60000), f:read(20), f:seek("set", 5), f:read(10))
      log(f:seek("set", 32760), f:read(20), f:seek("cur", -4000), f:read(3))
      log(f:seek("cur", -1), f:read(1), f:seek("cur", 0))
      log(f:seek("end"), f:read(1), f:read(0), f:read("a"))
      log(f:seek("end", -10), f:read("a"), f:seek("end", 100), f:read(1), f:seek())
      log(f:seek("set", -1)) log(f:seek("cur", -1000000)) log(f:seek())
      log(f:seek("set"), f:read("a")) log(f:seek("set", 1), f:read("a")))"},
    {"lines", R"(
      local n = 0
      for line in f:lines() do n = n + 1; if n % 500 == 1 or #line > 100 then log(n, line) end end
      log(n, f:read("a"))
      f:seek("set")
      for a, b in f:lines("L", 2) do if a:find("^line 29") then log(a, b) end end
      f:seek("set")
      local k = 0
      for a, b, c in f:lines(1, "n", "l") do k = k + 1; if k > 40 then break end; log(a, b, c) end
      f:seek("set")
      log(pcall(f:lines("x"))))"},
    {"closed file", R"(
      local it = f:lines()
      log(it())
      log(f:close())
      for _, name in ipairs({"read", "seek", "lines", "close", "write", "flush", "setvbuf"}) do
        log(name, pcall(f[name], f))
      end
      log(pcall(it)))"},
    {"writing and buffering", R"(
      log(f:write("x")) log(f:write()) log(f:write("")) log(pcall(f.write, f, {}))
      log(f:flush()) log(f:setvbuf("no")) log(f:setvbuf("full", 1024)) log(f:setvbuf("line"))
      log(pcall(f.setvbuf, f, "bad")) log(f:read("l")))"},
    {"bad arguments", R"(
      log(pcall(f.read, f, "x")) log(pcall(f.read, f, {})) log(pcall(f.read, f, 1.5))
      log(pcall(f.seek, f, "bad")) log(pcall(f.seek, f, "set", "z")) log(f:read("l")))"},
    {"to-be-closed", R"(
      do local g <close> = f end
      log(pcall(f.read, f)))"},
};

TEST(AssetFileTest, ReadsAsLuasIoReadsTheSameBytesFromEverySource) {
  const std::string data = Content();
  TempDir dir;
  const std::string disk = dir.WriteFile("disk.txt", data);
  LuaWithAssets lua;
  std::vector<std::string> reference;
  for (const Scenario& scenario : kScenarios) {
    reference.push_back(lua.Log("function() return io.open('" + disk + "', 'rb') end", scenario.code));
    ASSERT_EQ(reference.back().find("ERROR"), std::string::npos) << scenario.label << ": " << reference.back();
  }
  for (const SourceKind& kind : SourceKinds()) {
    const std::string path = kind.write(dir, data);
    ASSERT_TRUE(Mount(path)) << kind.label;
    for (std::size_t i = 0; i < std::size(kScenarios); ++i) {
      EXPECT_EQ(lua.Log("function() return require('zr.assets').open('t.txt') end", kScenarios[i].code),
                reference[i])
          << kind.label << ", " << kScenarios[i].label;
    }
    Unmount(path);
  }
}

// Damage that only the end of a stream shows: the bytes decode, but their
// checksum no longer matches.
std::string FlipZipCrc(std::string bytes) {
  const testing::ZipLayout layout = testing::ReadZipLayout(bytes);
  for (const std::uint64_t field : {layout.local_header_offsets.at(0) + 14, layout.central_header_offsets.at(0) + 16}) {
    testing::PutU32(bytes, field, testing::GetU32(bytes, field) ^ 1);
  }
  return bytes;
}

std::string FlipStoredZipByte(std::string bytes, std::size_t from_end) {
  const std::uint64_t local = testing::ReadZipLayout(bytes).local_header_offsets.at(0);
  const std::uint64_t payload = local + 30 + testing::GetU16(bytes, local + 26) + testing::GetU16(bytes, local + 28);
  const std::uint64_t at = payload + testing::GetU32(bytes, local + 22) - from_end;
  bytes[at] = static_cast<char>(bytes[at] ^ 0x5A);
  return bytes;
}

std::string FlipLegacyAdler(const std::string& data) {
  LegacyArchiveSpec spec;
  spec.entries.push_back({"t.txt", 1, data});
  testing::LegacyLayout layout;
  std::string bytes = testing::MakeLegacyBytes(spec, &layout);
  const std::uint64_t at = layout.entries.at(0).payload_end - 1;
  bytes[at] = static_cast<char>(bytes[at] ^ 1);
  return bytes;
}

// Bytes come out until the read that reaches the end; that read and every
// later one, also after a seek back, fail with the whole read's message.
TEST(AssetFileTest, DamageFoundAtTheEndFailsThatReadAndEveryLaterOne) {
  struct Damaged {
    const char* label;
    const char* file;
    std::function<std::string(const std::string&)> make;
    const char* reason;
  };
  const std::vector<Damaged> kinds = {
      {"ZIP stored", "s.zip", [](const std::string& d) { return FlipStoredZipByte(testing::MakeZipBytes({{"t.txt", d, false}}), 3); },
       "CRC-32 check failed"},
      {"ZIP deflate", "d.zip", [](const std::string& d) { return FlipZipCrc(testing::MakeZipBytes({{"t.txt", d, true}})); },
       "CRC-32 check failed"},
      {"ZIP LZMA", "l.zip", [](const std::string& d) { return FlipZipCrc(LzmaZipBytes("t.txt", d)); },
       "CRC-32 check failed"},
      {"Legacy zlib", "z.gsa", FlipLegacyAdler, "zlib decompression failed"},
  };
  const char* scenario = R"(
    local whole = select(2, require("zr.assets").read("t.txt"))
    log(whole)
    log(#f:read(10))
    local rest = table.pack(f:read("a"))
    log(rest.n, rest[1], rest[2] == whole)
    local again = table.pack(f:read(1))
    log(again[1], again[2] == whole)
    log(f:seek("set", 0), select(2, f:read(1)) == whole)
    log(pcall(f:lines()) == false, select(2, pcall(f:lines())) == whole))";
  const std::string data = Content();
  TempDir dir;
  LuaWithAssets lua;
  for (const Damaged& kind : kinds) {
    const std::string path = dir.WriteFile(kind.file, kind.make(data));
    ASSERT_TRUE(MountArchive(path.c_str())) << kind.label;
    const std::string message = "\"failed to read asset 't.txt': " + std::string(kind.reason) + "\"";
    EXPECT_EQ(lua.Log("function() return require('zr.assets').open('t.txt') end", scenario),
              message + "\n10\n2 | nil | true\nnil | true\n0 | true\ntrue | true")
        << kind.label;
    UnmountArchive(path.c_str());
  }
}

// A streamed open takes the asset-system lock once, to find the entry; the
// reads and the close that follow take it no more.
TEST(AssetFileTest, AStreamedOpenTakesTheLockOnce) {
  TempDir dir;
  const std::string path = dir.WriteFile("one.zip", testing::MakeZipBytes({{"t.txt", Content(), true}}));
  ASSERT_TRUE(MountArchive(path.c_str()));
  LuaWithAssets lua;
  const std::uint64_t before = RegistryTestHelper::LockCount();
  EXPECT_EQ(lua.Log("function() return require('zr.assets').open('t.txt') end",
                    "log(#f:read(10)) log(#f:read('a') > 0) f:seek('set', 0) log(#f:read(3)) f:close()"),
            "10\ntrue\n3");
  EXPECT_EQ(RegistryTestHelper::LockCount() - before, 1u);
  UnmountArchive(path.c_str());
}

// An archive that the system stops reading while it is mounted: the reason
// reaches the application in the value, in the container's words with the
// system's cause, for a whole read and a stream alike, and nothing is
// printed on the way.
TEST(AssetFileTest, AnArchiveThatCannotBeReadSaysWhyInTheValue) {
  const std::string data = Content();
  struct Kind {
    const char* file;
    std::string bytes;
    const char* words;
  };
  testing::LegacyArchiveSpec spec;
  spec.entries.push_back({"t.txt", 1, data});
  const Kind kinds[] = {
      {"r.zip", testing::MakeZipBytes({{"t.txt", data, true}}), "file read failed"},
      {"r.gsa", testing::MakeLegacyBytes(spec), "failed to read entry payload"},
  };
  TempDir dir;
  LuaWithAssets lua;
  for (const Kind& kind : kinds) {
    const std::string path = dir.WriteFile(kind.file, kind.bytes);
    ASSERT_TRUE(MountArchive(path.c_str())) << kind.file;
    const std::string message =
        "failed to read asset 't.txt': " + std::string(kind.words) + ": " + platform::ErrorText(EIO);
    const std::string scenario = "local want = [[" + message + "]]\n"
                                 "log(select(2, require('zr.assets').read('t.txt')) == want)\n"
                                 "local got, why = f:read(10)\n"
                                 "log(got, why == want)";
    ::testing::internal::CaptureStdout();
    // The open's own read of a ZIP local header (30 bytes) still works.
    platform::SetReadFault([](std::int64_t, std::size_t count) { return count == 30 ? 0 : EIO; });
    const std::string log = lua.Log("function() return require('zr.assets').open('t.txt') end", scenario);
    platform::SetReadFault(nullptr);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "") << kind.file;
    EXPECT_EQ(log, "true\nnil | true") << kind.file << ": " << message;
    UnmountArchive(path.c_str());
  }
}

// Where C runtimes disagree (Windows' moves a file whose seek failed and
// takes a number written to a file opened for reading), the file object does
// what POSIX and the Linux io say.
TEST(AssetFileTest, AFailedSeekStaysAndNothingIsWritten) {
  lua_State* state = luaL_newstate();
  luaL_openlibs(state);
  PushAssetFile(state, std::make_unique<testing::MemoryReader>(std::string(50000, 'z') + "end"), "t.txt");
  lua_setglobal(state, "f");
  const char* code = R"(
    f:seek("set", 40000)
    local out = {f:read(1)}
    for _, r in ipairs({table.pack(f:seek("cur", -45000)), table.pack(f:write(5)), table.pack(f:write("x"))}) do
      out[#out + 1] = table.concat({tostring(r[1]), tostring(r[2]), tostring(r[3])}, "|")
    end
    out[#out + 1] = f:seek()
    out[#out + 1] = f:read("a")
    return table.concat(out, "\n"))";
  ASSERT_EQ(luaL_dostring(state, code), LUA_OK) << lua_tostring(state, -1);
  // Each text copied at once: strerror may hand out one shared buffer.
  const std::string invalid = "nil|" + std::string(std::strerror(EINVAL)) + "|" + std::to_string(EINVAL) + "\n";
  const std::string bad_descriptor = "nil|" + std::string(std::strerror(EBADF)) + "|" + std::to_string(EBADF) + "\n";
  EXPECT_EQ(lua_tostring(state, -1),
            "z\n" + invalid + bad_descriptor + bad_descriptor + "40001\n" + std::string(9999, 'z') + "end");
  lua_close(state);
}

// A read large enough to bypass the buffer, then seeks from where it left
// the file: the position is the one after the bytes it handed out.
TEST(AssetFileTest, APositionAfterALargeReadIsWhereItEnded) {
  std::string bytes(100000, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>('a' + i % 26);
  lua_State* state = luaL_newstate();
  luaL_openlibs(state);
  PushAssetFile(state, std::make_unique<testing::MemoryReader>(bytes), "t.txt");
  lua_setglobal(state, "f");
  const char* code = R"(
    local big = f:read(65536)
    local here = f:seek()
    local next3 = f:read(3)
    local back = f:seek("cur", -1)
    return table.concat({#big, here, next3, back, f:read(2), f:seek("set", 65534), f:read(4)}, " "))";
  ASSERT_EQ(luaL_dostring(state, code), LUA_OK) << lua_tostring(state, -1);
  const auto at = [&](std::size_t from, std::size_t count) { return bytes.substr(from, count); };
  EXPECT_EQ(lua_tostring(state, -1), "65536 65536 " + at(65536, 3) + " 65538 " + at(65538, 2) + " 65534 " +
                                         at(65534, 4));
  lua_close(state);
}

// A reader that fails after handing out `good` bytes.
class FailingStream final : public Reader {
 public:
  explicit FailingStream(std::size_t good) : good_(good) {}
  bool Read(void* destination, std::size_t count, std::size_t& got, ReadError& reason) override {
    got = 0;
    if (position_ >= good_) {
      ++failed_reads_;
      reason = ReadError{"CRC-32 check failed", 0};
      return false;
    }
    got = std::min(count, good_ - static_cast<std::size_t>(position_));
    std::fill_n(static_cast<char*>(destination), got, 'a');
    position_ += got;
    return true;
  }
  bool Seek(std::uint64_t position, ReadError&) override {
    position_ = position;
    return true;
  }
  std::uint64_t Size() const override { return good_ + 10; }
  std::uint64_t Position() const override { return position_; }
  int failed_reads_ = 0;

 private:
  std::size_t good_;
  std::uint64_t position_ = 0;
};

// The read that meets the failure, and every later one, give nil and the
// message; lines() raises it; a seek still answers.
TEST(AssetFileTest, AFailedReadIsFinal) {
  lua_State* state = luaL_newstate();
  luaL_openlibs(state);
  auto* stream = new FailingStream(5);
  PushAssetFile(state, std::unique_ptr<Reader>(stream), "bad.txt");
  lua_setglobal(state, "f");
  const std::string failure = "failed to read asset 'bad.txt': CRC-32 check failed";
  const char* code = R"(
    local out = {}
    local function log(...) local t = table.pack(...) for i = 1, t.n do t[i] = tostring(t[i]) end
      out[#out + 1] = table.concat(t, "|") end
    log(f:read(3))
    log(f:read(1, "a"))
    log(f:read("l"))
    log(f:seek("set", 0))
    log(f:read(1))
    log(pcall(f:lines()))
    return table.concat(out, "\n"))";
  ASSERT_EQ(luaL_dostring(state, code), LUA_OK) << lua_tostring(state, -1);
  EXPECT_EQ(lua_tostring(state, -1), "aaa\nnil|" + failure + "\nnil|" + failure + "\n0\nnil|" + failure +
                                         "\nfalse|" + failure);
  EXPECT_EQ(stream->failed_reads_, 1);
  lua_close(state);
}

}  // namespace
}  // namespace zr::launcher_app
