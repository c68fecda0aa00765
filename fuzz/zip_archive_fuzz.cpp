// Fuzz target: arbitrary bytes opened as an archive, every ZIP entry read.
//
// libzip, opened on the same bytes, lists the names and the central
// directory's sizes and checksums. The container must agree with it: every
// first occurrence of a file name is found, directories are not, and a read
// either fails with a listed message or yields exactly the declared size
// with the declared CRC-32 (so it can never hand out another entry's bytes).
#include <zip.h>
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <string>

#include "archives/container.h"
#include "fuzz/archive_messages.h"
#include "fuzz/fuzz_support.h"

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

void CheckEntry(AssetContainer& container, const ListedEntry& entry) {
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
}

void CheckInput(const std::string& bytes) {
  const std::string& path = WriteScratchFile(bytes);
  std::shared_ptr<AssetContainer> container;
  std::string error;
  int kind = kArchiveUnrecognised;
  bool opened = OpenArchive(path, container, error, &kind);
  if (kind != kArchiveZip) return;  // other kinds belong to other harnesses
  if (!opened) {
    ZR_FUZZ_CHECK(container == nullptr, "out set on failure");
    ZR_FUZZ_CHECK(IsZipMessage(error), "\"" + Printable(error) + "\"");
    return;
  }
  ZR_FUZZ_CHECK(container != nullptr && container->kind == kArchiveZip, "container kind");
  ZipListing listing(bytes);
  if (!listing.ok()) return;  // the container may be the more lenient reader
  std::set<std::string> seen;
  for (zip_int64_t i = 0; i < listing.count(); ++i) {
    ListedEntry entry;
    // Of two equal names the first in the central directory is the one found.
    if (listing.Entry(static_cast<zip_uint64_t>(i), entry) && seen.insert(entry.name).second)
      CheckEntry(*container, entry);
  }
  // A missing name is "not here", with the error slot left alone.
  const std::string missing = "\x01 not an entry";
  std::string data;
  if (seen.count(missing) == 0)
    ZR_FUZZ_CHECK(!container->ReadEntry(missing, data, &error) && error.empty(), "a name nobody stored");
}

}  // namespace
}  // namespace zr::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  zr::fuzz::CheckInput(std::string(reinterpret_cast<const char*>(data), size));
  return 0;
}
