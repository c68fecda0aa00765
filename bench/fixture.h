// Benchmark fixtures: the seeded Lua-like text, the names of the entry sets,
// where each fixture lives in the data folder, and the writers that make them.
// Everything is derived from fixed seeds, so two runs measure the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zr::bench {

// splitmix64: tiny, fast and identical on every standard library, unlike the
// distributions of <random>.
class Rng final {
 public:
  explicit Rng(std::uint64_t seed) : state_(seed) {}
  std::uint64_t Next();
  // Uniform enough for fixtures in [0, n); n > 0.
  std::uint64_t Below(std::uint64_t n) { return Next() % n; }

 private:
  std::uint64_t state_;
};

// About `bytes` bytes of plausible Lua source (cut at exactly `bytes`).
// Deflate shrinks it by roughly 3-4x, like real scripts.
std::string LuaLikeText(Rng& rng, std::size_t bytes);

// The entry sets are prefixes of one sequence: entry i is the same in the
// 1,000-, 10,000-, 100,000- and 1,000,000-entry sets. Look-ups use the three
// smaller ones; mounting and opening all four.
inline constexpr std::size_t kSetSizes[] = {1000, 10000, 100000, 1000000};
inline constexpr std::size_t kLookupSetSizes[] = {1000, 10000, 100000};
inline constexpr std::size_t kLargestSet = 1000000;
std::string EntryName(std::size_t index);   // "src/pkg017/mod_0012345.lua"
std::string AbsentName(std::size_t index);  // a name in the same folders that no set holds
std::string EntryText(std::size_t index);   // 80 to 1,600 bytes

// The large single entry of the read and memory figures.
inline constexpr std::size_t kBigEntrySize = 64u << 20;
inline constexpr const char* kBigEntryName = "big/blob.lua";
std::string BigEntryText();

// Where the generator puts each fixture, relative to the data folder.
std::string ZipSetPath(const std::string& data_dir, std::size_t count);
std::string LegacySetPath(const std::string& data_dir, std::size_t count);
std::string FolderSetPath(const std::string& data_dir);  // holds the 10,000-entry set as files
inline constexpr std::size_t kFolderSetSize = 10000;
enum class BigKind { kZipDeflate, kZipStored, kLegacyZlib, kLegacyStored, kLegacyLzma };
std::string BigPath(const std::string& data_dir, BigKind kind);
const char* BigKindName(BigKind kind);
bool BigKindFromName(const std::string& name, BigKind& kind);
std::string StartupPath(const std::string& data_dir, const std::string& source);  // "folder", "zip", "gsa"

// The data folder: $ZR_BENCH_DATA. False with a message when it is unset or
// was not made by zr-bench-gen.
bool LocateDataDir(std::string& dir, std::string& error);
// The file, inside the data folder, whose text names the fixtures' version.
const char* DataStampName();
inline constexpr const char* kDataVersion = "4";

// --- Writers -------------------------------------------------------------

struct ZipInput {
  std::string name;
  const std::string* data;  // must outlive the WriteZip call
  bool deflate = true;
};
// Written with libzip, as users' tools would write them.
bool WriteZip(const std::string& path, const std::vector<ZipInput>& entries, std::string& error);

enum LegacyMethod : std::uint8_t { kStored = 0, kZlib = 1, kLzma = 2 };
struct LegacyInput {
  std::string name;
  const std::string* data;  // must outlive the WriteLegacy call
  LegacyMethod method = kZlib;
};
// A plain ("CRAN") archive. LZMA payloads are the 5 property bytes followed
// by a stream with an end marker.
bool WriteLegacy(const std::string& path, const std::vector<LegacyInput>& entries,
                 std::string& error);

std::string ZlibCompress(const std::string& data);
std::string LzmaCompress(const std::string& data);  // properties + stream

// Every fixture reaches the disk in one write and is flushed (fsync): the
// kernel caches a file written in small pieces in small pages, and every
// reader of it is then slower (2.5-3x for 64 KiB reads here) than of the same
// bytes written at once. SettleFile rewrites a file another writer made.
bool WriteWholeFile(const std::string& path, const std::string& bytes, std::string& error);
bool SettleFile(const std::string& path, std::string& error);
bool MakeDirs(const std::string& path, std::string& error);

}  // namespace zr::bench
