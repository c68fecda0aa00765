// Opening an archive file for reading, with a message that names the failure.
#include "archives/archive_file.h"

#include "foundation/format.h"
#include "foundation/platform.h"

namespace zr {

bool OpenForReading(std::FILE*& file, const std::string& path, std::string& error) {
  int error_number = 0;
  std::FILE* opened = platform::OpenStream(path, "rb", error_number);
  if (opened == nullptr) {
    error = Format("failed to open '%1': %2").Arg(path).Arg(platform::ErrorText(error_number)).text;
    return false;
  }
  file = opened;
  return true;
}

}  // namespace zr
