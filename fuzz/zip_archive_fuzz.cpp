// Fuzz target: arbitrary bytes opened as a ZIP archive from memory, every
// entry read.
//
// libzip, the independent reader, opens the same bytes. Where both accept
// the archive they must agree entry by entry, in central-directory order:
// names, sizes, CRC-32s, and the bytes whenever both can read an entry.
// Every first occurrence of a file name is found, directories are not, and
// a read either fails with a listed message or yields exactly the declared
// size with the declared CRC-32 (so it never hands out another entry's bytes).
// Every entry streamed ends as its whole read does, and the folder tree
// agrees with the entries.
#include <zip.h>
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "archives/container.h"
#include "archives/little_endian.h"
#include "archives/zip_directory.h"
#include "fuzz/archive_messages.h"
#include "fuzz/folder_tree_agreement.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/stream_agreement.h"

namespace zr::fuzz {
namespace {

constexpr std::uint32_t kDosDirectoryBit = 0x10;
constexpr std::uint32_t kUnixTypeMask = 0170000;
constexpr std::uint32_t kUnixDirectory = 0040000;

struct ListedEntry {
  std::string name;
  bool directory = false;  // a name ending in '/' or the DOS directory bit
  bool unix_directory = false;  // may count as a directory too
  bool has_size = false;
  std::uint64_t size = 0;
  bool has_crc = false;
  std::uint32_t crc = 0;
};

class ZipListing final {
 public:
  explicit ZipListing(const std::string& bytes) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    if (source != nullptr) {
      archive_ = zip_open_from_source(source, ZIP_RDONLY, &error);
      if (archive_ == nullptr) zip_source_free(source);
    }
    zip_error_fini(&error);
  }
  ~ZipListing() {
    if (archive_ != nullptr) zip_discard(archive_);
  }
  ZipListing(const ZipListing&) = delete;
  ZipListing& operator=(const ZipListing&) = delete;

  bool ok() const { return archive_ != nullptr; }

  // The entry's bytes as libzip reads them; false when it cannot.
  bool Bytes(zip_uint64_t index, std::uint64_t size, std::string& data) const {
    zip_file_t* file = zip_fopen_index(archive_, index, 0);
    if (file == nullptr) return false;
    data.clear();
    char buffer[16384];
    zip_int64_t n = 0;
    while (data.size() <= size && (n = zip_fread(file, buffer, sizeof buffer)) > 0)
      data.append(buffer, static_cast<std::size_t>(n));
    zip_fclose(file);
    return n == 0 && data.size() == size;
  }
  zip_int64_t count() const { return zip_get_num_entries(archive_, 0); }

  bool Entry(zip_uint64_t index, ListedEntry& entry) const {
    const char* name = zip_get_name(archive_, index, ZIP_FL_ENC_RAW);
    if (name == nullptr) return false;
    entry.name = name;
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    bool dos_directory = zip_file_get_external_attributes(archive_, index, 0, &system, &attributes) == 0 &&
                         (attributes & kDosDirectoryBit) != 0;
    entry.directory = (!entry.name.empty() && entry.name.back() == '/') || dos_directory;
    entry.unix_directory = system == ZIP_OPSYS_UNIX && ((attributes >> 16) & kUnixTypeMask) == kUnixDirectory;
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(archive_, index, ZIP_FL_ENC_RAW, &stat) == 0) {
      entry.has_size = (stat.valid & ZIP_STAT_SIZE) != 0;
      entry.size = stat.size;
      entry.has_crc = (stat.valid & ZIP_STAT_CRC) != 0;
      entry.crc = stat.crc;
    }
    return true;
  }

 private:
  zip_t* archive_ = nullptr;
};

std::uint32_t Crc32Of(const std::string& data) {
  uLong crc = crc32(0L, Z_NULL, 0);
  const auto* bytes = reinterpret_cast<const Bytef*>(data.data());
  std::size_t left = data.size();
  while (left > 0) {  // crc32 takes a 32-bit length
    uInt chunk = left > 0x40000000u ? 0x40000000u : static_cast<uInt>(left);
    crc = crc32(crc, bytes, chunk);
    bytes += chunk;
    left -= chunk;
  }
  return static_cast<std::uint32_t>(crc);
}

void CheckEntry(AssetContainer& container, const ListedEntry& entry, const std::string* oracle_bytes) {
  const std::string shown = Printable(entry.name);
  bool found = container.HasEntry(entry.name);
  if (entry.directory) {
    ZR_FUZZ_CHECK(!found, shown);
  } else if (!entry.unix_directory) {
    ZR_FUZZ_CHECK(found, shown);
  }
  std::string data;
  std::string error;
  bool read = container.ReadEntry(entry.name, data, &error);
  if (!found) {
    ZR_FUZZ_CHECK(!read && error == "entry is a directory", shown + ": \"" + Printable(error) + "\"");
    return;
  }
  if (!read) {
    ZR_FUZZ_CHECK(IsZipMessage(error), shown + ": \"" + Printable(error) + "\"");
    return;
  }
  if (entry.has_size)
    ZR_FUZZ_CHECK(data.size() == entry.size, shown + ": " + std::to_string(data.size()) + " bytes read, " +
                                                 std::to_string(entry.size) + " declared");
  if (entry.has_crc) ZR_FUZZ_CHECK(Crc32Of(data) == entry.crc, shown + ": CRC-32 differs from the declared one");
  if (oracle_bytes != nullptr) ZR_FUZZ_CHECK(data == *oracle_bytes, shown + ": bytes differ from libzip's");
}

