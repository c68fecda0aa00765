// zr-bench-gen DIR: writes every benchmark fixture into DIR. A folder that
// already holds this version of the fixtures is left as it is.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench/fixture.h"

namespace zr::bench {
namespace {

// Always returns false, so a caller can report and fail in one return statement.
bool Fail(const std::string& message) {
  std::fprintf(stderr, "zr-bench-gen: %s\n", message.c_str());
  return false;
}

// Set during static initialisation, before main runs, so the times printed cover the whole run.
// The writer threads only read it.
const auto g_start = std::chrono::steady_clock::now();

// Runs on the writer threads, so lines appear in the order the archives finish. The ratio is text
// size over file size: 4 MiB of text in a 1 MiB file prints as 4.00x.
void Note(const std::string& path, std::size_t entries, std::uint64_t raw_bytes) {
  std::error_code ec;
  auto size = std::filesystem::file_size(path, ec);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - g_start).count();
  std::fprintf(stderr, "  %-22s %7zu entries %7.1f MiB, %.2fx smaller than the text  (at %.0f s)\n",
               std::filesystem::path(path).filename().c_str(), entries, size / 1048576.0,
               size ? static_cast<double>(raw_bytes) / size : 0.0, seconds);
}

// Every set as a ZIP and as a Legacy archive, each written on a thread of its
// own: the 1,000,000-entry ones take the longest to compress.
bool WriteSets(const std::string& dir, const std::vector<std::string>& texts) {
  std::string error;
  if (!MakeDirs(dir + "/sets", error)) return Fail(error);
  struct Job {
    std::size_t count;
    bool zip;
    bool ok = false;
    std::string error;
  };
  // The list must be complete before the first thread starts, because each thread holds a
  // reference to its job and a later push_back could move them. A thread writes only to its own
  // job and merely reads texts, so no lock is needed.
  std::vector<Job> jobs;
  for (std::size_t count : kSetSizes) {
    jobs.push_back({count, true, false, {}});
    jobs.push_back({count, false, false, {}});
  }
  std::vector<std::thread> threads;
  for (Job& job : jobs) {
    threads.emplace_back([&dir, &texts, &job] {
      std::uint64_t raw = 0;
      if (job.zip) {
        std::vector<ZipInput> zip;
        // Only a pointer to the text is stored, so all the jobs share one copy of the texts, which
        // must stay put until the threads are joined.
        for (std::size_t i = 0; i < job.count; ++i) zip.push_back({EntryName(i), &texts[i], true});
        job.ok = WriteZip(ZipSetPath(dir, job.count), zip, job.error);
      } else {
        std::vector<LegacyInput> legacy;
        for (std::size_t i = 0; i < job.count; ++i) legacy.push_back({EntryName(i), &texts[i], kZlib});
        job.ok = WriteLegacy(LegacySetPath(dir, job.count), legacy, job.error);
      }
      for (std::size_t i = 0; i < job.count; ++i) raw += texts[i].size();
      if (job.ok) Note(job.zip ? ZipSetPath(dir, job.count) : LegacySetPath(dir, job.count), job.count, raw);
    });
  }
  // Every thread is joined before any result is looked at, so an early return cannot leave one
  // running with references to these locals.
  for (std::thread& t : threads) t.join();
  for (const Job& job : jobs) {
    if (!job.ok) return Fail(job.error);
  }
  std::string folder = FolderSetPath(dir);
  for (std::size_t i = 0; i < kFolderSetSize; ++i) {
    std::string path = folder + "/" + EntryName(i);
    // Entry names contain folders, so the parent of each file has to exist before the file is
    // written.
    if (!MakeDirs(std::filesystem::path(path).parent_path().string(), error) ||
        !WriteWholeFile(path, texts[i], error)) {
      return Fail(error);
    }
  }
  return true;
}

// The five encodings of the big entry are independent and slow to compress,
// so each is written on a thread of its own.
bool WriteBig(const std::string& dir) {
  std::string error;
  if (!MakeDirs(dir + "/big", error)) return Fail(error);
  const std::string text = BigEntryText();
  struct Case {
    BigKind kind;
    bool zip;
    bool deflate;
    LegacyMethod method;
    bool ok = false;
    std::string error;
  };
  // The deflate flag matters only to the ZIP cases and the method only to the Legacy ones; the
  // other value in each row is a filler.
  Case cases[] = {{BigKind::kZipDeflate, true, true, kStored, false, {}},
                  {BigKind::kZipStored, true, false, kStored, false, {}},
                  {BigKind::kLegacyZlib, false, false, kZlib, false, {}},
                  {BigKind::kLegacyStored, false, false, kStored, false, {}},
                  {BigKind::kLegacyLzma, false, false, kLzma, false, {}}};
  std::vector<std::thread> threads;
  for (Case& c : cases) {
    threads.emplace_back([&dir, &text, &c] {
      std::string path = BigPath(dir, c.kind);
      c.ok = c.zip ? WriteZip(path, {{kBigEntryName, &text, c.deflate}}, c.error)
                   : WriteLegacy(path, {{kBigEntryName, &text, c.method}}, c.error);
    });
  }
  for (std::thread& t : threads) t.join();
  bool ok = true;
  // Every failed case is reported, not just the first, and one failure is enough to make the
  // result false.
  for (const Case& c : cases) {
    if (c.ok) Note(BigPath(dir, c.kind), 1, text.size());
    else ok = Fail(c.error);
  }
  return ok;
}

// The smallest application: main.lua requires one module and prints one line.
bool WriteStartup(const std::string& dir) {
  // The archive writers take pointers to these strings, so they are named locals that outlive the
  // calls. The same three files go into each of the three forms.
  const std::string config = "{\"entry\": \"main.lua\"}\n";
  const std::string main_lua = "local greet = require(\"greet\")\nprint(greet.line())\n";
  const std::string greet_lua =
      "local M = {}\nfunction M.line()\n  return \"hello from a module\"\nend\nreturn M\n";
  std::string error;
  std::string folder = StartupPath(dir, "folder") + "/data";
  if (!MakeDirs(folder, error) || !WriteWholeFile(folder + "/bootstrap.json", config, error) ||
      !WriteWholeFile(folder + "/main.lua", main_lua, error) ||
      !WriteWholeFile(folder + "/greet.lua", greet_lua, error)) {
    return Fail(error);
  }
  if (!MakeDirs(StartupPath(dir, "zip"), error) ||
      !WriteZip(StartupPath(dir, "zip") + "/data.zip",
                {{"bootstrap.json", &config}, {"main.lua", &main_lua}, {"greet.lua", &greet_lua}},
                error)) {
    return Fail(error);
  }
  if (!MakeDirs(StartupPath(dir, "gsa"), error) ||
      !WriteLegacy(StartupPath(dir, "gsa") + "/data.gsa",
                   {{"bootstrap.json", &config, kStored},
                    {"main.lua", &main_lua, kZlib},
                    {"greet.lua", &greet_lua, kZlib}},
                   error)) {
    return Fail(error);
  }
  return true;
}

// A missing or unreadable stamp counts as out of date. The match is exact, so "3" followed by a
// newline would not pass for "3".
bool UpToDate(const std::string& stamp) {
  std::FILE* file = std::fopen(stamp.c_str(), "rb");
  if (!file) return false;
  char buffer[32] = {};
  std::size_t n = std::fread(buffer, 1, sizeof buffer - 1, file);
  std::fclose(file);
  return std::string(buffer, n) == kDataVersion;
}

int Run(const std::string& dir) {
  const std::string stamp = dir + "/" + DataStampName();
  if (UpToDate(stamp)) {
    std::fprintf(stderr, "zr-bench-gen: fixtures in %s are up to date\n", dir.c_str());
    return 0;
  }
  std::fprintf(stderr, "zr-bench-gen: writing fixtures into %s\n", dir.c_str());
  std::vector<std::string> texts;
  texts.reserve(kLargestSet);
  // The texts are made once, up front: the smaller sets are prefixes of the largest, so every set
  // and the folder can draw on this one vector.
  for (std::size_t i = 0; i < kLargestSet; ++i) texts.push_back(EntryText(i));
  bool big_ok = false;
  std::thread big([&dir, &big_ok] { big_ok = WriteBig(dir); });
  bool sets_ok = WriteSets(dir, texts) && WriteStartup(dir);
  // big_ok is written by the other thread and may be read only after this join, which is also
  // needed when the sets have failed.
  big.join();
  std::string error;
  // The stamp is written last, and only if everything else succeeded, so a run that fails or is
  // interrupted is done again next time. The error is non-empty only when the stamp itself failed;
  // the other writers have already reported theirs.
  if (!sets_ok || !big_ok || !WriteWholeFile(stamp, kDataVersion, error)) {
    if (!error.empty()) Fail(error);
    return 1;
  }
  double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - g_start).count();
  std::fprintf(stderr, "zr-bench-gen: done in %.1f s\n", seconds);
  return 0;
}

}  // namespace
}  // namespace zr::bench

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: zr-bench-gen DIR\n");
    // Wrong usage exits with 2, which keeps it apart from the 1 that Run returns when writing
    // fails.
    return 2;
  }
  return zr::bench::Run(argv[1]);
}
