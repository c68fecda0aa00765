// zr-bench-peak KIND [asset|container]: reads the 64 MiB entry of one big
// fixture once and prints, as one JSON line, how far the read raised the
// process's peak resident memory.
// zr-bench-peak mount zip|gsa COUNT: mounts the set of COUNT entries and
// prints how much resident memory the mount holds afterwards.
// One process per case keeps cases apart.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "archives/archive_cache.h"
#include "archives/container.h"
#include "assets/asset_read.h"
#include "assets/registry.h"
#include "bench/fixture.h"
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

int Run(const std::string& kind_name, const std::string& mode) {
  std::string dir, error;
  BigKind kind;
  if (!BigKindFromName(kind_name, kind)) return Fail("unknown case " + kind_name);
  if (mode != "asset" && mode != "container") return Fail("mode is asset or container");
  if (!LocateDataDir(dir, error)) return Fail(error);
  const std::string path = BigPath(dir, kind);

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
int RunMount(const std::string& kind, const std::string& count_text) {
  std::string dir, error;
  if (!LocateDataDir(dir, error)) return Fail(error);
  if (kind != "zip" && kind != "gsa") return Fail("mount kind is zip or gsa");
  const std::size_t count = std::stoul(count_text);
  const std::string path = kind == "zip" ? ZipSetPath(dir, count) : LegacySetPath(dir, count);
  std::uint64_t name_bytes = 0;
  for (std::size_t i = 0; i < count; ++i) name_bytes += EntryName(i).size();
  bool reset = ResetPeak();
  const long before = StatusKib("VmRSS");
  if (!MountArchive(path.c_str())) return Fail("cannot mount " + path);
  const long after = StatusKib("VmRSS");
  const long peak = StatusKib("VmHWM");
  std::printf(
      "{\"case\": \"mount/%s/%zu\", \"baseline_kib\": %ld, \"after_kib\": %ld, \"peak_kib\": %ld, "
      "\"entries\": %zu, \"name_bytes\": %llu, \"peak_reset\": %s}\n",
      kind.c_str(), count, before, after, peak, count, static_cast<unsigned long long>(name_bytes),
      reset ? "true" : "false");
  return 0;
}

}  // namespace
}  // namespace zr::bench

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "mount") return zr::bench::RunMount(argv[2], argv[3]);
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: zr-bench-peak KIND [asset|container] | zr-bench-peak mount zip|gsa COUNT\n");
    return 2;
  }
  return zr::bench::Run(argv[1], argc == 3 ? argv[2] : "asset");
}
