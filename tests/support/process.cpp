// Child processes for tests.
#include "tests/support/process.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstring>

#include "tests/support/temp_dir.h"

namespace zr::testing {

namespace {

#if defined(_WIN32)
// Goes through FsPath so that UTF-8 names outside the ANSI code page reach the wide Windows calls
// unchanged.
std::wstring Wide(const std::string& utf8) { return FsPath(utf8).wstring(); }

// One argument quoted the way the runtime's command-line parser splits it back.
std::wstring Quoted(const std::wstring& argument) {
  // An empty argument has to be quoted, since bare it would vanish from the command line and shift
  // the ones after it.
  if (!argument.empty() && argument.find_first_of(L" \t\"") == std::wstring::npos) return argument;
  std::wstring out = L"\"";
  std::size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes are literal to the parser unless their run ends at a quote. There each is
    // doubled and one more escapes the quote, so one backslash before a quote becomes three.
    if (c == L'"') out.append(backslashes * 2 + 1, L'\\');
    else out.append(backslashes, L'\\');
    backslashes = 0;
    out += c;
  }
  // The closing quote comes next, so a trailing run is doubled too; otherwise `C:\my dir\` would
  // escape that quote and swallow the next argument.
  out.append(backslashes * 2, L'\\');
  return out + L"\"";
}

// The TRUE in the attributes makes the handle inheritable; without it the child could not use the
// handle as a standard stream. An empty path opens NUL, for reading or writing.
HANDLE InheritableFile(const std::string& path, bool write) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  const std::wstring name = path.empty() ? L"NUL" : Wide(path);
  return CreateFileW(name.c_str(), write ? GENERIC_WRITE : GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                     write ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// One try; `outcome.started` false when the child did not run to a reported end.
ChildOutcome TryChild(const std::string& program, const std::vector<std::string>& arguments,
                      const std::string& folder, const std::string& output_file, const std::string& error_file) {
  ChildOutcome outcome;
  std::wstring command = Quoted(Wide(program));
  for (const std::string& argument : arguments) command += L" " + Quoted(Wide(argument));
  HANDLE input = InheritableFile("", false);
  HANDLE output = InheritableFile(output_file, true);
  HANDLE error = InheritableFile(error_file, true);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = input;
  startup.hStdOutput = output;
  startup.hStdError = error;
  PROCESS_INFORMATION process{};
  const std::wstring directory = Wide(folder);
  const std::wstring executable = Wide(program);
  const bool started = CreateProcessW(executable.c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                      directory.c_str(), &startup, &process);
  // Read before the handles are closed, as a later call may replace the last error.
  const DWORD create_error = started ? 0 : GetLastError();
  for (HANDLE h : {input, output, error}) {
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
  if (!started) {
    outcome.failure = "did not start (CreateProcessW error " + std::to_string(create_error) + ")";
    return outcome;
  }
  const DWORD waited = WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = STILL_ACTIVE;
  const bool coded = waited == WAIT_OBJECT_0 && GetExitCodeProcess(process.hProcess, &code) && code != STILL_ACTIVE;
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  if (!coded) {
    outcome.failure = "ended with no exit code";
    return outcome;
  }
  outcome.started = true;
  // Exception codes (access violation and the like) have the top bits set.
  outcome.exited = (code & 0xC0000000u) != 0xC0000000u;
  // The cast keeps the bits, so an access violation, 0xC0000005, shows as -1073741819 with
  // `exited` false.
  outcome.status = static_cast<int>(code);
  return outcome;
}

void PauseBeforeRetry() { Sleep(200); }

#else

// One try; `outcome.started` false when the child could not be made or its
// program could not be run (exec's error comes back through a pipe that the
// exec closes).
ChildOutcome TryChild(const std::string& program, const std::vector<std::string>& arguments,
                      const std::string& folder, const std::string& output_file, const std::string& error_file) {
  // The pointers borrow from `program` and `arguments`, which outlive the call. execv needs the
  // null at the end.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  ChildOutcome outcome;
  int report[2];
  // Close-on-exec makes the pipe tell the outcomes apart: a successful exec closes the write end
  // and the parent reads nothing, while a failure sends one int.
  if (pipe2(report, O_CLOEXEC) != 0) {
    outcome.failure = std::string("did not start (pipe: ") + std::strerror(errno) + ")";
    return outcome;
  }
  const pid_t child = fork();
  if (child == 0) {
    close(report[0]);
    const auto fail = [&report](int error) {
      (void)!write(report[1], &error, sizeof error);
      // Leaves without running the exit handlers or flushing the stdio buffers copied from the
      // test process.
      _exit(127);
    };
    auto open_output = [](const std::string& path) {
      return path.empty() ? open("/dev/null", O_WRONLY) : open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    };
    const int in = open("/dev/null", O_RDONLY);
    const int out = open_output(output_file);
    const int err = open_output(error_file);
    // The folder changes after the output files are opened, so their relative paths start from the
    // parent's folder, but a relative `program` is looked up from `folder`.
    if (in < 0 || out < 0 || err < 0 || chdir(folder.c_str()) != 0) fail(errno);
    dup2(in, STDIN_FILENO);
    dup2(out, STDOUT_FILENO);
    dup2(err, STDERR_FILENO);
    execv(program.c_str(), argv.data());
    fail(errno);
  }
  // Saved at once because the close below may change errno.
  const int fork_error = errno;
  // While the parent held this end open, the read below would never see end of file after a
  // successful exec.
  close(report[1]);
  int exec_error = 0;
  const bool exec_failed = child > 0 && read(report[0], &exec_error, sizeof exec_error) == sizeof exec_error;
  close(report[0]);
  int status = 0;
  if (child < 0) {
    outcome.failure = std::string("did not start (fork: ") + std::strerror(fork_error) + ")";
    return outcome;
  }
  // Waits also after a failed exec, so that child is reaped and leaves no zombie.
  if (waitpid(child, &status, 0) != child) {
    outcome.failure = "ended with no exit status";
    return outcome;
  }
  if (exec_failed) {
    outcome.failure = std::string("did not start (") + std::strerror(exec_error) + ")";
    return outcome;
  }
  outcome.started = true;
  outcome.exited = WIFEXITED(status);
  // Exit status 3 gives `exited` true and 3; a segmentation fault gives false and 11, the signal's
  // number.
  outcome.status = outcome.exited ? WEXITSTATUS(status) : WTERMSIG(status);
  return outcome;
}

void PauseBeforeRetry() { usleep(200 * 1000); }

#endif

}  // namespace

// Only a child that did not start is repeated; one that ran and failed is returned as it is. When
// both tries fail, the failure text keeps both reasons.
ChildOutcome RunChild(const std::string& program, const std::vector<std::string>& arguments,
                      const std::string& folder, const std::string& output_file, const std::string& error_file) {
  ChildOutcome outcome = TryChild(program, arguments, folder, output_file, error_file);
  if (outcome.started) return outcome;
  PauseBeforeRetry();
  ChildOutcome again = TryChild(program, arguments, folder, output_file, error_file);
  if (!again.started) again.failure = outcome.failure + "; tried again: " + again.failure;
  return again;
}

std::string ChildOutcome::Describe() const {
  if (!started) return failure;
  return (exited ? "exit status " : "ended by signal or exception ") + std::to_string(status);
}

}  // namespace zr::testing
