// Reads: every entry of the 10,000-entry archives, in one fixed shuffled
// order, through LoadAssetBytes against PhysFS and against decoding the same
// payloads in memory in the same order (zlib, and libdeflate with the CRC-32
// a ZIP reader owes; for the cause of the distance, also found by name and
// read from the file first), and one 64 MiB entry per encoding against the raw
// decoders (with the CRC-32 for ZIP) or a plain pread. Before its clock
// starts, every reader's output is checked once against the source text.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <libdeflate.h>
#include <physfs.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "LzmaDec.h"
#include "archives/crc32.h"
#include "assets/asset_read.h"
#include "assets/registry.h"
#include "bench/bench_main.h"
#include "bench/fixture.h"
#include "bench/peers.h"

namespace zr::bench {
namespace {

// Loads the fixtures' payloads into memory and registers one benchmark per reader and encoding;
// the benchmark library calls the reader functions later. The readers share one shape: set up, an
// untimed pass that compares the output with SourceText, the timed loop, then tear-down. The
// many-entry readers depend on SetNames giving the same permutation at each call, because archive
// readers walk the names while the in-memory decoders walk payload vectors that InReadOrder
// arranged to match. The single-entry readers take one payload per encoding, several of them
// through TimeBig.
constexpr std::size_t kReadSetSize = 10000;

// What a caller gets back: a buffer of its own for every entry.
using Buffer = std::unique_ptr<unsigned char[]>;
// The bytes are left uninitialised, which std::make_unique would not do: clearing 64 MiB that a
// decoder is about to overwrite would otherwise count in every timed iteration. A size of 0 still
// allocates one byte.
Buffer Fresh(std::uint64_t n) { return Buffer(new unsigned char[n ? n : 1]); }

// A game reads its files in the order its code asks for them, not in the
// order the archive stores them; archive order would favour any reader that
// reads ahead.
std::vector<std::string> SetNames() {
  std::vector<std::string> names;
  for (std::size_t i = 0; i < kReadSetSize; ++i) names.push_back(EntryName(i));
  // The fixed seed keeps the order equal between calls and between runs, so all readers meet the
  // entries in the same sequence.
  Rng rng(0x5A0FF1E5);
  // A Fisher-Yates shuffle from the back: i goes from 9,999 down to 1 and each name is swapped
  // with one at or before it. The list must not be empty, since size() - 1 is unsigned and would
  // wrap.
  for (std::size_t i = names.size() - 1; i > 0; --i) std::swap(names[i], names[rng.Below(i + 1)]);
  return names;
}

// The payloads in the order of SetNames().
bool InReadOrder(std::vector<Payload>& payloads, std::string& error) {
  // The map points into `payloads`, so that vector must not be resized or replaced until the loop
  // below is done. The keys are copies and survive the moves.
  std::unordered_map<std::string, Payload*> by_name;
  for (Payload& p : payloads) by_name.emplace(p.name, &p);
  std::vector<Payload> ordered;
  for (const std::string& name : SetNames()) {
    auto found = by_name.find(name);
    // The comma expression assigns the message and then returns false. By now earlier payloads may
    // have been moved out, so after a failure the caller must not use the vector.
    if (found == by_name.end()) return error = "no payload for " + name, false;
    // Moving avoids a second copy of the stored bytes. It relies on each name coming up once; a
    // repeated name would find a payload already emptied.
    ordered.push_back(std::move(*found->second));
  }
  // Payloads whose names are not in SetNames() are dropped here, so the vector ends with exactly
  // one element per name.
  payloads = std::move(ordered);
  return true;
}

// The text an entry was made from, by name.
const std::string& SourceText(const std::string& name) {
  // Built once, on the first call, and kept until the program ends. That first call comes from a
  // reader's checking pass, so generating 10,000 texts and the 64 MiB one stays outside the timed
  // loops.
  static const std::unordered_map<std::string, std::string> texts = [] {
    std::unordered_map<std::string, std::string> by_name;
    for (std::size_t i = 0; i < kReadSetSize; ++i) by_name.emplace(EntryName(i), EntryText(i));
    by_name.emplace(kBigEntryName, BigEntryText());
    return by_name;
  }();
  // A static object, so that the reference returned for an unknown name stays valid after the
  // call.
  static const std::string none;
  auto found = texts.find(name);
  return found == texts.end() ? none : found->second;
}

// The sizes are compared first, so memcmp stays within the source text and `data` is not touched
// when a reader returned the wrong length.
bool SameAsSource(const std::string& name, const void* data, std::uint64_t size) {
  const std::string& text = SourceText(name);
  return text.size() == size && std::memcmp(text.data(), data, size) == 0;
}

// Adds up uncompressed sizes, giving the byte count one full pass must return: payloads of 100,
// 250 and 0 bytes give 350. The figure comes from the payload records, not from the reader under
// test.
std::uint64_t TotalSize(const std::vector<Payload>& payloads) {
  std::uint64_t total = 0;
  for (const Payload& p : payloads) total += p.size;
  return total;
}

// The library may call this function several times while it settles on an iteration count, so each
// exit after a successful mount unmounts again and the next call starts from the same state.
void ReadAllOurs(benchmark::State& state, const std::string& path, std::uint64_t expected) {
  if (!MountArchive(path.c_str())) {
    state.SkipWithError("MountArchive failed");
    return;
  }
  const std::vector<std::string> names = SetNames();
  for (const std::string& name : names) {
    const ByteBuffer bytes = LoadAssetBytes(name.c_str());
    if (!SameAsSource(name, bytes.data, bytes.size)) {
      state.SkipWithError(("LoadAssetBytes gave other bytes for " + name).c_str());
      UnmountArchive(path.c_str());
      return;
    }
  }
  for (auto _ : state) {
    std::uint64_t total = 0;
    // The returned buffer is a temporary, destroyed at the end of each statement, so the buffers
    // do not pile up over a pass; the peers drop theirs entry by entry too.
    for (const std::string& name : names) total += LoadAssetBytes(name.c_str()).size;
    // Comparing bytes here would distort the time. The sum of the sizes costs one addition per
    // entry and still shows a read that came back short.
    if (total != expected) {
      state.SkipWithError("LoadAssetBytes returned the wrong number of bytes");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * names.size());
  UnmountArchive(path.c_str());
}

// Needs PHYSFS_init to have run, which RegisterBenchmarks sees to. The null mount point puts the
// archive at the root of the search path, so entry names are used unchanged.
void ReadAllPhysfs(benchmark::State& state, const std::string& path, std::uint64_t expected) {
  if (!PHYSFS_mount(path.c_str(), nullptr, 1)) {
    state.SkipWithError("PHYSFS_mount failed");
    return;
  }
  const std::vector<std::string> names = SetNames();
  for (const std::string& name : names) {
    PHYSFS_File* file = PHYSFS_openRead(name.c_str());
    const PHYSFS_sint64 length = file ? PHYSFS_fileLength(file) : -1;
    // When the open failed, length is -1 and the buffer falls back to one byte; `same` is then
    // false without reading through the null file.
    Buffer out = Fresh(length > 0 ? length : 1);
    const bool same = file && PHYSFS_readBytes(file, out.get(), length) == length &&
                      SameAsSource(name, out.get(), static_cast<std::uint64_t>(length));
    // Closed before the error exit below, because PhysFS refuses to unmount an archive that still
    // has open files.
    if (file) PHYSFS_close(file);
    if (!same) {
      state.SkipWithError(("PhysFS gave other bytes for " + name).c_str());
      PHYSFS_unmount(path.c_str());
      return;
    }
  }
  for (auto _ : state) {
    std::uint64_t total = 0;
    for (const std::string& name : names) {
      PHYSFS_File* file = PHYSFS_openRead(name.c_str());
      // Leaves only the pass over the names. The sizes of this entry and the later ones are then
      // missing from `total`, which the comparison after the loop reports.
      if (!file) break;
      PHYSFS_sint64 length = PHYSFS_fileLength(file);
      Buffer out = Fresh(length);
      total += PHYSFS_readBytes(file, out.get(), length);
      PHYSFS_close(file);
    }
    if (total != expected) {
      state.SkipWithError("PhysFS returned the wrong number of bytes");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * names.size());
  PHYSFS_unmount(path.c_str());
}

// Raw deflate (ZIP) or zlib (Legacy) payloads, already in memory, through one
// inflate stream reset for each entry, as a reader of many entries would.
void ReadAllInflate(benchmark::State& state, const std::vector<Payload>& payloads,
                    bool zlib_stream) {
  z_stream zs{};
  // Window bits of 15 expect the zlib header and Adler-32 trailer; the negative value selects raw
  // deflate with neither. The payload's method is not consulted, so the flag must suit the whole
  // vector and no entry may be merely stored.
  if (inflateInit2(&zs, zlib_stream ? 15 : -15) != Z_OK) {
    state.SkipWithError("inflateInit2 failed");
    return;
  }
  for (const Payload& p : payloads) {
    Buffer out = Fresh(p.size);
    // Resetting keeps the allocated state but sets total_out back to 0. Without it the size checks
    // would see the running sum of all entries, and a finished stream would not start again.
    inflateReset(&zs);
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(p.bytes.data()));
    zs.avail_in = static_cast<uInt>(p.bytes.size());
    zs.next_out = out.get();
    zs.avail_out = static_cast<uInt>(p.size);
    // All input and the full output space are supplied, so a single call with Z_FINISH must reach
    // the end of the stream. Any other result means a damaged payload or a wrong size.
    if (inflate(&zs, Z_FINISH) != Z_STREAM_END || !SameAsSource(p.name, out.get(), zs.total_out)) {
      state.SkipWithError(("inflate gave other bytes for " + p.name).c_str());
      inflateEnd(&zs);
      return;
    }
  }
  for (auto _ : state) {
    for (const Payload& p : payloads) {
      Buffer out = Fresh(p.size);
      inflateReset(&zs);
      zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(p.bytes.data()));
      zs.avail_in = static_cast<uInt>(p.bytes.size());
      zs.next_out = out.get();
      zs.avail_out = static_cast<uInt>(p.size);
      if (inflate(&zs, Z_FINISH) != Z_STREAM_END || zs.total_out != p.size) {
        state.SkipWithError("inflate failed");
        break;
      }
      benchmark::DoNotOptimize(out.get());
    }
  }
  state.SetItemsProcessed(state.iterations() * payloads.size());
  inflateEnd(&zs);
}

// With a null pointer for the produced length, libdeflate reports success only if the output is
// exactly p.size bytes. That is why the callers make no separate length check.
libdeflate_result LibdeflateDecode(libdeflate_decompressor* d, const Payload& p, unsigned char* out, bool zlib_stream) {
  return zlib_stream ? libdeflate_zlib_decompress(d, p.bytes.data(), p.bytes.size(), out, p.size, nullptr)
                     : libdeflate_deflate_decompress(d, p.bytes.data(), p.bytes.size(), out, p.size, nullptr);
}

// The same payloads through libdeflate's one-shot decoder (one decompressor
// for all), with our CRC-32 over each ZIP entry's result as a ZIP reader must
// check it; the zlib wrapper carries its own Adler-32, which libdeflate checks.
void ReadAllLibdeflate(benchmark::State& state, const std::vector<Payload>& payloads, bool zlib_stream) {
  libdeflate_decompressor* d = libdeflate_alloc_decompressor();
  for (const Payload& p : payloads) {
    Buffer out = Fresh(p.size);
    if (LibdeflateDecode(d, p, out.get(), zlib_stream) != LIBDEFLATE_SUCCESS ||
        !SameAsSource(p.name, out.get(), p.size)) {
      state.SkipWithError(("libdeflate gave other bytes for " + p.name).c_str());
      libdeflate_free_decompressor(d);
      return;
    }
  }
  for (auto _ : state) {
    for (const Payload& p : payloads) {
      Buffer out = Fresh(p.size);
      if (LibdeflateDecode(d, p, out.get(), zlib_stream) != LIBDEFLATE_SUCCESS) {
        state.SkipWithError("libdeflate failed");
        break;
      }
      // Only the cost of the checksum matters here, so the value is consumed and not compared;
      // DoNotOptimize keeps the compiler from dropping the call. The bytes themselves were
      // compared in the pass above.
      if (!zlib_stream) benchmark::DoNotOptimize(Crc32(0, out.get(), p.size));
      benchmark::DoNotOptimize(out.get());
    }
  }
  state.SetItemsProcessed(state.iterations() * payloads.size());
  libdeflate_free_decompressor(d);
}

// The same decoding with the work a reader of the archive file must also do,
// to show what the in-memory floor leaves out: each entry found by its name
// in a hash table, its payload read with one pread (into a buffer kept from
// one entry to the next), then libdeflate into a fresh buffer and the CRC-32.
void ReadAllPreadLibdeflate(benchmark::State& state, const std::string& path, const std::vector<Payload>& payloads) {
  // Together with std::equal_to<>, is_transparent lets find() take a string_view directly, so a
  // lookup in the timed loop builds no temporary std::string. Both must be transparent for that
  // overload to exist.
  struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
  };
  std::unordered_map<std::string, const Payload*, NameHash, std::equal_to<>> by_name;
  for (const Payload& p : payloads) by_name.emplace(p.name, &p);
  const std::vector<std::string> names = SetNames();
  // A failed open is not handled here; the checking pass tests fd before its first read and
  // reports it.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  libdeflate_decompressor* d = libdeflate_alloc_decompressor();
  std::vector<unsigned char> stored;
  // Fetches one entry from the file into `out`. The in-memory payload supplies only the name,
  // sizes and offset: the compressed bytes come from pread, never from p.bytes. False means an
  // unknown name, a short read or a failed decode.
  const auto read_one = [&](const std::string& name, Buffer& out) {
    const auto found = by_name.find(std::string_view(name));
    if (found == by_name.end()) return false;
    const Payload& p = *found->second;
    // The buffer only grows. After a 300-byte payload a 200-byte one reuses the same storage, so
    // the calls below must pass p.bytes.size() and not stored.size().
    if (stored.size() < p.bytes.size()) stored.resize(p.bytes.size());
    if (pread(fd, stored.data(), p.bytes.size(), static_cast<off_t>(p.offset)) !=
        static_cast<ssize_t>(p.bytes.size())) {
      return false;
    }
    out = Fresh(p.size);
    if (libdeflate_deflate_decompress(d, stored.data(), p.bytes.size(), out.get(), p.size, nullptr) !=
        LIBDEFLATE_SUCCESS) {
      return false;
    }
    benchmark::DoNotOptimize(Crc32(0, out.get(), p.size));
    return true;
  };
  for (const std::string& name : names) {
    Buffer out;
    // The order of the tests matters: no read happens on a bad descriptor, and by_name.at() is
    // reached only once read_one has found the name.
    if (fd < 0 || !read_one(name, out) || !SameAsSource(name, out.get(), by_name.at(name)->size)) {
      state.SkipWithError(("pread + libdeflate gave other bytes for " + name).c_str());
      // Breaking instead of returning lets the clean-up at the end run. Once SkipWithError has
      // been called, the library does not enter the timed loop below.
      break;
    }
  }
  for (auto _ : state) {
    for (const std::string& name : names) {
      Buffer out;
      if (!read_one(name, out)) {
        state.SkipWithError("pread + libdeflate failed");
        break;
      }
      benchmark::DoNotOptimize(out.get());
    }
  }
  state.SetItemsProcessed(state.iterations() * names.size());
  libdeflate_free_decompressor(d);
  if (fd >= 0) close(fd);
}

// Into a fresh buffer, as a caller that keeps the bytes gets them; the ZIP
// case with the CRC-32 the reader owes (the zlib wrapper's Adler-32 is
// checked by libdeflate itself).
void LibdeflateBig(benchmark::State& state, const Payload& p, bool zlib_stream) {
  libdeflate_decompressor* d = libdeflate_alloc_decompressor();
  {
    // The inner scope frees this 64 MiB buffer before timing starts, so the loop does not run with
    // a second one still allocated.
    Buffer out = Fresh(p.size);
    if (LibdeflateDecode(d, p, out.get(), zlib_stream) != LIBDEFLATE_SUCCESS ||
        !SameAsSource(p.name, out.get(), p.size)) {
      state.SkipWithError("libdeflate gave other bytes");
      libdeflate_free_decompressor(d);
      return;
    }
  }
  for (auto _ : state) {
    Buffer out = Fresh(p.size);
    if (LibdeflateDecode(d, p, out.get(), zlib_stream) != LIBDEFLATE_SUCCESS) {
      state.SkipWithError("libdeflate failed");
      break;
    }
    if (!zlib_stream) benchmark::DoNotOptimize(Crc32(0, out.get(), p.size));
  }
  state.SetBytesProcessed(state.iterations() * p.size);
  libdeflate_free_decompressor(d);
}

void ReadBigOurs(benchmark::State& state, const std::string& path) {
  if (!MountArchive(path.c_str())) {
    state.SkipWithError("MountArchive failed");
    return;
  }
  {
    const ByteBuffer bytes = LoadAssetBytes(kBigEntryName);
    if (!SameAsSource(kBigEntryName, bytes.data, bytes.size)) {
      state.SkipWithError("LoadAssetBytes gave other bytes");
      UnmountArchive(path.c_str());
      return;
    }
  }
  for (auto _ : state) {
    ByteBuffer bytes = LoadAssetBytes(kBigEntryName);
    if (bytes.size != kBigEntrySize) {
      state.SkipWithError("LoadAssetBytes returned the wrong number of bytes");
      break;
    }
  }
  state.SetBytesProcessed(state.iterations() * kBigEntrySize);
  UnmountArchive(path.c_str());
}

// Times `decode(out)` into a fresh buffer per iteration, once checked
// against the source text before the clock starts.
template <typename Decode>
void TimeBig(benchmark::State& state, const Payload& p, const char* what, Decode&& decode) {
  {
    // `decode` runs here once and then once per iteration, so it must leave nothing behind that
    // changes its next call. It gets room for exactly p.size bytes and returns whether it filled
    // them.
    Buffer out = Fresh(p.size);
    if (!decode(out.get()) || !SameAsSource(p.name, out.get(), p.size)) {
      state.SkipWithError((std::string(what) + " gave other bytes").c_str());
      return;
    }
  }
  for (auto _ : state) {
    Buffer out = Fresh(p.size);
    if (!decode(out.get())) {
      state.SkipWithError((std::string(what) + " failed").c_str());
      break;
    }
  }
  state.SetBytesProcessed(state.iterations() * p.size);
}

// Unlike ReadAllInflate, this sets up and ends the stream inside the timed call, so the allocation
// of the inflate state is part of the figure.
void InflateBig(benchmark::State& state, const Payload& p) {
  TimeBig(state, p, "inflate", [&](unsigned char* out) {
    z_stream zs{};
    inflateInit2(&zs, -15);
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(p.bytes.data()));
    // zlib counts in 32-bit uInt here. The 64 MiB entry is 67,108,864 bytes, well below the 4 GiB
    // at which this cast would lose bits.
    zs.avail_in = static_cast<uInt>(p.bytes.size());
    zs.next_out = out;
    zs.avail_out = static_cast<uInt>(p.size);
    const int result = inflate(&zs, Z_FINISH);
    // Frees the internal state but leaves the total_out field alone, so the return below can still
    // read it.
    inflateEnd(&zs);
    benchmark::DoNotOptimize(Crc32(0, out, p.size));  // owed by a ZIP reader
    return result == Z_STREAM_END && zs.total_out == p.size;
  });
}

