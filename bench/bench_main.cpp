// main() of every benchmark program: Google Benchmark's flags, then the fixtures.
#include "bench/bench_main.h"

#include <benchmark/benchmark.h>

#include <cstdio>

#include "bench/fixture.h"

// Takes the library's flags out of argv, then finds the fixtures and registers the benchmarks
// before running them; leftover arguments exit with 2, fixture trouble with 1.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
  std::string data_dir, error;
  if (!zr::bench::LocateDataDir(data_dir, error) ||
      !zr::bench::RegisterBenchmarks(data_dir, error)) {
    std::fprintf(stderr, "%s: %s\n", argv[0], error.c_str());
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
