// zr-bench-parallel ZIP: every entry of one mounted ZIP read by 1, 2, 4 and
// min(8, usable cores) threads at once, each thread reading all of them in its
// own shuffled order (shuffled before the clock starts). Every entry read is
// first checked once against its source text. Prints one JSON object: per
// thread count the wall seconds and the entries read per second, and the load
// average before and after.
#include <sched.h>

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

// The processors this process may run on (taskset, a container's CPU set).
unsigned UsableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return std::max(1, CPU_COUNT(&set));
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
  std::vector<std::size_t> sizes;
  for (std::size_t i = 0; i < count; ++i) {
    names.push_back(EntryName(i));
    const std::string text = EntryText(i);
    sizes.push_back(text.size());
    const zr::ByteBuffer bytes = zr::LoadAssetBytes(names.back().c_str());
    if (bytes.text() != text) {
      std::fprintf(stderr, "zr-bench-parallel: %s does not hold its source text\n", names.back().c_str());
      return 1;
    }
  }
  std::vector<unsigned> counts = {1, 2, 4};
  const unsigned most = std::min(8u, UsableCores());
  if (most > 4) counts.push_back(most);
  const std::string load_before = LoadAverage();
  std::printf("{\"load_before\": %s, \"runs\": [", load_before.c_str());
  for (std::size_t c = 0; c < counts.size(); ++c) {
    const unsigned threads = counts[c];
    double best = 1e30;
    bool ok = true;
    std::vector<std::vector<std::size_t>> orders(threads);
    for (unsigned t = 0; t < threads; ++t) {
      orders[t].resize(count);
      for (std::size_t i = 0; i < count; ++i) orders[t][i] = i;
      Rng rng(0xC0FFEE + t);
      for (std::size_t i = count - 1; i > 0; --i) std::swap(orders[t][i], orders[t][rng.Below(i + 1)]);
    }
    for (int repetition = 0; repetition < 3; ++repetition) {
      std::vector<std::thread> pool;
      std::vector<char> good(threads, 1);
      const auto start = std::chrono::steady_clock::now();
      for (unsigned t = 0; t < threads; ++t) {
        pool.emplace_back([&, t] {
          for (std::size_t i : orders[t]) {
            if (zr::LoadAssetBytes(names[i].c_str()).size != sizes[i]) good[t] = 0;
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
