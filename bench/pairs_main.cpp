// zr-bench-pairs: whole-process runs of several commands, taking turns in a
// fresh random order each round, so that every round holds one run of each
// under the same load. Prints one JSON object: per command its wall times
// (seconds, in round order) and peak resident sizes (KiB).
//
//   zr-bench-pairs ROUNDS WARMUP -- DIR PROGRAM ARGS... -- DIR PROGRAM ARGS...
//
// Each command runs in DIR with its output thrown away; a run that does not
// exit with status 0 stops the whole measurement.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

extern char** environ;

namespace {

struct Command {
  std::string dir;
  std::vector<std::string> argv;
  std::vector<double> seconds;
  std::vector<long> peak_kib;
};

// One run: wall time from just before the spawn to the reaped exit.
bool RunOnce(Command& command, bool record) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addchdir_np(&actions, command.dir.c_str());
  std::vector<char*> argv;
  for (std::string& arg : command.argv) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    std::fprintf(stderr, "zr-bench-pairs: cannot start %s: %s\n", argv[0], std::strerror(spawned));
    return false;
  }
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid) return false;
  const auto end = std::chrono::steady_clock::now();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "zr-bench-pairs: %s in %s failed (status %d)\n", argv[0], command.dir.c_str(), status);
    return false;
  }
  if (record) {
    command.seconds.push_back(std::chrono::duration<double>(end - start).count());
    command.peak_kib.push_back(usage.ru_maxrss);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 6 || std::strcmp(argv[3], "--") != 0) {
    std::fprintf(stderr, "usage: zr-bench-pairs ROUNDS WARMUP -- DIR PROGRAM ARGS... [-- DIR PROGRAM ARGS...]\n");
    return 2;
  }
  const int rounds = std::atoi(argv[1]);
  const int warmup = std::atoi(argv[2]);
  std::vector<Command> commands;
  for (int i = 3; i < argc; ++i) {
    if (std::strcmp(argv[i], "--") == 0) {
      commands.emplace_back();
      continue;
    }
    if (commands.back().dir.empty()) commands.back().dir = argv[i];
    else commands.back().argv.push_back(argv[i]);
  }
  std::vector<std::size_t> order(commands.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::mt19937 rng(20261221);
  for (int round = 0; round < warmup + rounds; ++round) {
    std::shuffle(order.begin(), order.end(), rng);
    for (std::size_t i : order) {
      if (!RunOnce(commands[i], round >= warmup)) return 1;
    }
  }
  std::printf("[");
  for (std::size_t i = 0; i < commands.size(); ++i) {
    std::printf("%s{\"seconds\": [", i ? ", " : "");
    for (std::size_t r = 0; r < commands[i].seconds.size(); ++r) std::printf("%s%.9f", r ? ", " : "", commands[i].seconds[r]);
    std::printf("], \"peak_kib\": [");
    for (std::size_t r = 0; r < commands[i].peak_kib.size(); ++r) std::printf("%s%ld", r ? ", " : "", commands[i].peak_kib[r]);
    std::printf("]}");
  }
  std::printf("]\n");
  return 0;
}
