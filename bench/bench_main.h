// The entry shared by the benchmark programs: it finds the fixtures and lets
// the program register its benchmarks against them.
#pragma once

#include <string>

namespace zr::bench {

// Defined once per benchmark program. `data_dir` holds zr-bench-gen's output.
// False, with a message, when a fixture the program needs cannot be used.
bool RegisterBenchmarks(const std::string& data_dir, std::string& error);

}  // namespace zr::bench
