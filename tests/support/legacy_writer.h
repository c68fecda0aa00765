// Builds Legacy archives byte by byte for tests: plain or enhanced headers,
// any alignment and gap byte, each way of ending the table, and entries with
// payloads either encoded here or given raw. Field values can be overridden,
// so broken archives are built as easily as good ones. It shares no code with
// the reader it tests.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zr::testing {

// How the entry table ends.
enum class LegacyEnd {
  kFileEnd,        // the file ends where the next entry would start
  kMarker,         // FF FF FF FF at the unaligned start of the next entry
  kAlignedMarker,  // FF FF FF FF as an alias length, at its aligned position
};

struct LegacyEntrySpec {
  std::string alias;             // stored exactly as given
  std::uint8_t method = 0;       // written as is, also when invalid
  std::string data;              // the entry's bytes, encoded by `method`
  // Written instead of the encoded data, byte for byte.
  std::optional<std::string> payload = std::nullopt;
  // Field overrides. By default the alias length is the alias's, the size
  // is data's length (the payload's for a raw stored entry) and the
  // compressed size is the payload's length.
  std::optional<std::uint32_t> alias_length = std::nullopt;
  std::optional<std::uint32_t> size = std::nullopt;
  std::optional<std::uint32_t> compressed_size = std::nullopt;
  // A stored entry of this many zero bytes that WriteLegacyFile leaves as a
  // hole in a sparse file (MakeLegacyBytes writes the zeros). Replaces data.
  std::uint32_t hole = 0;
};

struct LegacyArchiveSpec {
  bool enhanced = false;        // "DRAN" with alignment and header word
  std::uint32_t alignment = 0;  // written only when enhanced
  std::uint32_t header_word = 0;
  char gap_fill = 0;            // the bytes skipped by alignment
  LegacyEnd end = LegacyEnd::kFileEnd;
  std::string trailer;          // bytes after the end
  std::vector<LegacyEntrySpec> entries;
};

// File offsets of one entry's fields, for damaging one of them.
struct LegacyEntryLayout {
  std::uint64_t start = 0;  // unaligned, after the previous payload
  std::uint64_t alias_length = 0;
  std::uint64_t alias = 0;
  std::uint64_t method = 0;
  std::uint64_t size = 0;
  std::uint64_t compressed_size = 0;  // 0 for a stored entry, which has none
  std::uint64_t payload = 0;
  std::uint64_t payload_end = 0;
};
struct LegacyLayout {
  std::vector<LegacyEntryLayout> entries;
  std::uint64_t table_end = 0;  // where the end marker (or the file) starts
};

std::string MakeLegacyBytes(const LegacyArchiveSpec& spec, LegacyLayout* layout = nullptr);

// Writes the archive to `path`, with entry holes left unwritten. False when
// the file cannot be written.
bool WriteLegacyFile(const std::string& path, const LegacyArchiveSpec& spec,
                     LegacyLayout* layout = nullptr);

// A zlib stream (header, deflate data, Adler-32) of `data`.
std::string ZlibPayload(const std::string& data, int level = 6);
// The 5 LZMA property bytes followed by the raw stream of `data`, with or
// without the end-of-stream marker.
std::string LzmaPayload(const std::string& data, bool end_marker = true);

// Little-endian 32-bit value as 4 bytes.
std::string U32Bytes(std::uint32_t value);

}  // namespace zr::testing
