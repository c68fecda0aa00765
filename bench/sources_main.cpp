// What mounted sources cost.
//   zr-bench-sources lookup DATA SCRATCH
//     copies the 10,000-entry ZIP set ten times into SCRATCH/patches (p00.zip
//     to p09.zip), the 1,000-entry one to SCRATCH/warm.zip, and prints {"lookup_1_ns", "lookup_8_ns"}: a look-up of an
//     absent name with 1 and with 8 of them mounted (a miss in every source),
//     medians over interleaved rounds
//   zr-bench-sources mount SCRATCH PATH
//     prints the seconds MountConfiguredSources takes to mount "mounts":
//     [PATH] under SCRATCH, in this fresh process (so each mount pays for the
//     memory it takes, as in a launch), after mounting and unmounting warm.zip
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "assets/asset_read.h"
#include "assets/source_mounts.h"
#include "bench/fixture.h"
#include "launcher/mounts.h"

namespace {

using Clock = std::chrono::steady_clock;
using zr::launcher_app::LauncherConfig;
using zr::launcher_app::LaunchSources;
using zr::launcher_app::MountSpec;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Seconds per look-up over every name, `passes` times.
double TimeLookups(const std::vector<std::string>& names, int passes) {
  std::size_t found = 0;
  const Clock::time_point start = Clock::now();
  for (int pass = 0; pass < passes; ++pass) {
    for (const std::string& name : names) found += zr::AssetExists(name.c_str());
  }
  const double seconds = Seconds(start);
  if (found != 0) std::fprintf(stderr, "zr-bench-sources: an absent name was found\n");
  return seconds / static_cast<double>(names.size() * passes);
}

bool MountThrough(const std::string& scratch, const std::string& path) {
  LauncherConfig config;
  MountSpec spec;
  spec.path = path;
  config.mounts.push_back(spec);
  LaunchSources sources;
  sources.app_dir = scratch;
  std::string failure;
  if (zr::launcher_app::MountConfiguredSources(config, sources, failure)) return true;
  std::fprintf(stderr, "zr-bench-sources: %s\n", failure.c_str());
  return false;
}

int Lookups(const std::string& data, const std::string& scratch) {
  const std::string set = zr::bench::ZipSetPath(data, 10000);
  std::vector<std::string> patches;
  std::filesystem::create_directories(scratch + "/patches");
  for (int i = 0; i < 10; ++i) {
    patches.push_back("patches/p0" + std::to_string(i) + ".zip");
    std::filesystem::copy_file(set, scratch + "/" + patches.back(), std::filesystem::copy_options::overwrite_existing);
  }
  std::filesystem::copy_file(zr::bench::ZipSetPath(data, 1000), scratch + "/warm.zip",
                             std::filesystem::copy_options::overwrite_existing);
  std::vector<std::string> absent;
  for (std::size_t i = 0; i < 10000; ++i) absent.push_back(zr::bench::AbsentName(i));
  std::vector<double> one, eight;
  for (int round = 0; round < 11; ++round) {
    if (!MountThrough(scratch, patches[0])) return 1;
    one.push_back(TimeLookups(absent, 20));
    for (int i = 1; i < 8; ++i) {
      if (!MountThrough(scratch, patches[i])) return 1;
    }
    eight.push_back(TimeLookups(absent, 20));
    zr::UnmountAllSources();
  }
  std::printf("{\"lookup_1_ns\": %.2f, \"lookup_8_ns\": %.2f}\n", Median(one) * 1e9, Median(eight) * 1e9);
  return 0;
}

int Mount(const std::string& scratch, const std::string& path) {
  // The code's first run (its pages, one-time tables) is not the mount's
  // cost: a small archive elsewhere pays for it.
  if (!MountThrough(scratch, "warm.zip")) return 1;
  zr::UnmountAllSources();
  const Clock::time_point start = Clock::now();
  if (!MountThrough(scratch, path)) return 1;
  const double seconds = Seconds(start);
  std::printf("%.9f %zu\n", seconds, zr::ListMountedSources().size());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (argc == 4 && mode == "lookup") return Lookups(argv[2], argv[3]);
  if (argc == 4 && mode == "mount") return Mount(argv[2], argv[3]);
  std::fprintf(stderr, "usage: zr-bench-sources lookup DATA SCRATCH | mount SCRATCH PATH\n");
  return 2;
}
