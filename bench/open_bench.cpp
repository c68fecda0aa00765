// Opening a Legacy archive: MountArchive against the floor (the headers read
// front to back as we read them, into an open-addressing table with hash
// bits), the same floor holding every alias to the name rule, and a parse
// from a memory map, at 1,000 to 1,000,000 entries.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "assets/registry.h"
#include "bench/bench_main.h"
#include "bench/fixture.h"
#include "bench/mount_loop.h"

namespace zr::bench {
namespace {

void OpenOurs(benchmark::State& state, const std::string& path) { MountArchiveRepeatedly(state, path); }

void OpenMapped(benchmark::State& state, const std::string& path, std::size_t count) {
  ParseMappedRepeatedly<LegacyIndex>(state, path, count, ParseLegacyHeaders);
}

void OpenFloor(benchmark::State& state, const std::string& path, std::size_t count) {
  FloorParseRepeatedly(state, path, count, FloorParseLegacy);
}

void OpenFloorNamed(benchmark::State& state, const std::string& path, std::size_t count) {
  FloorParseRepeatedly(state, path, count, FloorParseLegacyNamed);
}

}  // namespace

bool RegisterBenchmarks(const std::string& data_dir, std::string& error) {
  for (std::size_t count : kSetSizes) {
    std::string path = LegacySetPath(data_dir, count);
    if (!std::filesystem::exists(path)) return error = "missing fixture " + path, false;
    std::string n = std::to_string(count);
    benchmark::RegisterBenchmark(("open/gsa/ours/" + n).c_str(), OpenOurs, path)
        ->UseRealTime()->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("open/gsa/mmap/" + n).c_str(), OpenMapped, path, count)
        ->UseRealTime()->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("open/gsa/floor/" + n).c_str(), OpenFloor, path, count)
        ->UseRealTime()->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("open/gsa/floor-names/" + n).c_str(), OpenFloorNamed, path, count)
        ->UseRealTime()->Unit(benchmark::kMicrosecond);
  }
  return true;
}

}  // namespace zr::bench
