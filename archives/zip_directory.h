// A ZIP archive's central directory, read once: every entry's record as
// stored, and an index of the names byte for byte. The container reads its
// entries through it, and tools list and check archives with it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "archives/byte_source.h"
#include "archives/name_index.h"
#include "archives/zip_errors.h"

namespace zr {

// An end-of-central-directory record without its comment; no shorter file
// can be a ZIP archive.
inline constexpr std::uint64_t kZipEndRecordSize = 22;
// The fixed part of a local header, before its name and extra field.
inline constexpr std::size_t kZipLocalHeaderSize = 30;

inline constexpr std::uint16_t kZipStored = 0;
inline constexpr std::uint16_t kZipDeflate = 8;
inline constexpr std::uint16_t kZipLzma = 14;
inline constexpr std::uint16_t kZipFlagEncrypted = 1 << 0;
inline constexpr std::uint16_t kZipFlagLzmaEndMarker = 1 << 1;
inline constexpr std::uint8_t kZipHostUnix = 3;

// One central-directory record, with ZIP64 sizes and offset already applied.
struct ZipEntry {
  std::uint64_t size;          // uncompressed
  std::uint64_t comp_size;
  std::uint64_t local_header;  // file offset of the entry's local header
  std::uint32_t name_offset;   // where the name starts in the name arena
  std::uint32_t crc;
  std::uint32_t external_attributes;
  std::uint16_t name_size;
  std::uint16_t extra_size;    // the central header's extra field, which the local header usually repeats
  std::uint16_t method;
  std::uint16_t flags;
  std::uint8_t host_system;    // high byte of "version made by"
  bool directory;              // a trailing '/', the DOS bit, or a Unix directory mode
};

// Where an archive lies in its file.
enum class ZipPlacement {
  kWhole,     // the file is the archive; offsets count from its start
  // The archive ends the file (its end record's comment ends exactly at the
  // end) and may follow other bytes, such as a program's; its offsets count
  // from the file's start or from the archive's own start.
  kAppended,
};

class ZipDirectory {
 public:
  // Finds the end record among the signatures in the file's last 65,557
  // bytes: those whose comment ends exactly at the end of the file first,
  // then the others (none when appended), each group nearest the end first;
  // the first that leads to a sound directory wins. Follows its ZIP64
  // records and reads every central header; entries' local header offsets
  // are then counted from the file's start. On failure the directory is
  // empty and the result says why (kNotAnArchive when appended and no end
  // record ends the file). For kRead, `*failed_read` (when given) says what
  // the read said.
  ZipError Read(ByteSource& source, ZipPlacement placement = ZipPlacement::kWhole,
                SourceRead* failed_read = nullptr);
  // After Read found no appended archive: how many bytes follow the end
  // record nearest the end that leads to a sound directory but whose
  // comment ends before the file does (a tool wrote after the archive); 0
  // when there is none.
  std::uint64_t followed_by() const { return followed_by_; }

  // In central-directory order, duplicates included.
  const std::vector<ZipEntry>& entries() const { return entries_; }
  std::string_view Name(const ZipEntry& entry) const {
    return std::string_view(names_.data() + entry.name_offset, entry.name_size);
  }
  // The first entry stored under exactly `name`, or null.
  const ZipEntry* Find(std::string_view name) const;
  // Positions in entries() of those whose name an earlier entry has, which
  // Find never gives; in increasing order.
  const std::vector<std::uint32_t>& shadowed() const { return shadowed_; }
  // Bytes the directory keeps: records, names and their index.
  std::size_t memory() const;

 private:
  // The file's last bytes, read once, where the end records are looked for.
  struct Tail {
    const unsigned char* bytes;
    std::uint64_t start;  // file offset of bytes[0]
    std::uint64_t size;
  };
  ZipError ReadAnnounced(ByteSource& source, const Tail& tail, std::uint64_t end_record, ZipPlacement placement,
                         SourceRead& failed);
  // Most archives end with their end record, or a short comment after it:
  // the candidate Read would try first, when it lies in the file's last
  // 4 KiB, is tried from one small read, which spares the 64 KiB that every
  // launch would otherwise read from its own program. False (the directory
  // empty) when it is not there or leads nowhere; Read then searches as
  // though this had not been tried.
  bool ReadNearTheEnd(ByteSource& source, ZipPlacement placement);
  // Sets followed_by_ from the first of `candidates` (end records whose
  // comment does not end the file) that leads to a sound directory; leaves
  // the directory empty.
  void FindFollowedArchive(ByteSource& source, const Tail& tail, const std::vector<std::size_t>& candidates);
  // `shift` is added to every local header offset.
  ZipError Parse(class DirectoryBytes& directory, std::uint64_t size, std::uint64_t count, std::uint64_t shift);
  void Index();
  NameIndex::Names IndexNames() const;

  std::vector<ZipEntry> entries_;
  std::string names_;                 // every name, back to back
  NameIndex index_;
  std::vector<std::uint32_t> shadowed_;
  std::uint64_t followed_by_ = 0;
};

// Whether `entry` counts as a directory: a name ending in '/', the DOS
// directory attribute, or a Unix directory mode in a Unix-made archive.
bool IsZipDirectory(std::string_view name, std::uint8_t host_system, std::uint32_t external_attributes);

}  // namespace zr
