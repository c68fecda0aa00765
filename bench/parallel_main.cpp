// zr-bench-parallel ZIP: every entry of one mounted ZIP read by 1, 2, 4 and
// min(8, cores) threads at once, each thread reading all of them in its own
// shuffled order. Prints one JSON object: per thread count the wall seconds
// and the entries read per second, and the load average before and after.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "assets/asset_read.h"
#include "assets/registry.h"
#include "bench/fixture.h"

namespace {

std::string LoadAverage() {
  std::ifstream f("/proc/loadavg");
  std::string one;
  f >> one;
  return one.empty() ? "-1" : one;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace zr::bench;
  if (argc != 3) {
    std::fprintf(stderr, "usage: zr-bench-parallel ZIP ENTRIES\n");
    return 2;
  }
  const std::string path = argv[1];
  const std::size_t count = std::stoul(argv[2]);
  if (!zr::MountArchive(path.c_str())) {
    std::fprintf(stderr, "zr-bench-parallel: cannot mount %s\n", path.c_str());
    return 1;
  }
  std::vector<std::string> names;
  for (std::size_t i = 0; i < count; ++i) names.push_back(EntryName(i));
  std::vector<unsigned> counts = {1, 2, 4};
  const unsigned most = std::min(8u, std::max(1u, std::thread::hardware_concurrency()));
  if (most > 4) counts.push_back(most);
  const std::string load_before = LoadAverage();
  std::printf("{\"load_before\": %s, \"runs\": [", load_before.c_str());
  for (std::size_t c = 0; c < counts.size(); ++c) {
    const unsigned threads = counts[c];
    double best = 1e30;
    bool ok = true;
    for (int repetition = 0; repetition < 3; ++repetition) {
      std::vector<std::thread> pool;
      std::vector<char> good(threads, 1);
      const auto start = std::chrono::steady_clock::now();
      for (unsigned t = 0; t < threads; ++t) {
        pool.emplace_back([&, t] {
          std::vector<std::string> order = names;
          Rng rng(0xC0FFEE + t);
          for (std::size_t i = order.size() - 1; i > 0; --i) std::swap(order[i], order[rng.Below(i + 1)]);
          for (const std::string& name : order) {
            if (zr::LoadAssetBytes(name.c_str()).size == 0) good[t] = 0;
          }
        });
      }
      for (std::thread& t : pool) t.join();
      const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      best = std::min(best, seconds);
      for (char g : good) ok = ok && g;
    }
    std::printf("%s{\"threads\": %u, \"seconds\": %.6f, \"per_second\": %.1f, \"ok\": %s}", c ? ", " : "", threads,
                best, threads * count / best, ok ? "true" : "false");
  }
  std::printf("], \"load_after\": %s}\n", LoadAverage().c_str());
  zr::UnmountArchive(path.c_str());
  return 0;
}
