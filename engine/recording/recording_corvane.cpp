// A stand-in for the engine module, for tests only: appends every call and its
// arguments to the file named by ZR_CORVANE_RECORD, and refuses to synchronise
// when ZR_CORVANE_REFUSE_SYNC is "1".
//
// Each record is one line of tab-separated fields: the call's name, its
// arguments, and "stderr=<n>", the size of standard error at the moment of the
// call when it is a regular file (-1 otherwise), so a test can tell whether the
// launcher's failure line was already written.
#include "engine/corvane.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <initializer_list>
#include <string>

namespace {

long long StandardErrorSize() {
  std::error_code error;
  const std::filesystem::path stream("/proc/self/fd/2");
  if (!std::filesystem::is_regular_file(stream, error)) return -1;
  const auto size = std::filesystem::file_size(stream, error);
  return error ? -1 : static_cast<long long>(size);
}

void AppendRecord(const char* call, std::initializer_list<const char*> args) {
  const char* path = std::getenv("ZR_CORVANE_RECORD");
  if (path == nullptr || *path == '\0') return;
  std::string line = call;
  for (const char* arg : args) {
    line += '\t';
    line += arg != nullptr ? arg : "(null)";
  }
  line += "\tstderr=" + std::to_string(StandardErrorSize()) + "\n";
  if (std::FILE* file = std::fopen(path, "ab")) {
    std::fwrite(line.data(), 1, line.size(), file);
    std::fclose(file);
  }
}

// Nothing may be thrown out of the extern "C" exports.
void Record(const char* call, std::initializer_list<const char*> args) {
  try {
    AppendRecord(call, args);
  } catch (const std::exception&) {
  }
}

}  // namespace

extern "C" bool zr_lua_sync_launcher_assets(const char* data_dir, const char* data_package,
                                            const char* working_dir, const char* logical_data_path,
                                            const char* archive_root) {
  Record("sync", {data_dir, data_package, working_dir, logical_data_path, archive_root});
  const char* refuse = std::getenv("ZR_CORVANE_REFUSE_SYNC");
  return !(refuse != nullptr && std::strcmp(refuse, "1") == 0);
}

extern "C" void zr_lua_unsync_launcher_assets(const char* data_dir, const char* data_package) {
  Record("unsync", {data_dir, data_package});
}
