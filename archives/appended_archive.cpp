// Finding the ZIP archive appended to a program: after the program's own
// bytes, ending the file (or, in a signed Windows program, ending where the
// certificate table begins), with offsets counted from the file's start
// (zr-pack fuse) or from the archive's own start (cat).
#include "archives/appended_archive.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>

#include "archives/containers_internal.h"
#include "archives/little_endian.h"
#include "archives/zip_directory.h"
#include "archives/zip_errors.h"
#include "foundation/format.h"

namespace zr {
namespace {

// A PE file's certificate table (the Authenticode signature) is data
// directory 4. Its entry holds a file offset, not an address, and signing
// puts it last in the file.
constexpr std::uint64_t kPeHeaderOffsetField = 0x3C;
constexpr std::uint32_t kPeSignature = 0x00004550;  // "PE\0\0"
constexpr std::uint64_t kCoffHeaderSize = 20;
constexpr std::uint16_t kPe32Magic = 0x10B, kPe32PlusMagic = 0x20B;
constexpr std::uint32_t kCertificateDirectory = 4;
// Signing pads what comes before the table to a multiple of 8 with zeros.
constexpr std::uint64_t kCertificateAlignment = 8;

// The file's first bytes: an ELF64 header, which also holds where a PE
// file's header starts.
constexpr std::size_t kHeadSize = 64;

// A field that cannot be read means no certificate table, never a failure:
// the archive search that follows reads the same bytes and says why.
bool ReadU16(ByteSource& source, std::uint64_t at, std::uint16_t& value) {
  unsigned char bytes[2];
  if (!source.Read(at, bytes, sizeof bytes)) return false;
  value = DecodeLe16(bytes);
  return true;
}
bool ReadU32(ByteSource& source, std::uint64_t at, std::uint32_t& value) {
  unsigned char bytes[4];
  if (!source.Read(at, bytes, sizeof bytes)) return false;
  value = DecodeLe32(bytes);
  return true;
}

// Where a signed PE file's certificate table starts when it ends the file;
// the file's size for anything else. `head` holds the file's first
// `head_size` bytes.
std::uint64_t EndBeforeCertificates(ByteSource& source, const unsigned char* head, std::size_t head_size) {
  const std::uint64_t size = source.size();
  std::uint16_t magic = 0;
  std::uint32_t signature = 0, directories = 0, table = 0, table_size = 0;
  if (head_size < kPeHeaderOffsetField + 4 || DecodeLe16(head) != 0x5A4D) return size;
  const std::uint32_t pe = DecodeLe32(head + kPeHeaderOffsetField);
  if (!ReadU32(source, pe, signature) || signature != kPeSignature) return size;
  const std::uint64_t optional = std::uint64_t{pe} + 4 + kCoffHeaderSize;
  if (!ReadU16(source, optional, magic) || (magic != kPe32Magic && magic != kPe32PlusMagic)) return size;
  const std::uint64_t count_at = optional + (magic == kPe32Magic ? 92 : 108);
  if (!ReadU32(source, count_at, directories) || directories <= kCertificateDirectory) return size;
  const std::uint64_t entry = count_at + 4 + 8 * kCertificateDirectory;
  if (!ReadU32(source, entry, table) || !ReadU32(source, entry + 4, table_size)) return size;
  if (table_size == 0 || table > size || std::uint64_t{table} + table_size != size) return size;
  return table;
}

// An ELF header's field of `width` bytes, in the file's byte order.
std::uint64_t ElfField(const unsigned char* at, std::size_t width, bool big_endian) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < width; ++i) value |= std::uint64_t{at[big_endian ? width - 1 - i : i]} << (8 * i);
  return value;
}

// Where an ELF program's section header table ends, which linkers and strip
// put last, after everything else the program holds; 0 when `head` is no
// ELF header or does not say (no table, or its count kept elsewhere).
std::uint64_t ElfSectionTableEnd(const unsigned char* head, std::size_t head_size) {
  if (head_size < 6 || head[0] != 0x7F || head[1] != 'E' || head[2] != 'L' || head[3] != 'F') return 0;
  const unsigned char elf_class = head[4], byte_order = head[5];
  if ((elf_class != 1 && elf_class != 2) || (byte_order != 1 && byte_order != 2)) return 0;
  const bool wide = elf_class == 2, big = byte_order == 2;
  if (head_size < (wide ? 64u : 52u)) return 0;
  const std::uint64_t table = ElfField(head + (wide ? 0x28 : 0x20), wide ? 8 : 4, big);
  const std::uint64_t entry_size = ElfField(head + (wide ? 0x3A : 0x2E), 2, big);
  const std::uint64_t entries = ElfField(head + (wide ? 0x3C : 0x30), 2, big);
  if (table == 0 || entry_size == 0 || entries == 0 || table > UINT64_MAX - entries * entry_size) return 0;
  return table + entries * entry_size;
}

