// A gzip-compressed tar archive written whole in memory, the same bytes for
// the same entries on every system: ustar headers with fixed owner, time and
// modes, and a gzip member with no name and no time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zr::pack {

struct TarEntry {
  std::string name;     // '/'-separated; a folder's ends in '/'
  std::string data;     // a file's bytes
  std::uint32_t mode;   // 0755, 0644
};

// The archive of `entries`, in the order given. False with a message when a
// name does not fit a ustar header (100 bytes, or 155 + 100 split at a '/').
bool WriteTarGz(const std::vector<TarEntry>& entries, std::string& out, std::string& error);

// The same time stamp for everything a release holds: 1980-01-01 00:00 UTC,
// the earliest a ZIP archive can record.
inline constexpr std::uint32_t kReleaseTime = 315532800;

}  // namespace zr::pack
