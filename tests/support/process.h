// Runs a program as a child process for the tests that need a real launcher:
// fork/exec on Linux, CreateProcessW on Windows.
#pragma once

#include <string>
#include <vector>

namespace zr::testing {

struct ChildOutcome {
  bool exited = false;  // false: ended by a signal (Linux) or an exception code (Windows)
  int status = -1;      // the exit status, else the signal or exception code
};

// Runs `program` with `arguments` in `folder`, its standard output and
// standard error written to the files named (created or emptied; "" discards
// the stream), standard input empty. Waits for it to end.
ChildOutcome RunChild(const std::string& program, const std::vector<std::string>& arguments,
                      const std::string& folder, const std::string& output_file, const std::string& error_file);

}  // namespace zr::testing
