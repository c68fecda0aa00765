// zr-bench-parallel ZIP: every entry of one mounted ZIP read by 1, 2, 4 and
// min(8, usable cores) threads at once, each thread reading all of them in its
// own shuffled order (shuffled before the clock starts), and beside it the same
// job without the asset system: each thread `pread`s every payload from one
// shared descriptor of the archive, decodes it with libdeflate into a fresh
// buffer and checks its CRC-32, so that what the machine itself allows (its
// memory, the cores the virtual machine really has) shows next to ours. Every
// reader's output is first checked once against the source text; the two take
// turns, repetition by repetition. Prints one JSON object: per thread count the
// wall seconds and the entries read per second of each, and the load average
// before and after.
#include <fcntl.h>
#include <libdeflate.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <latch>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "archives/crc32.h"
#include "assets/asset_read.h"
#include "assets/registry.h"
#include "bench/fixture.h"
#include "bench/peers.h"

namespace {

using namespace zr::bench;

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

// One entry as the floor reads it: where its payload lies and what it must
// decode to.
struct FloorEntry {
  std::uint64_t offset = 0;
  std::uint32_t stored_size = 0;
  std::uint32_t size = 0;
  std::uint32_t crc = 0;
  bool deflate = true;
};

// What a reader of one archive must do per entry, and no more: one pread of
// the payload into memory kept by the thread, the decode into a buffer of the
// caller's own (malloc, as LoadAssetBytes hands out), the CRC-32 check.
class FloorReader final {
 public:
  FloorReader(int fd, std::size_t largest_payload)
      : fd_(fd), scratch_(largest_payload ? largest_payload : 1), decoder_(libdeflate_alloc_decompressor()) {}
  ~FloorReader() { libdeflate_free_decompressor(decoder_); }
  FloorReader(const FloorReader&) = delete;
  FloorReader& operator=(const FloorReader&) = delete;

  // The entry's bytes in a fresh buffer the caller frees; null when they
  // cannot be read or fail their check.
  unsigned char* Read(const FloorEntry& e) {
    auto* out = static_cast<unsigned char*>(std::malloc(e.size ? e.size : 1));
    if (out == nullptr) return nullptr;
    unsigned char* into = e.deflate ? scratch_.data() : out;
    bool ok = decoder_ != nullptr &&
              pread(fd_, into, e.stored_size, static_cast<off_t>(e.offset)) == static_cast<ssize_t>(e.stored_size);
    if (ok && e.deflate) {
      std::size_t produced = 0;
      ok = libdeflate_deflate_decompress(decoder_, into, e.stored_size, out, e.size, &produced) ==
               LIBDEFLATE_SUCCESS &&
           produced == e.size;
    }
    if (ok && zr::Crc32(0, out, e.size) == e.crc) return out;
    std::free(out);
    return nullptr;
  }

