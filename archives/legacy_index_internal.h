// The Legacy archive's in-memory index, and the reader that builds it from the
// entry headers (legacy_index.cpp). Only archives/ uses it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "archives/byte_source.h"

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
// order. Built once by one pass over the archive, so it is made for that:
// the names share a few large blocks and the table holds small slots that
// move on growth without touching a name.
class LegacyIndex final {
 public:
  std::int64_t archive_size = 0;
  std::uint32_t alignment = 0;  // 0 for a plain archive

  LegacyIndex() = default;
  LegacyIndex(const LegacyIndex&) = delete;
  LegacyIndex& operator=(const LegacyIndex&) = delete;
  LegacyIndex(LegacyIndex&&) = default;
  LegacyIndex& operator=(LegacyIndex&&) = default;

  // Null when no entry has this name.
  const LegacyEntry* Find(std::string_view name) const;
  // A new, zeroed entry for `name` (at most 65,535 bytes); null when the name
  // is already present.
  LegacyEntry* Add(std::string_view name);

  // Add in two steps, for the reader of a large archive: Append adds the
  // entry at the end of the file order and starts fetching its place in the
  // table; Settle, called before the next Append and once at the end, puts it
  // there. So the fetch overlaps with reading the next entry's header. False
  // from Settle when the last entry's name was already present; the index is
  // then fit only to be thrown away. Find sees an entry once it is settled.
  LegacyEntry* Append(std::string_view name);
  bool Settle();

  std::size_t size() const { return records_.size(); }
  // The i-th entry in file order, and its name.
  const LegacyEntry& entry(std::size_t i) const { return records_[i].entry; }
  std::string_view name(std::size_t i) const { return {records_[i].name, records_[i].name_length}; }

 private:
  struct Record {
    LegacyEntry entry;
    const char* name = nullptr;  // in one of blocks_
    std::uint16_t name_length = 0;
  };
  // An empty slot has record 0; otherwise record - 1 indexes records_. The
  // hash is kept so that growing never hashes a name again.
  struct Slot {
    std::uint32_t hash = 0;
    std::uint32_t record = 0;
  };

  std::size_t FindSlot(std::string_view name, std::uint32_t hash) const;
  void Grow();
  const char* StoreName(std::string_view name);

  std::vector<Record> records_;
  std::vector<Slot> slots_;  // a power of two in size, probed linearly
  std::vector<std::unique_ptr<char[]>> blocks_;
  char* block_next_ = nullptr;
  std::size_t block_left_ = 0;
  std::size_t next_block_size_ = 4096;  // small first, so a small archive stays small
  bool pending_ = false;  // the last record awaits Settle
  std::uint32_t pending_hash_ = 0;
};

// Walks the archive in `source` once and fills `index`. On false, `error`
// holds the message of the first check that failed and `index` is
// unspecified.
bool LoadLegacyIndex(ByteSource& source, LegacyIndex& index, std::string& error);

// The same for the archive at `path`, which must be a regular file ("file
// not found") that opens ("failed to open '<path>': <reason>"). When
// `source` is given, it receives on success the open archive the walk read,
// for positional reads of the payloads later.
bool LoadLegacyIndex(const std::string& path, LegacyIndex& index, std::string& error,
                     std::unique_ptr<ByteSource>* source = nullptr);

}  // namespace zr
