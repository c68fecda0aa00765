// The Legacy archive container: an index of named payloads built once when
// the archive is opened, and entry reads that reopen the file each time.
#include "archives/containers_internal.h"

namespace zr {

std::shared_ptr<AssetContainer> MakeLegacyContainer(const std::string& path, std::string& error) {
  // The index reader is not in place yet; refuse rather than pretend.
  (void)path;
  error = "Legacy archives cannot be read yet";
  return nullptr;
}

}  // namespace zr
