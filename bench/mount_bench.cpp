// Mounting a ZIP archive: MountArchive against libzip's zip_open, a bare parse
// of the central directory from a memory map into a hash map (the floor), and
// PhysFS's mount of the same file, at 1,000 to 1,000,000 entries.
#include <benchmark/benchmark.h>
#include <physfs.h>
#include <zip.h>

#include <filesystem>
#include <memory>

#include "assets/registry.h"
#include "bench/bench_main.h"
#include "bench/fixture.h"
#include "bench/mount_loop.h"
#include "bench/peers.h"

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

// Opening and mapping the file are part of it, as they are of a mount;
// dropping the map afterwards is not, as an unmount is not.
void MountBare(benchmark::State& state, const std::string& path, std::size_t count) {
  for (auto _ : state) {
    auto map = std::make_unique<MappedFile>();
    auto directory = std::make_unique<ZipDirectory>();
    std::string error;
    bool ok = map->Open(path, error) && ParseZipDirectory(map->data(), map->size(), *directory, error);
    state.PauseTiming();
    if (!ok || directory->size() != count) {
      state.SkipWithError(("bare parse failed: " + error).c_str());
      break;
    }
    directory.reset();
    map.reset();
    state.ResumeTiming();
  }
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
    // For context, at one size: PhysFS keeps no goal here.
    if (count == 10000) {
      benchmark::RegisterBenchmark(("mount/zip/physfs/" + n).c_str(), MountPhysfs, path)
          ->UseRealTime()->Unit(benchmark::kMicrosecond);
    }
  }
  return true;
}

}  // namespace zr::bench
