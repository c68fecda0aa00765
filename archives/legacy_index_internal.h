// The Legacy archive's in-memory index, and the reader that builds it from the
// entry headers (legacy_index.cpp). Only archives/ uses it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <unordered_map>

namespace zr {

enum LegacyMethod : std::uint8_t {
  kLegacyStored = 0,
  kLegacyZlib = 1,
  kLegacyLzma = 2,
};

// Largest uncompressed entry the launcher accepts (512 MiB). Checked before
// anything is allocated for an entry, whatever its method.
inline constexpr std::uint32_t kLegacyMaxEntrySize = 0x20000000;
inline constexpr std::uint32_t kLegacyMaxAliasLength = 511;

struct LegacyEntry {
  std::uint8_t method = kLegacyStored;
  std::uint32_t size = 0;             // uncompressed
  std::uint32_t compressed_size = 0;  // payload length; equals size when stored
  std::int64_t offset = 0;            // absolute offset of the payload's first byte
};

struct LegacyIndex {
  std::int64_t archive_size = 0;
  std::uint32_t alignment = 0;  // 0 for a plain archive
  // Keyed by normalised entry name, compared byte by byte. Unordered: look-ups
  // are by exact name, and a listing sorts by offset.
  std::unordered_map<std::string, LegacyEntry> entries;
};

struct LegacyFileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using LegacyFile = std::unique_ptr<std::FILE, LegacyFileCloser>;

// Walks the archive at `path` once and fills `index`. On false, `error` holds
// the message of the first check that failed and `index` is unspecified.
// When `file` is given, it receives on success the open archive the walk
// read, for positional reads of the payloads later.
bool LoadLegacyIndex(const std::string& path, LegacyIndex& index, std::string& error,
                     LegacyFile* file = nullptr);

}  // namespace zr
