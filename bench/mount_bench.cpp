// Mounting a ZIP archive: MountArchive against libzip's zip_open, the floor
// (the directory read as we read it, into an open-addressing table with hash
// bits), a parse from a memory map into a std::unordered_map, and PhysFS's
// mount of the same file, at 1,000 to 1,000,000 entries.
#include <benchmark/benchmark.h>
#include <physfs.h>
#include <zip.h>

#include <filesystem>

#include "assets/registry.h"
#include "bench/bench_main.h"
#include "bench/fixture.h"
#include "bench/mount_loop.h"

namespace zr::bench {
namespace {

void MountOurs(benchmark::State& state, const std::string& path) { MountArchiveRepeatedly(state, path); }

void MountLibzip(benchmark::State& state, const std::string& path) {
  for (auto _ : state) {
    int code = 0;
    zip_t* za = zip_open(path.c_str(), ZIP_RDONLY, &code);
    state.PauseTiming();
    if (!za) {
      state.SkipWithError("zip_open failed");
      break;
    }
    zip_discard(za);
    state.ResumeTiming();
  }
}

void MountBare(benchmark::State& state, const std::string& path, std::size_t count) {
  ParseMappedRepeatedly<ZipDirectory>(state, path, count, ParseZipDirectory);
}

void MountFloor(benchmark::State& state, const std::string& path, std::size_t count) {
  FloorParseRepeatedly(state, path, count, FloorParseZip);
}

void MountPhysfs(benchmark::State& state, const std::string& path) {
  for (auto _ : state) {
    int ok = PHYSFS_mount(path.c_str(), nullptr, 1);
    state.PauseTiming();
    if (!ok) {
      state.SkipWithError("PHYSFS_mount failed");
      break;
    }
    PHYSFS_unmount(path.c_str());
    state.ResumeTiming();
  }
}

}  // namespace

bool RegisterBenchmarks(const std::string& data_dir, std::string& error) {
  if (!PHYSFS_init(nullptr)) return error = "PHYSFS_init failed", false;
  for (std::size_t count : kSetSizes) {
    std::string path = ZipSetPath(data_dir, count);
    if (!std::filesystem::exists(path)) return error = "missing fixture " + path, false;
    std::string n = std::to_string(count);
    benchmark::RegisterBenchmark(("mount/zip/ours/" + n).c_str(), MountOurs, path)
        ->UseRealTime()->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("mount/zip/libzip/" + n).c_str(), MountLibzip, path)
        ->UseRealTime()->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("mount/zip/bare/" + n).c_str(), MountBare, path, count)
        ->UseRealTime()->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("mount/zip/floor/" + n).c_str(), MountFloor, path, count)
        ->UseRealTime()->Unit(benchmark::kMicrosecond);
    // For context, at one size: PhysFS keeps no goal here.
    if (count == 10000) {
      benchmark::RegisterBenchmark(("mount/zip/physfs/" + n).c_str(), MountPhysfs, path)
          ->UseRealTime()->Unit(benchmark::kMicrosecond);
    }
  }
  return true;
}

}  // namespace zr::bench
