// Finding the ZIP archive appended to a program: after the program's own
// bytes, ending the file (or, in a signed Windows program, ending where the
// certificate table begins), with offsets counted from the file's start
// (zr-pack fuse) or from the archive's own start (cat).
#include "archives/appended_archive.h"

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
// the file's size for anything else.
std::uint64_t EndBeforeCertificates(ByteSource& source) {
  const std::uint64_t size = source.size();
  std::uint16_t mz = 0, magic = 0;
  std::uint32_t pe = 0, signature = 0, directories = 0, table = 0, table_size = 0;
  if (!ReadU16(source, 0, mz) || mz != 0x5A4D || !ReadU32(source, kPeHeaderOffsetField, pe)) return size;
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

// Tries `attempt` on the first bytes of `whole` up to each place an appended
// archive may end, nearest the end first, until one gives anything but
// kNotAnArchive; kNotAnArchive when none does.
template <typename Attempt>
ZipError TryAppendedEnds(const std::shared_ptr<ByteSource>& whole, Attempt attempt) {
  const std::uint64_t size = whole->size();
  const std::uint64_t table = EndBeforeCertificates(*whole);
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
