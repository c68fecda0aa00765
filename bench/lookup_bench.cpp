// Look-ups of present and absent names: AssetExists in ZIP and Legacy archives
// against PhysFS's PHYSFS_exists and libzip's zip_name_locate (raw names) on
// the same ZIP, and in a data folder against a plain stat.
#include <benchmark/benchmark.h>
#include <physfs.h>
#include <sys/stat.h>
#include <zip.h>

#include <filesystem>
#include <map>
#include <utility>
#include <vector>

#include "assets/asset_read.h"
#include "assets/registry.h"
#include "bench/bench_main.h"
#include "bench/fixture.h"

namespace zr::bench {
namespace {

// Names in a seeded random order, so no side gains from directory order.
std::vector<std::string> Shuffled(std::size_t count, bool present) {
  std::vector<std::string> names;
  names.reserve(count);
  for (std::size_t i = 0; i < count; ++i) names.push_back(present ? EntryName(i) : AbsentName(i));
  Rng rng(0x100C0F + count + present);
  for (std::size_t i = count - 1; i > 0; --i) std::swap(names[i], names[rng.Below(i + 1)]);
  return names;
}

const std::vector<std::string>& Names(std::size_t count, bool present) {
  static std::map<std::pair<std::size_t, bool>, std::vector<std::string>> cache;
  auto& names = cache[{count, present}];
  if (names.empty()) names = Shuffled(count, present);
  return names;
}

// Times `exists` over the names, one look-up per iteration, after checking on
// a sample that it answers right.
template <typename Exists>
void TimeLookups(benchmark::State& state, const std::vector<std::string>& names, bool present,
                 Exists exists) {
  for (std::size_t i = 0; i < names.size() && i < 1000; ++i) {
    if (exists(names[i]) != present) {
      state.SkipWithError(("wrong answer for " + names[i]).c_str());
      return;
    }
  }
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(exists(names[i]));
    if (++i == names.size()) i = 0;
  }
}

// Mounting 100,000 entries takes long (seconds for PhysFS), and Google
// Benchmark calls each function several times, so each side keeps its one
// source open across calls and swaps it only when the next figure needs
// another. Exactly one source of ours is mounted at a time, so a look-up
// never falls through to a second one.
class OurSource final {
 public:
  bool Use(const std::string& path, bool folder) {
    if (path == path_ && folder == folder_) return true;
    Drop();
    bool ok = folder ? MountAssetsFolder(path.c_str()) : MountArchive(path.c_str());
    if (ok) path_ = path, folder_ = folder;
    return ok;
  }
  void Drop() {
    if (path_.empty()) return;
    if (folder_) UnmountAssetsFolder(path_.c_str());
    else UnmountArchive(path_.c_str());
    path_.clear();
  }

 private:
  std::string path_;
  bool folder_ = false;
};
OurSource g_ours;

class PhysfsSource final {
 public:
  bool Use(const std::string& path) {
    if (path == path_) return true;
    if (!path_.empty()) PHYSFS_unmount(path_.c_str());
    path_.clear();
    if (!PHYSFS_mount(path.c_str(), nullptr, 1)) return false;
    path_ = path;
    return true;
  }

 private:
  std::string path_;
};
PhysfsSource g_physfs;

class LibzipSource final {
 public:
  zip_t* Use(const std::string& path) {
    if (path == path_) return za_;
    if (za_) zip_discard(za_);
    path_.clear();
    int code = 0;
    za_ = zip_open(path.c_str(), ZIP_RDONLY, &code);
    if (za_) path_ = path;
    return za_;
  }

 private:
  std::string path_;
  zip_t* za_ = nullptr;
};
LibzipSource g_libzip;

void LookupOurs(benchmark::State& state, const std::string& path, bool folder, std::size_t count,
                bool present) {
  if (!g_ours.Use(path, folder)) {
    state.SkipWithError("mounting failed");
    return;
  }
  TimeLookups(state, Names(count, present), present,
              [](const std::string& name) { return AssetExists(name.c_str()); });
}

void LookupStat(benchmark::State& state, const std::string& root, bool present) {
  TimeLookups(state, Names(kFolderSetSize, present), present, [&root](const std::string& name) {
    std::string path = root + "/" + name;
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
  });
}

void LookupLibzip(benchmark::State& state, const std::string& path, std::size_t count,
                  bool present) {
  zip_t* za = g_libzip.Use(path);
  if (!za) {
    state.SkipWithError("zip_open failed");
    return;
  }
  TimeLookups(state, Names(count, present), present,
              // Raw names, as stored: what the launcher's index holds too.
              [za](const std::string& name) { return zip_name_locate(za, name.c_str(), ZIP_FL_ENC_RAW) >= 0; });
}

void LookupPhysfs(benchmark::State& state, const std::string& path, std::size_t count,
                  bool present) {
  if (!g_physfs.Use(path)) {
    state.SkipWithError("PHYSFS_mount failed");
    return;
  }
  TimeLookups(state, Names(count, present), present,
              [](const std::string& name) { return PHYSFS_exists(name.c_str()) != 0; });
}

template <typename... Args>
void Register(const std::string& name, Args&&... args) {
  benchmark::RegisterBenchmark(name.c_str(), std::forward<Args>(args)...)
      ->UseRealTime()->Unit(benchmark::kNanosecond);
}

}  // namespace

bool RegisterBenchmarks(const std::string& data_dir, std::string& error) {
  if (!PHYSFS_init(nullptr)) return error = "PHYSFS_init failed", false;
  // Registered so that each source serves its present and absent figures in a row.
  for (std::size_t count : kLookupSetSizes) {
    std::string zip = ZipSetPath(data_dir, count), gsa = LegacySetPath(data_dir, count);
    if (!std::filesystem::exists(zip) || !std::filesystem::exists(gsa)) {
      return error = "missing fixtures for " + std::to_string(count) + " entries", false;
    }
    auto tail = [count](bool present) {
      return std::string(present ? "present/" : "absent/") + std::to_string(count);
    };
    for (bool present : {true, false}) {
      Register("lookup/zip/ours/" + tail(present), LookupOurs, zip, false, count, present);
    }
    for (bool present : {true, false}) {
      Register("lookup/gsa/ours/" + tail(present), LookupOurs, gsa, false, count, present);
    }
    for (bool present : {true, false}) {
      Register("lookup/zip/libzip/" + tail(present), LookupLibzip, zip, count, present);
    }
    for (bool present : {true, false}) {
      Register("lookup/zip/physfs/" + tail(present), LookupPhysfs, zip, count, present);
    }
  }
  std::string folder = FolderSetPath(data_dir);
  if (!std::filesystem::is_directory(folder)) return error = "missing fixture " + folder, false;
  for (bool present : {true, false}) {
    std::string tail = std::string(present ? "present/" : "absent/") + std::to_string(kFolderSetSize);
    Register("lookup/folder/ours/" + tail, LookupOurs, folder, true, kFolderSetSize, present);
    Register("lookup/folder/stat/" + tail, LookupStat, folder, present);
  }
  return true;
}

}  // namespace zr::bench
