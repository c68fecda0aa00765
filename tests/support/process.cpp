// Child processes for tests.
#include "tests/support/process.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "tests/support/temp_dir.h"

namespace zr::testing {

#if defined(_WIN32)
namespace {

// Runs one program to its end as a child process, with empty input and its output sent to files or
// discarded, and reports how it ended. On Windows the arguments are quoted into a single command
// line and the child inherits the opened file handles; elsewhere a forked child redirects its own
// streams and calls execv. Both wait without a time limit, so a child that hangs also hangs the
// test. A child that cannot be created leaves the default outcome, while a failed execv shows up
// as exit status 127.
std::wstring Wide(const std::string& utf8) { return FsPath(utf8).wstring(); }

// One argument quoted the way the runtime's command-line parser splits it back.
std::wstring Quoted(const std::wstring& argument) {
  // An empty argument must be quoted or it would vanish from the command line. Backslashes alone
  // need no quoting, as they are special only before a quote.
  if (!argument.empty() && argument.find_first_of(L" \t\"") == std::wstring::npos) return argument;
  std::wstring out = L"\"";
  std::size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes are held back until the next character is known. Before a quote they are doubled
    // and one more escapes the quote, so one backslash becomes three; before anything else they
    // stay as they are.
    if (c == L'"') out.append(backslashes * 2 + 1, L'\\');
    else out.append(backslashes, L'\\');
    backslashes = 0;
    out += c;
  }
  // The closing quote follows, so a trailing run is doubled too; otherwise its last backslash
  // would escape that quote.
  out.append(backslashes * 2, L'\\');
  return out + L"\"";
}

HANDLE InheritableFile(const std::string& path, bool write) {
  // TRUE makes the handle inheritable, without which the child could not use it as a standard
  // stream.
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  const std::wstring name = path.empty() ? L"NUL" : Wide(path);
  return CreateFileW(name.c_str(), write ? GENERIC_WRITE : GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                     write ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

ChildOutcome RunChild(const std::string& program, const std::vector<std::string>& arguments,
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
  // The program is named separately, so spaces in its path cannot be misread. The command line
  // goes in through data() because CreateProcessW may write to that buffer.
  const bool started = CreateProcessW(executable.c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                      directory.c_str(), &startup, &process);
  // The child has its own inherited copies by now, so the parent closes its handles whether or not
  // the start worked.
  for (HANDLE h : {input, output, error}) {
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
  if (!started) return outcome;
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  // Exception codes (access violation and the like) have the top bits set.
  outcome.exited = (code & 0xC0000000u) != 0xC0000000u;
  // An access violation, 0xC0000005, comes out as -1073741819.
  outcome.status = static_cast<int>(code);
  return outcome;
}

#else

ChildOutcome RunChild(const std::string& program, const std::vector<std::string>& arguments,
                      const std::string& folder, const std::string& output_file, const std::string& error_file) {
  // Holds pointers into the caller's strings and ends with the null that execv requires. It is
  // built before fork, so the child need not allocate.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    auto open_output = [](const std::string& path) {
      return path.empty() ? open("/dev/null", O_WRONLY) : open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    };
    const int in = open("/dev/null", O_RDONLY);
    const int out = open_output(output_file);
    const int err = open_output(error_file);
    // The output files are opened before chdir, so relative names refer to the parent's folder,
    // while a relative `program` is looked up from `folder`. Leaving by _exit keeps the child from
    // running the test program's exit handlers.
    if (in < 0 || out < 0 || err < 0 || chdir(folder.c_str()) != 0) _exit(127);
    dup2(in, STDIN_FILENO);
    dup2(out, STDOUT_FILENO);
    dup2(err, STDERR_FILENO);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  ChildOutcome outcome;
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child) return outcome;
  outcome.exited = WIFEXITED(status);
  outcome.status = outcome.exited ? WEXITSTATUS(status) : WTERMSIG(status);
  return outcome;
}

#endif

}  // namespace zr::testing