// libzip's name for an entry stored as `raw`: it turns a NUL into a space.
std::string LibzipSpelling(std::string_view raw) {
  std::string name(raw);
  for (char& c : name)
    if (c == '\0') c = ' ';
  return name;
}

// How many end-record signatures lie where a reader looks for one.
std::size_t EndRecordCandidates(const std::string& bytes) {
  const std::size_t from = bytes.size() > kZipEndRecordSize + 0xFFFF ? bytes.size() - kZipEndRecordSize - 0xFFFF : 0;
  std::size_t count = 0;
  for (std::size_t at = bytes.find("PK\5\6", from); at != std::string::npos; at = bytes.find("PK\5\6", at + 1))
    ++count;
  return count;
}

// The central directory as our reader and libzip see it, index by index.
void CompareDirectories(const std::string& bytes, const ZipDirectory& ours, const ZipListing& listing) {
  ZR_FUZZ_CHECK(static_cast<zip_int64_t>(ours.entries().size()) == listing.count(),
                std::to_string(ours.entries().size()) + " entries, libzip " + std::to_string(listing.count()));
  // libzip prefers an Info-ZIP Unicode Path field (id 0x7075) to the stored
  // name; where one may be present, names can differ by design.
  const bool unicode_path = bytes.find("up") != std::string::npos;
  for (std::size_t i = 0; i < ours.entries().size(); ++i) {
    const ZipEntry& entry = ours.entries()[i];
    ListedEntry listed;
    if (!listing.Entry(i, listed)) continue;
    const std::string name = LibzipSpelling(ours.Name(entry));
    if (!unicode_path) ZR_FUZZ_CHECK(name == listed.name, Printable(name) + " vs " + Printable(listed.name));
    if (listed.has_size) ZR_FUZZ_CHECK(entry.size == listed.size, Printable(name) + ": size");
    if (listed.has_crc) ZR_FUZZ_CHECK(entry.crc == listed.crc, Printable(name) + ": CRC-32");
  }
}

void CheckInput(const std::string& bytes) {
  if (bytes.size() < 4 ||
      ArchiveKindFromSignature(DecodeLe32(reinterpret_cast<const unsigned char*>(bytes.data()))) != ArchiveKind::kZip)
    return;  // other kinds belong to other harnesses
  std::string error;
  std::shared_ptr<AssetContainer> container =
      OpenArchiveSource(MakeMemorySource(bytes.data(), bytes.size()), "fuzz.zip", error);
  if (!container) {
    ZR_FUZZ_CHECK(IsZipMessage(error), "\"" + Printable(error) + "\"");
    return;
  }
  ZR_FUZZ_CHECK(container->kind == ArchiveKind::kZip, "container kind");
  ZipDirectory directory;
  auto source = MakeMemorySource(bytes.data(), bytes.size());
  ZR_FUZZ_CHECK(directory.Read(*source) == ZipError::kNone, "the container opened what the reader refuses");
  for (const ZipEntry& entry : directory.entries()) CheckStreamAgrees(*container, std::string(directory.Name(entry)));
  CheckFolderTreeAgrees(*container);
  ZipListing listing(bytes);
  if (!listing.ok()) return;  // the container may be the more lenient reader
  // Between several end records that each lead to a directory, libzip picks
  // by checking local headers; ours takes the first. Only one record leaves
  // no choice, and then the directories must be the same.
  if (EndRecordCandidates(bytes) != 1) return;
  CompareDirectories(bytes, directory, listing);
  std::set<std::string> seen;
  for (zip_int64_t i = 0; i < listing.count(); ++i) {
    ListedEntry entry;
    const auto index = static_cast<zip_uint64_t>(i);
    if (!listing.Entry(index, entry)) continue;
    entry.name = std::string(directory.Name(directory.entries()[index]));
    // Of two equal names the first in the central directory is the one found.
    if (!seen.insert(entry.name).second) continue;
    std::string oracle;
    const bool oracle_read = entry.has_size && entry.size <= (1u << 24) && listing.Bytes(index, entry.size, oracle);
    CheckEntry(*container, entry, oracle_read ? &oracle : nullptr);
  }
  // A missing name is "not here", with the error slot left alone.
  const std::string missing = "\x01 not an entry";
  std::string data;
  error.clear();
  if (seen.count(missing) == 0)
    ZR_FUZZ_CHECK(!container->ReadEntry(missing, data, &error) && error.empty(), "a name nobody stored");
}

}  // namespace
}  // namespace zr::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  zr::fuzz::CheckInput(std::string(reinterpret_cast<const char*>(data), size));
  return 0;
}
