// A listing of the entries of a Legacy archive, for tools that show or check
// archives. The launcher itself reads Legacy archives through OpenArchive.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zr {

struct LegacyListedEntry {
  std::string name;                   // normalised, as the launcher looks it up
  int method = 0;                     // 0 stored, 1 zlib, 2 LZMA
  std::uint32_t size = 0;             // uncompressed
  std::uint32_t compressed_size = 0;  // payload length
  std::int64_t offset = 0;            // absolute offset of the payload
};

// The entries of the Legacy archive at `path` in file order, read with the
// same checks and messages as the launcher's. `entries` is set only on success.
bool ListLegacyArchive(const std::string& path, std::vector<LegacyListedEntry>& entries,
                       std::string& error);

}  // namespace zr
