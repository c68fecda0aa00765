// libzip's functions, resolved from the shared library the first time a ZIP
// archive is opened, and the seam that lets tests load another file instead.
#include "archives/zip_library_internal.h"

#include <mutex>
#include <string>
#include <type_traits>

#include "foundation/platform.h"

namespace zr {
namespace {

// Keeps one process-wide table of function pointers, loaded on demand under a mutex. A load fills
// a local table and copies it to the shared state only when no step gave a reason for failure.
constexpr const char* kZipLibraryFile = "libzip.so.4";

struct ZipLibraryState {
  std::mutex mutex;
  std::string file_name = kZipLibraryFile;
  bool loaded = false;
  ZipLibrary functions{};
};

ZipLibraryState& LibraryState() {
  // Built on the first call, thread-safe by the language's rules; its fixed address keeps pointers
  // to the table valid.
  static ZipLibraryState state;
  return state;
}

// Fills `zip` from `library`; false with the first symbol it lacks.
bool ResolveZipFunctions(void* library, ZipLibrary& zip, const char*& missing) {
  bool ok = true;
  auto resolve = [&](auto& function, const char* symbol) {
    // After the first failure the remaining calls do nothing, so `missing` keeps the first absent
    // symbol.
    if (!ok) return;
    function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(platform::FindSymbol(library, symbol));
    if (function == nullptr) {
      ok = false;
      missing = symbol;
    }
  };
  resolve(zip.error_clear, "zip_error_clear");
  resolve(zip.error_code_zip, "zip_error_code_zip");
  resolve(zip.error_fini, "zip_error_fini");
  resolve(zip.error_init, "zip_error_init");
  resolve(zip.discard, "zip_discard");
  resolve(zip.file_get_external_attributes, "zip_file_get_external_attributes");
  resolve(zip.get_error, "zip_get_error");
  resolve(zip.get_name, "zip_get_name");
  resolve(zip.get_num_entries, "zip_get_num_entries");
  resolve(zip.open_from_source, "zip_open_from_source");
  resolve(zip.source_filep_create, "zip_source_filep_create");
  resolve(zip.source_free, "zip_source_free");
  resolve(zip.stat_index, "zip_stat_index");
  resolve(zip.stat_init, "zip_stat_init");
  return ok;
}

}  // namespace

const ZipLibrary* LoadZipLibrary(std::string& error) {
  ZipLibraryState& state = LibraryState();
  std::lock_guard<std::mutex> lock(state.mutex);
  if (state.loaded) return &state.functions;
  std::string reason;
  void* library = platform::LoadSharedLibrary(state.file_name.c_str(), reason);
  ZipLibrary functions{};
  const char* missing = nullptr;
  if (library != nullptr && !ResolveZipFunctions(library, functions, missing))
    reason = state.file_name + " has no " + missing;
  // Both failures meet here, told by the text in `reason` alone, so a failed load must leave text
  // there. A lacking symbol gives, for example, "cannot load libzip: libzip.so.4 has no
  // zip_discard".
  if (!reason.empty()) {
    error = "cannot load libzip: " + reason;
    return nullptr;
  }
  state.functions = functions;
  state.loaded = true;
  return &state.functions;
}

void LoadZipLibraryFromForTesting(const char* file_name) {
  ZipLibraryState& state = LibraryState();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.file_name = file_name != nullptr ? file_name : kZipLibraryFile;
  // Clears only the flag: the old pointers stay in the table until a later load succeeds and
  // overwrites them in place.
  state.loaded = false;
}

}  // namespace zr
