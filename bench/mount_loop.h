// The timed loop shared by the mount and open figures: MountArchive of one
// path, with the unmount left out of the time.
#pragma once

#include <benchmark/benchmark.h>

#include <string>

#include "assets/registry.h"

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

}  // namespace zr::bench
