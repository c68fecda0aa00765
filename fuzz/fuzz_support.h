// What every harness needs: a file on disk holding the current input (the
// containers read archives by path), a way to split one input into several
// strings, and a check that stops the run loudly whatever the build type.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zr::fuzz {

// Prints "invariant failed: <what>" with `detail` and aborts, so libFuzzer
// and the replayer both report the input as a finding.
[[noreturn]] void Fail(const char* what, const std::string& detail);

#define ZR_FUZZ_CHECK(condition, detail) \
  do {                                   \
    if (!(condition)) ::zr::fuzz::Fail(#condition, (detail)); \
  } while (0)

// Writes `bytes` to one file per process (in $ZR_FUZZ_SCRATCH_DIR, else
// /dev/shm, else $TMPDIR or /tmp; removed at exit) and
// returns its path. The path stays the same for the whole process, so each
// harness must release its container before the next input overwrites it.
const std::string& WriteScratchFile(const std::string& bytes);

// The input split at every NUL byte (an input without one is one piece).
std::vector<std::string> SplitAtNul(const std::uint8_t* data, std::size_t size);

// Printable form of arbitrary bytes for failure details: \xNN for anything
// outside printable ASCII, cut after `limit` bytes.
std::string Printable(const std::string& bytes, std::size_t limit = 200);

}  // namespace zr::fuzz
