// libzip, loaded the first time a ZIP archive is opened rather than with the
// program: it brings libcrypto and libbz2 along, and a launch from a folder or
// a Legacy archive needs none of them.
#pragma once

#include <zip.h>

#include <string>

namespace zr {

// The libzip functions the ZIP container calls, resolved from the library.
struct ZipLibrary {
  decltype(&zip_error_clear) error_clear;
  decltype(&zip_error_code_zip) error_code_zip;
  decltype(&zip_error_fini) error_fini;
  decltype(&zip_error_init) error_init;
  decltype(&zip_discard) discard;
  decltype(&zip_file_get_external_attributes) file_get_external_attributes;
  decltype(&zip_get_error) get_error;
  decltype(&zip_get_name) get_name;
  decltype(&zip_get_num_entries) get_num_entries;
  decltype(&zip_open_from_source) open_from_source;
  decltype(&zip_source_filep_create) source_filep_create;
  decltype(&zip_source_free) source_free;
  decltype(&zip_stat_index) stat_index;
  decltype(&zip_stat_init) stat_init;
};

// The library's functions, loaded on the first call; later calls return the
// same table, which lives until the process ends. On failure: null, and
// "cannot load libzip: <reason>" in `error`; the next call tries again.
// Safe to call from any thread.
const ZipLibrary* LoadZipLibrary(std::string& error);

// For tests: the next LoadZipLibrary loads `file_name` instead of the
// installed libzip (null: the installed one again). Containers already open
// keep working as long as every load between them and their end either fails
// or loads the installed libzip.
void LoadZipLibraryFromForTesting(const char* file_name);

}  // namespace zr