void UncompressBig(benchmark::State& state, const Payload& p) {
  TimeBig(state, p, "uncompress", [&](unsigned char* out) {
    // Goes in as the capacity of `out` and comes back as the number of bytes written. Z_OK alone
    // would also accept a shorter stream, hence the comparison with p.size.
    uLongf length = p.size;
    return uncompress(out, &length, reinterpret_cast<const Bytef*>(p.bytes.data()), p.bytes.size()) == Z_OK &&
           length == p.size;
  });
}

// Callbacks in the form the LZMA decoder expects; the first argument is the allocator object,
// which is not needed. A request for 0 bytes gives null, which std::free accepts later.
void* LzmaAlloc(void*, size_t size) { return size ? std::malloc(size) : nullptr; }
void LzmaFree(void*, void* address) { std::free(address); }

void LzmaDecodeBig(benchmark::State& state, const Payload& p) {
  ISzAlloc alloc = {LzmaAlloc, LzmaFree};
  const Byte* props = reinterpret_cast<const Byte*>(p.bytes.data());
  TimeBig(state, p, "LzmaDecode", [&](unsigned char* out) {
    // The payload begins with 5 bytes of LZMA properties and the stream follows, so a 1,000-byte
    // payload leaves 995 bytes of input. A payload shorter than 5 bytes would wrap this unsigned
    // subtraction.
    SizeT out_length = p.size, in_length = p.bytes.size() - 5;
    ELzmaStatus status;
    const SRes result =
        LzmaDecode(out, &out_length, props + 5, &in_length, props, 5, LZMA_FINISH_END, &status, &alloc);
    // SZ_OK is not enough on its own: the status also requires the end mark in the stream, and
    // out_length, rewritten by the decoder, must equal the full size.
    return result == SZ_OK && status == LZMA_STATUS_FINISHED_WITH_MARK && out_length == p.size;
  });
}

