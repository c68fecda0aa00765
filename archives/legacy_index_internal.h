// The Legacy archive's in-memory index, and the reader that builds it from the
// entry headers (legacy_index.cpp). Only archives/ uses it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "archives/byte_source.h"
#include "archives/name_index.h"

namespace zr {

enum LegacyMethod : std::uint8_t {
  kLegacyStored = 0,
  kLegacyZlib = 1,
  kLegacyLzma = 2,
};

struct LegacyEntry {
  std::int64_t offset = 0;            // absolute offset of the payload's first byte
  std::uint32_t size = 0;             // uncompressed
  std::uint32_t compressed_size = 0;  // payload length; equals size when stored
  std::uint8_t method = kLegacyStored;
};

// Entries keyed by normalised name (compared byte by byte), kept in file
// order. Made for being filled once by one pass over an archive: entries are
// appended while the headers are read, their names packed into a few large
// blocks, and the name index is made once at the end, sized from the count.
class LegacyIndex final {
 public:
  std::int64_t archive_size = 0;
  std::uint32_t alignment = 0;  // 0 for a plain archive

  LegacyIndex() = default;
  LegacyIndex(const LegacyIndex&) = delete;
  LegacyIndex& operator=(const LegacyIndex&) = delete;
  LegacyIndex(LegacyIndex&&) = default;
  LegacyIndex& operator=(LegacyIndex&&) = default;

  // A new, zeroed entry for `name` (at most 65,535 bytes) after the others;
  // the pointer holds until the next Append. Names are checked by Build.
  LegacyEntry* Append(std::string_view name);
  // Makes the table over every entry appended. False when a name occurs
  // twice; `duplicate` is then the position of the first entry, in file
  // order, whose name an earlier one has, and the index is fit only to be
  // thrown away.
  bool Build(std::size_t& duplicate);

  static constexpr std::size_t kNoSlot = SIZE_MAX;
  // The position of the entry that has this name, or kNoSlot; every entry
  // is absent until Build.
  std::size_t FindSlot(std::string_view name) const;

  std::size_t size() const { return records_.size(); }
  // Bytes the index keeps: records, names and their index.
  std::size_t memory() const;
  // The i-th entry in file order, and its name.
  const LegacyEntry& entry(std::size_t i) const { return records_[i].entry; }
  std::string_view name(std::size_t i) const { return {records_[i].name, records_[i].name_length}; }

 private:
  struct Record {
    LegacyEntry entry;
    const char* name = nullptr;  // in one of blocks_
    std::uint16_t name_length = 0;
  };

  const char* StoreName(std::string_view name);
  NameIndex::Names IndexNames() const;

  std::vector<Record> records_;
  NameIndex index_;
  std::vector<std::unique_ptr<char[]>> blocks_;
  std::size_t block_bytes_ = 0;
  char* block_next_ = nullptr;
  std::size_t block_left_ = 0;
  std::size_t next_block_size_ = 4096;  // small first, so a small archive stays small
};

// Walks the archive in `source` once and fills `index`. On false, `error`
// holds the message of the first check that failed ("file read failed:
// <the system's reason>" when the archive could not be read) and `index` is
// unspecified.
bool LoadLegacyIndex(ByteSource& source, LegacyIndex& index, std::string& error);

// The same for the regular file at `path`; one that does not open gives
// "failed to open '<path>': <the system's reason>".
bool LoadLegacyIndex(const std::string& path, LegacyIndex& index, std::string& error);

}  // namespace zr
