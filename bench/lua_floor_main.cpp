// zr-bench-lua-floor: the floor of the Lua-level reads. A host with the same
// static Lua as the launcher runs $ZR_BENCH_SCRIPT (bench/app/rows.lua) with a
// global table `zr_bench_floor` whose read(name) does the least a reader of
// that source must: from data/ in the working directory (or, for the cause
// of a distance, from $ZR_BENCH_FLOOR_FOLDER by its full path), open, fstat,
// one read, close; from the ZIP $ZR_BENCH_FLOOR_ZIP (its directory and local
// headers parsed before the script starts), one pread of the payload,
// libdeflate and the CRC-32 check (the launcher's own, twice as fast as
// libdeflate's here); then the copy into a Lua string that every Lua reader
// pays. Buffers up to 8 MiB are kept for the next read; a larger one is fresh
// each time. open(name), chunk(f, n) and close(f) stream a folder's file or a
// stored entry (its CRC-32 checked at the end) with one pread per chunk
// straight into a Lua buffer.
#include <fcntl.h>
#include <lauxlib.h>
#include <libdeflate.h>
#include <lua.h>
#include <lualib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "archives/crc32.h"
#include "bench/peers.h"

namespace zr::bench {
namespace {

constexpr std::size_t kKeptBuffer = 8u << 20;

struct Entry {
  std::uint64_t offset = 0;  // of the payload
  std::uint64_t compressed_size = 0;
  std::uint64_t size = 0;
  std::uint32_t crc32 = 0;
  int method = 0;
};

struct NameHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
};

int g_zip = -1;
std::unordered_map<std::string, Entry, NameHash, std::equal_to<>> g_entries;
libdeflate_decompressor* g_decompressor = nullptr;

// A buffer of at least `size` bytes: the kept one up to kKeptBuffer, else a
// fresh one owned by `fresh`.
unsigned char* Buffer(std::size_t size, std::unique_ptr<unsigned char[]>& kept, std::size_t& kept_size,
                      std::unique_ptr<unsigned char[]>& fresh) {
  if (size > kKeptBuffer) {
    fresh.reset(new unsigned char[size]);
    return fresh.get();
  }
  if (kept_size < size || !kept) {
    kept.reset(new unsigned char[kKeptBuffer]);
    kept_size = kKeptBuffer;
  }
  return kept.get();
}

std::unique_ptr<unsigned char[]> g_in, g_out;
std::size_t g_in_size = 0, g_out_size = 0;

bool ReadFully(int fd, unsigned char* out, std::uint64_t size, std::int64_t offset) {
  std::uint64_t done = 0;
  while (done < size) {
    const ssize_t n = offset < 0 ? read(fd, out + done, size - done)
                                 : pread(fd, out + done, size - done, static_cast<off_t>(offset + done));
    if (n <= 0) return false;
    done += static_cast<std::uint64_t>(n);
  }
  return true;
}

int Fail(lua_State* L, const char* what) {
  lua_pushnil(L);
  lua_pushstring(L, what);
  return 2;
}

// Where folder reads start: "data/", or with $ZR_BENCH_FLOOR_FOLDER set, that
// folder's full path and a slash, as a reader that may not rely on its
// working directory opens files (the kernel then walks every component).
std::string g_folder = "data/";

int ReadFromFolder(lua_State* L, const char* name, std::size_t name_size) {
  char path[4096];
  if (g_folder.size() + name_size + 1 > sizeof path) return Fail(L, "name too long");
  std::memcpy(path, g_folder.data(), g_folder.size());
  std::memcpy(path + g_folder.size(), name, name_size + 1);
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail(L, std::strerror(errno));
  struct stat st;
  std::unique_ptr<unsigned char[]> fresh;
  unsigned char* out = nullptr;
  bool ok = fstat(fd, &st) == 0;
  if (ok) {
    out = Buffer(static_cast<std::size_t>(st.st_size), g_out, g_out_size, fresh);
    ok = ReadFully(fd, out, static_cast<std::uint64_t>(st.st_size), -1);
  }
  close(fd);
  if (!ok) return Fail(L, "read failed");
  lua_pushlstring(L, reinterpret_cast<const char*>(out), static_cast<std::size_t>(st.st_size));
  return 1;
}

int ReadFromZip(lua_State* L, const char* name, std::size_t name_size) {
  const auto found = g_entries.find(std::string_view(name, name_size));
  if (found == g_entries.end()) return Fail(L, "not found");
  const Entry& e = found->second;
  std::unique_ptr<unsigned char[]> fresh_in, fresh_out;
  unsigned char* out = Buffer(e.size, g_out, g_out_size, fresh_out);
  bool ok;
  if (e.method == 0) {
    ok = ReadFully(g_zip, out, e.size, static_cast<std::int64_t>(e.offset));
  } else {
    unsigned char* in = Buffer(e.compressed_size, g_in, g_in_size, fresh_in);
    ok = ReadFully(g_zip, in, e.compressed_size, static_cast<std::int64_t>(e.offset)) &&
         libdeflate_deflate_decompress(g_decompressor, in, e.compressed_size, out, e.size, nullptr) ==
             LIBDEFLATE_SUCCESS;
  }
  if (!ok) return Fail(L, "read failed");
  if (Crc32(0, out, e.size) != e.crc32) return Fail(L, "CRC-32 check failed");
  lua_pushlstring(L, reinterpret_cast<const char*>(out), e.size);
  return 1;
}

int FloorRead(lua_State* L) {
  std::size_t size = 0;
  const char* name = luaL_checklstring(L, 1, &size);
  return g_zip >= 0 ? ReadFromZip(L, name, size) : ReadFromFolder(L, name, size);
}

// An open stream: a folder's file, or a stored entry of the ZIP checked
// against its CRC-32 at its end.
struct Stream {
  int fd = -1;
  std::uint64_t start = 0;
  std::uint64_t size = 0;
  std::uint64_t at = 0;
  std::uint32_t crc = 0;
  std::uint32_t expected_crc = 0;
  bool checked = false;
};
Stream g_stream;  // the rows open one at a time

int FloorOpen(lua_State* L) {
  std::size_t size = 0;
  const char* name = luaL_checklstring(L, 1, &size);
  g_stream = Stream{};
  if (g_zip >= 0) {
    const auto found = g_entries.find(std::string_view(name, size));
    if (found == g_entries.end() || found->second.method != 0) return Fail(L, "no stored entry");
    g_stream = Stream{g_zip, found->second.offset, found->second.size, 0, 0, found->second.crc32, true};
  } else {
    const std::string path = std::string("data/") + name;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) return Fail(L, "cannot open");
    g_stream = Stream{fd, 0, static_cast<std::uint64_t>(st.st_size), 0, 0, 0, false};
  }
  lua_pushboolean(L, 1);
  return 1;
}