// Only for stored entries, whose payload in the file is the content itself: p.size bytes starting
// at p.offset.
void PreadBig(benchmark::State& state, const std::string& path, const Payload& p) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    state.SkipWithError("open failed");
    return;
  }
  TimeBig(state, p, "pread", [&](unsigned char* out) {
    std::uint64_t done = 0;
    while (done < p.size) {
      // One pread may return less than asked. If the first gives 40,000,000 of 67,108,864 bytes,
      // the next asks for the remaining 27,108,864 at an offset 40,000,000 further on.
      const ssize_t n = pread(fd, out + done, p.size - done, static_cast<off_t>(p.offset + done));
      // Zero means the file ended early and a negative value is an error; either way `done` stays
      // below p.size and the decode counts as failed.
      if (n <= 0) break;
      done += static_cast<std::uint64_t>(n);
    }
    return done == p.size;
  });
  close(fd);
}

bool LoadPayloads(const std::string& path, bool zip, std::vector<Payload>& out,
                  std::string& error) {
  return zip ? ReadZipPayloads(path, out, error) : ReadLegacyPayloads(path, out, error);
}

// RegisterBenchmark stores copies of the arguments with the function, so callers may pass locals
// that are gone when the benchmark runs. UseRealTime bases the figures on wall time, which
// includes waiting for the file and not just CPU time.
template <typename... Args>
void Register(const std::string& name, benchmark::TimeUnit unit, Args&&... args) {
  benchmark::RegisterBenchmark(name.c_str(), std::forward<Args>(args)...)
      ->UseRealTime()->Unit(unit);
}

