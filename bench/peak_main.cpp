// zr-bench-peak KIND [asset|container|floor]: reads the 64 MiB entry of one
// big fixture once and prints, as one JSON line, how far the read raised the
// process's peak resident memory. "floor" is the least a reader that hands
// the caller the bytes in memory of its own can hold: the payload read with
// one pread into a fresh buffer and decoded into another (libdeflate with the
// CRC-32 for ZIP, LzmaDecode), or a stored entry read straight into it.
// zr-bench-peak mount|mount-floor zip|gsa COUNT: mounts the set of COUNT
// entries (or parses it into the floor's index) and prints how much resident
// memory that holds afterwards and at its peak.
// One process per case keeps cases apart.
#include <fcntl.h>
#include <libdeflate.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "LzmaDec.h"
#include "archives/archive_cache.h"
#include "archives/container.h"
#include "archives/crc32.h"
#include "assets/asset_read.h"
#include "assets/registry.h"
#include "bench/fixture.h"
#include "bench/floor_index.h"
#include "bench/peers.h"

namespace zr::bench {
namespace {

// A field of /proc/self/status in KiB, or -1.
long StatusKib(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  std::size_t n = std::strlen(field);
  while (std::getline(status, line)) {
    if (line.compare(0, n, field) == 0 && line.size() > n && line[n] == ':') {
      return std::stol(line.substr(n + 1));
    }
  }
  return -1;
}

// Resets VmHWM to the current resident size, so the next peak belongs to the
// read alone. False on kernels that do not offer it.
bool ResetPeak() {
  std::FILE* f = std::fopen("/proc/self/clear_refs", "w");
  if (!f) return false;
  bool ok = std::fputs("5", f) >= 0;
  return std::fclose(f) == 0 && ok;
}

int Fail(const std::string& message) {
  std::fprintf(stderr, "zr-bench-peak: %s\n", message.c_str());
  return 1;
}

std::uint64_t PayloadBytes(const std::string& path, bool zip) {
  std::vector<Payload> payloads;
  std::string error;
  bool ok = zip ? ReadZipPayloads(path, payloads, error) : ReadLegacyPayloads(path, payloads, error);
  return ok && payloads.size() == 1 ? payloads[0].bytes.size() : 0;
}

void* LzmaAlloc(void*, size_t size) { return size ? std::malloc(size) : nullptr; }
void LzmaFree(void*, void* address) { std::free(address); }

bool PreadAll(int fd, unsigned char* out, std::uint64_t size, std::uint64_t offset) {
  std::uint64_t done = 0;
  while (done < size) {
    const ssize_t n = pread(fd, out + done, size - done, static_cast<off_t>(offset + done));
    if (n <= 0) return false;
    done += static_cast<std::uint64_t>(n);
  }
  return true;
}

// The floor's read of `p` (its bytes already dropped) into `out`.
bool FloorRead(const std::string& path, BigKind kind, const Payload& p, std::uint64_t compressed,
               std::uint32_t crc, std::unique_ptr<unsigned char[]>& out) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  out.reset(new unsigned char[p.size]);
  bool ok = false;
  if (kind == BigKind::kZipStored || kind == BigKind::kLegacyStored) {
    ok = PreadAll(fd, out.get(), p.size, p.offset);
  } else {
    std::unique_ptr<unsigned char[]> in(new unsigned char[compressed]);
    if (PreadAll(fd, in.get(), compressed, p.offset)) {
      if (kind == BigKind::kLegacyLzma) {
        ISzAlloc alloc = {LzmaAlloc, LzmaFree};
        SizeT out_length = p.size, in_length = compressed - 5;
        ELzmaStatus status;
        ok = LzmaDecode(out.get(), &out_length, in.get() + 5, &in_length, in.get(), 5, LZMA_FINISH_END, &status,
                        &alloc) == SZ_OK && out_length == p.size;
      } else {
        libdeflate_decompressor* d = libdeflate_alloc_decompressor();
        ok = (kind == BigKind::kZipDeflate
                  ? libdeflate_deflate_decompress(d, in.get(), compressed, out.get(), p.size, nullptr)
                  : libdeflate_zlib_decompress(d, in.get(), compressed, out.get(), p.size, nullptr)) ==
             LIBDEFLATE_SUCCESS;
        libdeflate_free_decompressor(d);
      }
    }
  }
  close(fd);
  if (ok && kind == BigKind::kZipDeflate) ok = Crc32(0, out.get(), p.size) == crc;
  return ok;
}

int RunFloor(const std::string& kind_name, BigKind kind, const std::string& path) {
  const bool zip = kind == BigKind::kZipDeflate || kind == BigKind::kZipStored;
  std::vector<Payload> payloads;
  std::string error;
  if (!(zip ? ReadZipPayloads(path, payloads, error) : ReadLegacyPayloads(path, payloads, error)) ||
      payloads.size() != 1) {
    return Fail("cannot read " + path + " " + error);
  }
  Payload& p = payloads[0];
  const std::uint64_t compressed = p.bytes.size();
  const std::string text = BigEntryText();
  const std::uint32_t crc = Crc32(0, text.data(), text.size());
  p.bytes = std::string();  // measured from the file, not from this copy
  const bool reset = ResetPeak();
  const long baseline = reset ? StatusKib("VmRSS") : StatusKib("VmHWM");
  std::unique_ptr<unsigned char[]> out;
  const bool ok = FloorRead(path, kind, p, compressed, crc, out);
  const long peak = StatusKib("VmHWM");
  if (!ok || std::memcmp(out.get(), text.data(), text.size()) != 0) return Fail("the floor's read of " + path + " failed");
  std::printf(
      "{\"case\": \"%s/floor\", \"baseline_kib\": %ld, \"peak_kib\": %ld, \"entry_bytes\": %zu, "
      "\"payload_bytes\": %llu, \"peak_reset\": %s}\n",
      kind_name.c_str(), baseline, peak, kBigEntrySize, static_cast<unsigned long long>(compressed),
      reset ? "true" : "false");
  return 0;
}

int Run(const std::string& kind_name, const std::string& mode) {
  std::string dir, error;
  BigKind kind;
  if (!BigKindFromName(kind_name, kind)) return Fail("unknown case " + kind_name);
  if (mode != "asset" && mode != "container" && mode != "floor") return Fail("mode is asset, container or floor");
  if (!LocateDataDir(dir, error)) return Fail(error);
  const std::string path = BigPath(dir, kind);
  if (mode == "floor") return RunFloor(kind_name, kind, path);

  std::shared_ptr<AssetContainer> container;
  if (mode == "asset" ? !MountArchive(path.c_str())
                      : !OpenArchive(path, container, error, nullptr)) {
    return Fail("cannot open " + path + " " + error);
  }
  bool reset = ResetPeak();
  long baseline = reset ? StatusKib("VmRSS") : StatusKib("VmHWM");
  std::uint64_t got = 0;
  {
    if (mode == "asset") {
      ByteBuffer bytes = LoadAssetBytes(kBigEntryName);
      got = bytes.size;
    } else {
      std::string data;
      if (container->ReadEntry(kBigEntryName, data, &error)) got = data.size();
    }
  }
  long peak = StatusKib("VmHWM");
  if (got != kBigEntrySize) return Fail("read returned " + std::to_string(got) + " bytes " + error);
  bool zip = kind == BigKind::kZipDeflate || kind == BigKind::kZipStored;
  std::printf(
      "{\"case\": \"%s/%s\", \"baseline_kib\": %ld, \"peak_kib\": %ld, \"entry_bytes\": %zu, "
      "\"payload_bytes\": %llu, \"peak_reset\": %s}\n",
      kind_name.c_str(), mode.c_str(), baseline, peak, kBigEntrySize,
      static_cast<unsigned long long>(PayloadBytes(path, zip)), reset ? "true" : "false");
  return 0;
}

// What a mounted set holds: resident memory after the mount against before
// it, with nothing mounted earlier in the process.
int RunMount(const std::string& kind, const std::string& count_text, bool floor) {
  std::string dir, error;
  if (!LocateDataDir(dir, error)) return Fail(error);
  if (kind != "zip" && kind != "gsa") return Fail("mount kind is zip or gsa");
  const std::size_t count = std::stoul(count_text);
  const std::string path = kind == "zip" ? ZipSetPath(dir, count) : LegacySetPath(dir, count);
  std::uint64_t name_bytes = 0;
  for (std::size_t i = 0; i < count; ++i) name_bytes += EntryName(i).size();
  FloorIndex index;
  bool reset = ResetPeak();
  const long before = StatusKib("VmRSS");
  if (floor) {
    if (!(kind == "zip" ? FloorParseZip(path, index, error) : FloorParseLegacy(path, index, error)) ||
        index.size() != count) {
      return Fail("the floor cannot parse " + path + " " + error);
    }
  } else if (!MountArchive(path.c_str())) {
    return Fail("cannot mount " + path);
  }
  const long after = StatusKib("VmRSS");
  const long peak = StatusKib("VmHWM");
  std::printf(
      "{\"case\": \"%s/%s/%zu\", \"baseline_kib\": %ld, \"after_kib\": %ld, \"peak_kib\": %ld, "
      "\"entries\": %zu, \"name_bytes\": %llu, \"peak_reset\": %s}\n",
      floor ? "mount-floor" : "mount", kind.c_str(), count, before, after, peak, count,
      static_cast<unsigned long long>(name_bytes), reset ? "true" : "false");
  return 0;
}

}  // namespace
}  // namespace zr::bench

int main(int argc, char** argv) {
  if (argc == 4 && (std::string(argv[1]) == "mount" || std::string(argv[1]) == "mount-floor")) {
    return zr::bench::RunMount(argv[2], argv[3], std::string(argv[1]) == "mount-floor");
  }
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: zr-bench-peak KIND [asset|container|floor] | zr-bench-peak mount|mount-floor zip|gsa COUNT\n");
    return 2;
  }
  return zr::bench::Run(argv[1], argc == 3 ? argv[2] : "asset");
}
