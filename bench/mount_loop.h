// The timed loops shared by the mount and open figures: MountArchive of one
// path, and a peer's parse of the same file from a memory map, each with the
// tear-down left out of the time.
#pragma once

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "assets/registry.h"
#include "bench/floor_index.h"
#include "bench/peers.h"

namespace zr::bench {

inline void MountArchiveRepeatedly(benchmark::State& state, const std::string& path) {
  for (auto _ : state) {
    bool ok = MountArchive(path.c_str());
    state.PauseTiming();
    if (!ok) {
      state.SkipWithError("MountArchive failed");
      break;
    }
    // The unmount drops the last owner of the container, so the next mount
    // opens the file again instead of hitting the archive cache.
    UnmountArchive(path.c_str());
    state.ResumeTiming();
  }
}

// Opening and mapping the file are part of the time, as they are of a mount;
// dropping the map and the index afterwards is not, as an unmount is not.
// `parse(bytes, size, index, error)` fills an `Index` of `count` entries.
template <typename Index, typename Parse>
void ParseMappedRepeatedly(benchmark::State& state, const std::string& path, std::size_t count, Parse parse) {
  for (auto _ : state) {
    auto map = std::make_unique<MappedFile>();
    auto index = std::make_unique<Index>();
    std::string error;
    bool ok = map->Open(path, error) && parse(map->data(), map->size(), *index, error);
    state.PauseTiming();
    if (!ok || index->size() != count) {
      state.SkipWithError(("mapped parse failed: " + error).c_str());
      break;
    }
    index.reset();
    map.reset();
    state.ResumeTiming();
  }
}

// The floor's parse of the file into its open-addressing table; freeing
// the table is left out, as an unmount is.
template <typename Parse>
void FloorParseRepeatedly(benchmark::State& state, const std::string& path, std::size_t count, Parse parse) {
  for (auto _ : state) {
    auto index = std::make_unique<FloorIndex>();
    std::string error;
    bool ok = parse(path, *index, error);
    state.PauseTiming();
    if (!ok || index->size() != count) {
      state.SkipWithError(("floor parse failed: " + error).c_str());
      break;
    }
    index.reset();
    state.ResumeTiming();
  }
}

}  // namespace zr::bench