// Tries `attempt` on the first bytes of `whole` up to each place an appended
// archive may end, nearest the end first, until one gives anything but
// kNotAnArchive; kNotAnArchive when none does.
template <typename Attempt>
ZipError TryAppendedEnds(const std::shared_ptr<ByteSource>& whole, Attempt attempt) {
  const std::uint64_t size = whole->size();
  unsigned char head[kHeadSize];
  std::size_t head_size = static_cast<std::size_t>(std::min<std::uint64_t>(kHeadSize, size));
  if (!whole->Read(0, head, head_size)) head_size = 0;
  // A program that ends with its own section headers has nothing appended:
  // its tail (64 KiB that every launch would read) need not be searched.
  const std::uint64_t own_end = ElfSectionTableEnd(head, head_size);
  if (own_end != 0 && own_end == size) return ZipError::kNotAnArchive;
  const std::uint64_t table = EndBeforeCertificates(*whole, head, head_size);
  // Signing pads the program to a multiple of 8 with zeros before the
  // table, so the archive may end up to 7 bytes before it.
  for (std::uint64_t end = table; end + kCertificateAlignment > table; --end) {
    const ZipError code = attempt(MakePrefixSource(whole, end));
    if (code != ZipError::kNotAnArchive) return code;
    unsigned char byte = 1;
    if (end == size || end == 0 || !whole->Read(end - 1, &byte, 1) || byte != 0) break;
  }
  return ZipError::kNotAnArchive;
}

}  // namespace

AppendedArchive OpenAppendedArchiveSource(std::unique_ptr<ByteSource> source, const std::string& name,
                                          std::shared_ptr<AssetContainer>& out, std::string& error) {
  const std::shared_ptr<ByteSource> whole = std::move(source);
  std::shared_ptr<AssetContainer> container;
  std::string reason;
  // Where the archive should end, what follows a sound one that does not.
  std::uint64_t followed_by = 0;
  bool at_the_end = true;
  const ZipError code = TryAppendedEnds(whole, [&](std::unique_ptr<ByteSource> prefix) {
    ZipError attempt = ZipError::kNone;
    std::uint64_t after = 0;
    reason.clear();
    container = MakeZipContainer(std::move(prefix), name, ZipPlacement::kAppended, reason, &attempt, &after);
    if (at_the_end) followed_by = after;
    at_the_end = false;
    return attempt;
  });
  if (container) {
    out = std::move(container);
    return AppendedArchive::kFound;
  }
  if (code != ZipError::kNotAnArchive) {
    error = std::move(reason);
    return AppendedArchive::kFailed;
  }
  // A tool that wrote after fusing (or a signing tool that appends after its
  // table) broke the program; running other data instead would hide it.
  if (followed_by != 0) {
    error = Format("%1 bytes follow the appended archive").Arg(static_cast<std::int64_t>(followed_by)).text;
    return AppendedArchive::kFailed;
  }
  return AppendedArchive::kAbsent;
}

ZipError ReadAppendedDirectory(const std::shared_ptr<ByteSource>& whole, ZipDirectory& directory,
                               std::shared_ptr<ByteSource>& archive) {
  return TryAppendedEnds(whole, [&](std::unique_ptr<ByteSource> prefix) {
    const ZipError code = directory.Read(*prefix, ZipPlacement::kAppended);
    if (code == ZipError::kNone) archive = std::move(prefix);
    return code;
  });
}

AppendedArchive OpenAppendedArchive(const std::string& path, std::shared_ptr<AssetContainer>& out, std::string& error) {
  std::string cause;
  std::unique_ptr<ByteSource> source = OpenFileSource(path, cause);
  if (!source) {
    error = OpenFailureText(path, cause);
    return AppendedArchive::kFailed;
  }
  return OpenAppendedArchiveSource(std::move(source), path, out, error);
}

}  // namespace zr