// Up to n bytes, one pread straight into a Lua buffer; nil at the end.
int FloorChunk(lua_State* L) {
  const auto n = static_cast<std::size_t>(luaL_checkinteger(L, 2));
  Stream& s = g_stream;
  const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(n, s.size - s.at));
  if (want == 0) {
    if (s.checked && s.crc != s.expected_crc) return luaL_error(L, "CRC-32 check failed");
    lua_pushnil(L);
    return 1;
  }
  luaL_Buffer b;
  char* into = luaL_buffinitsize(L, &b, want);
  const ssize_t got = pread(s.fd, into, want, static_cast<off_t>(s.start + s.at));
  if (got <= 0) return luaL_error(L, "read failed");
  if (s.checked) s.crc = Crc32(s.crc, into, static_cast<std::size_t>(got));
  s.at += static_cast<std::uint64_t>(got);
  luaL_pushresultsize(&b, static_cast<std::size_t>(got));
  return 1;
}

int FloorClose(lua_State*) {
  if (g_stream.fd >= 0 && g_stream.fd != g_zip) close(g_stream.fd);
  g_stream = Stream{};
  return 0;
}

// The directory, and where each payload starts, before the script runs.
bool OpenZip(const char* path) {
  MappedFile map;
  ZipDirectory directory;
  std::string error;
  if (!map.Open(path, error) || !ParseZipDirectory(map.data(), map.size(), directory, error)) {
    std::fprintf(stderr, "zr-bench-lua-floor: %s: %s\n", path, error.c_str());
    return false;
  }
  for (const auto& [name, record] : directory) {
    const std::uint8_t* header = map.data() + record.local_header_offset;
    const std::uint64_t start = record.local_header_offset + 30 + (header[26] | header[27] << 8) +
                                (header[28] | header[29] << 8);
    g_entries.emplace(name, Entry{start, record.compressed_size, record.size, record.crc32, record.method});
  }
  g_zip = open(path, O_RDONLY | O_CLOEXEC);
  g_decompressor = libdeflate_alloc_decompressor();
  return g_zip >= 0 && g_decompressor != nullptr;
}

}  // namespace
}  // namespace zr::bench

int main() {
  const char* script = std::getenv("ZR_BENCH_SCRIPT");
  const char* zip = std::getenv("ZR_BENCH_FLOOR_ZIP");
  if (script == nullptr) return 2;
  if (zip != nullptr && !zr::bench::OpenZip(zip)) return 1;
  if (const char* folder = std::getenv("ZR_BENCH_FLOOR_FOLDER")) zr::bench::g_folder = std::string(folder) + "/";
  lua_State* L = luaL_newstate();
  luaL_openlibs(L);
  lua_newtable(L);
  lua_pushcfunction(L, zr::bench::FloorRead);
  lua_setfield(L, -2, "read");
  lua_pushcfunction(L, zr::bench::FloorOpen);
  lua_setfield(L, -2, "open");
  lua_pushcfunction(L, zr::bench::FloorChunk);
  lua_setfield(L, -2, "chunk");
  lua_pushcfunction(L, zr::bench::FloorClose);
  lua_setfield(L, -2, "close");
  lua_setglobal(L, "zr_bench_floor");
  const int status = luaL_dofile(L, script);
  if (status != LUA_OK) std::fprintf(stderr, "zr-bench-lua-floor: %s\n", lua_tostring(L, -1));
  lua_close(L);
  return status == LUA_OK ? 0 : 1;
}