bool RegisterAllEntries(const std::string& data_dir, std::string& error) {
  std::string zip = ZipSetPath(data_dir, kReadSetSize), gsa = LegacySetPath(data_dir, kReadSetSize);
  std::vector<Payload> zip_payloads, gsa_payloads;
  // Everything is loaded and reordered before the first registration, so a failure here registers
  // nothing. The reordering has to come first because the decoders walk the vectors as they stand.
  if (!LoadPayloads(zip, true, zip_payloads, error) || !LoadPayloads(gsa, false, gsa_payloads, error) ||
      !InReadOrder(zip_payloads, error) || !InReadOrder(gsa_payloads, error)) {
    return false;
  }
  std::string n = std::to_string(kReadSetSize);
  Register("readall/zip/ours/" + n, benchmark::kMillisecond, ReadAllOurs, zip, TotalSize(zip_payloads));
  Register("readall/zip/physfs/" + n, benchmark::kMillisecond, ReadAllPhysfs, zip, TotalSize(zip_payloads));
  Register("readall/zip/inflate/" + n, benchmark::kMillisecond, ReadAllInflate, zip_payloads, false);
  Register("readall/zip/libdeflate/" + n, benchmark::kMillisecond, ReadAllLibdeflate, zip_payloads, false);
  Register("readall/zip/pread-libdeflate/" + n, benchmark::kMillisecond, ReadAllPreadLibdeflate, zip, zip_payloads);
  Register("readall/gsa/ours/" + n, benchmark::kMillisecond, ReadAllOurs, gsa, TotalSize(gsa_payloads));
  Register("readall/gsa/inflate/" + n, benchmark::kMillisecond, ReadAllInflate, gsa_payloads, true);
  Register("readall/gsa/libdeflate/" + n, benchmark::kMillisecond, ReadAllLibdeflate, gsa_payloads, true);
  return true;
}