 private:
  const int fd_;
  std::vector<unsigned char> scratch_;
  libdeflate_decompressor* const decoder_;
};

// The floor's entries in the order of EntryName, checked once each against
// the text they were written from.
bool FloorEntries(int fd, const std::string& path, std::size_t count, std::vector<FloorEntry>& entries,
                  std::size_t& largest, std::string& error) {
  std::vector<Payload> payloads;
  if (!ReadZipPayloads(path, payloads, error)) return false;
  std::unordered_map<std::string, const Payload*> by_name;
  for (const Payload& p : payloads) by_name.emplace(p.name, &p);
  entries.assign(count, FloorEntry{});
  largest = 0;
  for (std::size_t i = 0; i < count; ++i) {
    auto found = by_name.find(EntryName(i));
    if (found == by_name.end() || (found->second->method != 0 && found->second->method != 8)) {
      return error = "no stored or deflated payload for " + EntryName(i), false;
    }
    const Payload& p = *found->second;
    const std::string text = EntryText(i);
    entries[i] = FloorEntry{p.offset, static_cast<std::uint32_t>(p.bytes.size()), static_cast<std::uint32_t>(p.size),
                            zr::Crc32(0, text.data(), text.size()), p.method == 8};
    largest = std::max(largest, p.bytes.size());
  }
  FloorReader reader(fd, largest);
  for (std::size_t i = 0; i < count; ++i) {
    unsigned char* bytes = reader.Read(entries[i]);
    const std::string text = EntryText(i);
    const bool same = bytes != nullptr && std::memcmp(bytes, text.data(), text.size()) == 0;
    std::free(bytes);
    if (!same) return error = "the floor did not read the source text of " + EntryName(i), false;
  }
  return true;
}

// Wall seconds of `threads` threads each running `work(t)`, timed from the
// moment all of them are ready (thread start-up is not the figure).
double TimeThreads(unsigned threads, const std::function<void(unsigned)>& work) {
  std::latch ready(threads);
  std::latch go(1);
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < threads; ++t) {
    pool.emplace_back([&, t] {
      ready.count_down();
      go.wait();
      work(t);
    });
  }
  ready.wait();
  const auto start = std::chrono::steady_clock::now();
  go.count_down();
  for (std::thread& t : pool) t.join();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

struct Run {
  unsigned threads = 0;
  double seconds = 1e30;
  bool ok = true;
};

void PrintRuns(const char* key, const std::vector<Run>& runs, std::size_t count) {
  std::printf("\"%s\": [", key);
  for (std::size_t i = 0; i < runs.size(); ++i) {
    const Run& r = runs[i];
    std::printf("%s{\"threads\": %u, \"seconds\": %.6f, \"per_second\": %.1f, \"ok\": %s}", i ? ", " : "", r.threads,
                r.seconds, r.threads * count / r.seconds, r.ok ? "true" : "false");
  }
  std::printf("]");
}

}  // namespace

int main(int argc, char** argv) {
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
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  std::vector<FloorEntry> floor;
  std::size_t largest = 0;
  std::string error;
  if (fd < 0 || !FloorEntries(fd, path, count, floor, largest, error)) {
    std::fprintf(stderr, "zr-bench-parallel: %s\n", fd < 0 ? ("cannot open " + path).c_str() : error.c_str());
    return 1;
  }

  const unsigned usable = UsableCores();
  std::vector<unsigned> counts;
  for (unsigned c : {1u, 2u, 4u}) {
    if (c <= usable) counts.push_back(c);
  }
  if (usable > 4) counts.push_back(std::min(8u, usable));
  std::vector<Run> ours, floors;
  const std::string load_before = LoadAverage();
  for (unsigned threads : counts) {
    std::vector<std::vector<std::size_t>> orders(threads);
    for (unsigned t = 0; t < threads; ++t) {
      orders[t].resize(count);
      for (std::size_t i = 0; i < count; ++i) orders[t][i] = i;
      Rng rng(0xC0FFEE + t);
      for (std::size_t i = count - 1; i > 0; --i) std::swap(orders[t][i], orders[t][rng.Below(i + 1)]);
    }
    Run our{threads}, bare{threads};
    for (int repetition = 0; repetition < 5; ++repetition) {
      std::vector<char> good(threads, 1), floor_good(threads, 1);
      const double our_seconds = TimeThreads(threads, [&](unsigned t) {
        for (std::size_t i : orders[t]) {
          if (zr::LoadAssetBytes(names[i].c_str()).size != sizes[i]) good[t] = 0;
        }
      });
      const double floor_seconds = TimeThreads(threads, [&](unsigned t) {
        FloorReader reader(fd, largest);
        for (std::size_t i : orders[t]) {
          unsigned char* bytes = reader.Read(floor[i]);
          if (bytes == nullptr) floor_good[t] = 0;
          std::free(bytes);
        }
      });
      our.seconds = std::min(our.seconds, our_seconds);
      bare.seconds = std::min(bare.seconds, floor_seconds);
      for (unsigned t = 0; t < threads; ++t) {
        our.ok = our.ok && good[t];
        bare.ok = bare.ok && floor_good[t];
      }
    }
    ours.push_back(our);
    floors.push_back(bare);
  }
  std::printf("{\"load_before\": %s, ", load_before.c_str());
  PrintRuns("runs", ours, count);
  std::printf(", ");
  PrintRuns("floor_runs", floors, count);
  std::printf(", \"load_after\": %s}\n", LoadAverage().c_str());
  close(fd);
  zr::UnmountArchive(path.c_str());
  return 0;
}
