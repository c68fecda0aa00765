// Where a ZIP archive's entries lie: the central directory read for each
// entry's local-header offset, and the check of a local header before its
// payload is read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace zr {

// An end-of-central-directory record without its comment; no shorter file
// can be a ZIP archive.
inline constexpr std::uint64_t kEndRecordSize = 22;
// The fixed part of a local header, before its name and extra field.
inline constexpr std::size_t kLocalHeaderSize = 30;

// What the container needs of one entry beyond what zip_stat_index gives.
struct EntryPlace {
  std::uint64_t local_header;
  // The central directory's CRC-32 of the entry, compared with libzip's at
  // every read: a directory other than the one libzip chose cannot slip in.
  std::uint32_t crc;
};

// Finds the central directory of `count` entries that an end record in the
// last 64 KiB announces, trying the records nearest the end first, and reads
// every entry's place from it. ZIP_ER_OK, or the failure's code.
int ReadEntryPlaces(std::FILE* file, std::uint64_t file_size, std::uint64_t count,
                    std::vector<EntryPlace>& places);

// Whether an entry whose CRC-32 libzip gives as `crc` can have its local
// header at `place` in an archive of `archive_size` bytes. ZIP_ER_OK or
// ZIP_ER_INCONS.
int CheckLocalHeaderPlace(const EntryPlace& place, std::uint32_t crc, std::uint64_t archive_size);

// The file offset of the payload of `comp_size` bytes behind `header`, the
// local header's fixed part (kLocalHeaderSize bytes) read at `local_header`.
// The header must carry its signature and leave room for the compressed
// bytes. ZIP_ER_OK or ZIP_ER_INCONS.
int FindPayload(const unsigned char* header, std::uint64_t local_header, std::uint64_t comp_size,
                std::uint64_t archive_size, std::uint64_t& payload);

}  // namespace zr
