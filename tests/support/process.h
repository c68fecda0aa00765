// Runs a program as a child process for the tests that need a real launcher:
// fork/exec on Linux, CreateProcessW on Windows.
#pragma once

#include <string>
#include <vector>

namespace zr::testing {

struct ChildOutcome {
  // False when the child never ran to an end the system reports (it could
  // not be created or started, or its end came with no exit code): `exited`
  // and `status` then mean nothing, and `failure` says what happened.
  bool started = false;
  bool exited = false;  // false: ended by a signal (Linux) or an exception code (Windows)
  int status = -1;      // the exit status, else the signal or exception code
  std::string failure;

  // For test messages: "exit status 1", "signal 11", or the failure.
  std::string Describe() const;
};

// Runs `program` with `arguments` in `folder`, its standard output and
// standard error written to the files named (created or emptied; "" discards
// the stream), standard input empty. Waits for it to end. A child that did
// not start (under load wine now and then fails to create one) is tried once
// more; the outcome says when the second try did not start either, and is
// then no result of the program's.
ChildOutcome RunChild(const std::string& program, const std::vector<std::string>& arguments,
                      const std::string& folder, const std::string& output_file, const std::string& error_file);

}  // namespace zr::testing