bool RegisterBig(const std::string& data_dir, std::string& error) {
  // Kept for the whole run: the peers decode from these bytes.
  static std::vector<Payload> big[5];
  // The entries match `big` by index: this list, the array size and the loop bound must change
  // together.
  const BigKind kinds[] = {BigKind::kZipDeflate, BigKind::kZipStored, BigKind::kLegacyZlib,
                           BigKind::kLegacyStored, BigKind::kLegacyLzma};
  for (int k = 0; k < 5; ++k) {
    BigKind kind = kinds[k];
    std::string path = BigPath(data_dir, kind);
    bool zip = kind == BigKind::kZipDeflate || kind == BigKind::kZipStored;
    if (!LoadPayloads(path, zip, big[k], error)) return false;
    // Checking the count first makes the access to element 0 valid, and the size check ensures
    // every reader of this group is measured on the same number of bytes.
    if (big[k].size() != 1 || big[k][0].size != kBigEntrySize) {
      return error = "unexpected content in " + path, false;
    }
    const Payload& p = big[k][0];
    std::string prefix = std::string("big/") + BigKindName(kind) + "/";
    Register(prefix + "ours", benchmark::kMillisecond, ReadBigOurs, path);
    switch (kind) {
      case BigKind::kZipDeflate:
        Register(prefix + "inflate", benchmark::kMillisecond, InflateBig, p);
        Register(prefix + "libdeflate", benchmark::kMillisecond, LibdeflateBig, p, false);
        break;
      case BigKind::kLegacyZlib:
        Register(prefix + "uncompress", benchmark::kMillisecond, UncompressBig, p);
        Register(prefix + "libdeflate", benchmark::kMillisecond, LibdeflateBig, p, true);
        break;
      case BigKind::kLegacyLzma: Register(prefix + "lzmadecode", benchmark::kMillisecond, LzmaDecodeBig, p); break;
      // Takes both stored kinds. A new compressed kind would also land here, where pread's raw
      // bytes fail the comparison with the source text, so it needs a case of its own.
      default: Register(prefix + "pread", benchmark::kMillisecond, PreadBig, path, p); break;
    }
  }
  return true;
}

}  // namespace

// PhysFS has to be initialised before any registered reader mounts an archive. A false result can
// come after the many-entry benchmarks were already registered, since RegisterBig runs second.
bool RegisterBenchmarks(const std::string& data_dir, std::string& error) {
  if (!PHYSFS_init(nullptr)) return error = "PHYSFS_init failed", false;
  return RegisterAllEntries(data_dir, error) && RegisterBig(data_dir, error);
}

}  // namespace zr::bench
