// The ZIP container. libzip reads the central directory once, when the archive
// is opened; look-ups go through our own index of the names exactly as stored,
// and each read takes the entry's payload straight from the file, inflates it
// and checks it against the declared size and CRC-32 itself. libzip itself is
// loaded when the first ZIP archive is opened.
#include "archives/containers_internal.h"

#include <zip.h>
#define ZLIB_CONST
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "archives/crc32.h"
#include "archives/zip_directory_internal.h"
#include "archives/zip_errors_internal.h"
#include "archives/zip_library_internal.h"
#include "foundation/platform.h"

namespace zr {
namespace {

// Entries are read whole into memory. No asset an application loads comes
// near this, and it stops a forged declared size from claiming memory the
// archive could never fill.
constexpr std::uint64_t kMaxEntrySize = std::uint64_t{1} << 30;
static_assert(kMaxEntrySize <= UINT_MAX, "zlib counts output in uInt");

// Deflate turns one input byte into at most 1032 output bytes (a 258-byte
// match coded in two bits), so a declared size above that cannot be honest.
constexpr std::uint64_t kMaxDeflateRatio = 1032;

// Reads and CRC passes go in slices that stay in cache.
constexpr std::size_t kSliceSize = 256 * 1024;

// Read past a local header's fixed part, in the hope of taking in its name
// and extra field, and so the start of the payload, with the same call.
constexpr std::uint64_t kNameAndExtraSlack = 512;

// DOS directory attribute, and the Unix file-type bits of a directory, which
// Unix-made archives keep in the high 16 bits of the external attributes.
constexpr zip_uint32_t kDosDirectory = 0x10;
constexpr zip_uint32_t kUnixTypeMask = 0170000;
constexpr zip_uint32_t kUnixDirectory = 0040000;

struct ZipArchiveDiscarder {
  const ZipLibrary* zip;
  void operator()(zip_t* archive) const { zip->discard(archive); }
};
using ZipArchive = std::unique_ptr<zip_t, ZipArchiveDiscarder>;

// Whether a stream of `comp_size` bytes in `method` can produce `size` bytes.
bool SizeIsReachable(zip_uint16_t method, std::uint64_t size, std::uint64_t comp_size) {
  if (method == ZIP_CM_STORE) return size <= comp_size;
  // Rounded up without adding first: a ZIP64 size near 2^64 would wrap.
  return size / kMaxDeflateRatio + (size % kMaxDeflateRatio != 0 ? 1 : 0) <= comp_size;
}

// One raw inflate stream for all of a container's reads, reset before each.
class Inflater final {
 public:
  Inflater() = default;
  ~Inflater() {
    if (ready_) inflateEnd(&stream_);
  }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;

  // The stream, ready for a new payload with no input; null when zlib has
  // no memory for it.
  z_stream* Fresh() {
    if (!ready_) {
      ready_ = inflateInit2(&stream_, -MAX_WBITS) == Z_OK;
      if (!ready_) return nullptr;
    } else if (inflateReset(&stream_) != Z_OK) {
      return nullptr;
    }
    // inflateReset leaves the input alone, and a failed read can leave some.
    stream_.next_in = nullptr;
    stream_.avail_in = 0;
    return &stream_;
  }

 private:
  z_stream stream_{};
  bool ready_ = false;
};

// The archive's bytes around the latest read. A read that starts within what
// the window holds, or right after it, continues a pass through the archive
// and fills the whole window, so the entries that follow come from memory;
// any other read takes in only what it asks for.
class ArchiveWindow final {
 public:
  ArchiveWindow(std::FILE* file, std::uint64_t file_size) : file_(file), file_size_(file_size) {}

  // `count` (at most kSliceSize) bytes at `offset`, which the caller has
  // checked lie in the file, valid until the next call. Null when the file
  // gives fewer or memory runs out.
  const Bytef* Read(std::uint64_t offset, std::size_t count);

 private:
  std::FILE* const file_;
  const std::uint64_t file_size_;
  std::vector<Bytef> bytes_;
  std::uint64_t start_ = 0;  // file offset of bytes_[0]
  std::size_t held_ = 0;     // bytes of bytes_ that hold the file's bytes
};

const Bytef* ArchiveWindow::Read(std::uint64_t offset, std::size_t count) {
  const bool continues = held_ > 0 && offset >= start_ && offset - start_ <= held_;
  if (continues && held_ - (offset - start_) >= count) return bytes_.data() + (offset - start_);
  try {
    if (bytes_.empty()) bytes_.resize(kSliceSize);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  const std::size_t want =
      continues ? static_cast<std::size_t>(std::min<std::uint64_t>(bytes_.size(), file_size_ - offset)) : count;
  held_ = platform::ReadAt(file_, static_cast<std::int64_t>(offset), bytes_.data(), want);
  start_ = offset;
  if (held_ >= count) return bytes_.data();
  held_ = 0;
  return nullptr;
}

// The compressed bytes of one payload: those read together with the local
// header, then the rest, still in the file.
struct PayloadSource {
  const Bytef* head;        // the first bytes of the payload
  std::size_t head_size;
  std::uint64_t next;       // file offset of the first byte after `head`
  std::uint64_t remaining;  // bytes of the payload after `head`
};

// Stored payload, exactly `data.size()` bytes and then nothing more. What
// did not come with the header goes straight from the file into `data`.
int ReadStored(std::FILE* file, const PayloadSource& source, std::string& data, std::uint32_t& crc) {
  const std::size_t copied = std::min(source.head_size, data.size());
  if (copied > 0) std::memcpy(data.data(), source.head, copied);
  const std::size_t rest = data.size() - copied;
  if (rest > 0 && platform::ReadAt(file, static_cast<std::int64_t>(source.next), data.data() + copied, rest) != rest)
    return ZIP_ER_READ;
  if (source.head_size + source.remaining > data.size()) return kZipErrorUnexpectedSize;
  crc = Crc32(crc, data.data(), data.size());
  return ZIP_ER_OK;
}

// Deflated payload, inflated straight into `data`. Once `data` is full the
// stream gets a one-byte spill area: a byte landing there means the stream
// is longer than declared.
int InflatePayload(z_stream& stream, PayloadSource source, ArchiveWindow& window, std::string& data,
                   std::uint32_t& crc) {
  auto* out = reinterpret_cast<Bytef*>(data.data());
  const uLong size = data.size();
  Bytef spill;
  stream.next_in = source.head;
  stream.avail_in = static_cast<uInt>(source.head_size);
  for (;;) {
    if (stream.avail_in == 0 && source.remaining > 0) {
      std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kSliceSize, source.remaining));
      stream.next_in = window.Read(source.next, want);
      if (stream.next_in == nullptr) return ZIP_ER_READ;
      source.next += want;
      source.remaining -= want;
      stream.avail_in = static_cast<uInt>(want);
    }
    bool spilling = stream.total_out >= size;
    if (spilling) {
      stream.next_out = &spill;
      stream.avail_out = 1;
    } else {
      stream.next_out = out + stream.total_out;
      stream.avail_out = static_cast<uInt>(std::min<uLong>(kSliceSize, size - stream.total_out));
    }
    Bytef* from = stream.next_out;
    int status = inflate(&stream, Z_NO_FLUSH);
    if (stream.total_out > size) return kZipErrorUnexpectedSize;
    if (!spilling) crc = Crc32(crc, from, static_cast<std::size_t>(stream.next_out - from));
    if (status == Z_STREAM_END) return stream.total_out == size ? ZIP_ER_OK : kZipErrorUnexpectedSize;
    if (status == Z_MEM_ERROR) return ZIP_ER_MEMORY;
    // Z_BUF_ERROR: no progress although there was room for output, so the
    // compressed data stops mid-stream.
    if (status != Z_OK) return ZIP_ER_COMPRESSED_DATA;
  }
}

class ZipAssetContainer final : public AssetContainer {
 public:
  ZipAssetContainer(const std::string& path, const ZipLibrary& zip, ZipArchive archive, std::FILE* file,
                    std::uint64_t archive_size)
      : AssetContainer(kArchiveZip, path),
        zip_(zip),
        archive_(std::move(archive)),
        file_(file),
        archive_size_(archive_size),
        window_(file, archive_size) {}

  // Indexes every entry by its raw stored name and finds where each one
  // lies. ZIP_ER_OK or the failure's code.
  int BuildIndex();

  bool HasEntry(const std::string& name) const override {
    auto found = index_.find(name);
    return found != index_.end() && !found->second.directory;
  }

  bool ReadEntry(const std::string& name, std::string& data, std::string* error) override;

  void ForEachEntry(const EntryVisitor& visit) const override {
    for (const auto& [name, entry] : index_) visit(name, entry.directory);
  }

 private:
  struct Entry {
    zip_uint64_t index;
    bool directory;
  };

  bool IsDirectory(zip_uint64_t index, std::string_view name) const;
  int ReadWhole(zip_uint64_t index, std::string& data);
  int ReadPayload(zip_uint64_t index, const zip_stat_t& stat, std::string& data);
  int ReadLocalHeader(zip_uint64_t index, const zip_stat_t& stat, PayloadSource& source);

  const ZipLibrary& zip_;
  const ZipArchive archive_;
  // The archive file, owned by libzip's source. libzip reads through it only
  // while opening; every read after that is positional.
  std::FILE* const file_;
  const std::uint64_t archive_size_;  // bounds what an entry can claim to hold
  // Keys point at libzip's copies of the raw names, which live as long as
  // `archive_`. The first of two equal names keeps the key.
  std::unordered_map<std::string_view, Entry> index_;
  std::vector<EntryPlace> places_;  // by libzip's entry index
  ArchiveWindow window_;
  Inflater inflater_;
};

int ZipAssetContainer::BuildIndex() {
  zip_int64_t count = zip_.get_num_entries(archive_.get(), 0);
  if (count < 0) return ZIP_ER_INTERNAL;
  int code = ReadEntryPlaces(file_, archive_size_, static_cast<std::uint64_t>(count), places_);
  if (code != ZIP_ER_OK) return code;
  index_.reserve(static_cast<std::size_t>(count));
  for (zip_uint64_t i = 0; i < static_cast<zip_uint64_t>(count); ++i) {
    const char* raw = zip_.get_name(archive_.get(), i, ZIP_FL_ENC_RAW);
    if (raw == nullptr) return zip_.error_code_zip(zip_.get_error(archive_.get()));
    std::string_view name(raw);
    index_.try_emplace(name, Entry{i, IsDirectory(i, name)});
  }
  return ZIP_ER_OK;
}

bool ZipAssetContainer::IsDirectory(zip_uint64_t index, std::string_view name) const {
  if (!name.empty() && name.back() == '/') return true;
  zip_uint8_t system = 0;
  zip_uint32_t attributes = 0;
  if (zip_.file_get_external_attributes(archive_.get(), index, 0, &system, &attributes) != 0) return false;
  if (attributes & kDosDirectory) return true;
  return system == ZIP_OPSYS_UNIX && ((attributes >> 16) & kUnixTypeMask) == kUnixDirectory;
}

bool ZipAssetContainer::ReadEntry(const std::string& name, std::string& data, std::string* error) {
  auto found = index_.find(name);
  if (found == index_.end()) return false;
  const char* message = nullptr;
  if (found->second.directory) {
    message = "entry is a directory";
  } else {
    int code = ReadWhole(found->second.index, data);
    if (code == ZIP_ER_OK) return true;
    message = ZipErrorText(code);
  }
  if (error) *error = message;
  return false;
}

int ZipAssetContainer::ReadWhole(zip_uint64_t index, std::string& data) {
  zip_stat_t stat;
  zip_.stat_init(&stat);
  if (zip_.stat_index(archive_.get(), index, 0, &stat) != 0) {
    int code = zip_.error_code_zip(zip_.get_error(archive_.get()));
    zip_.error_clear(archive_.get());
    return code;
  }
  constexpr zip_uint64_t kNeeded = ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_CRC |
                                   ZIP_STAT_COMP_METHOD | ZIP_STAT_ENCRYPTION_METHOD;
  if ((stat.valid & kNeeded) != kNeeded) return ZIP_ER_INCONS;
  if (stat.encryption_method != ZIP_EM_NONE) return ZIP_ER_ENCRNOTSUPP;
  if (stat.comp_method != ZIP_CM_STORE && stat.comp_method != ZIP_CM_DEFLATE) return ZIP_ER_COMPNOTSUPP;
  if (stat.comp_size > archive_size_) return ZIP_ER_INCONS;
  if (!SizeIsReachable(stat.comp_method, stat.size, stat.comp_size)) return kZipErrorUnexpectedSize;
  if (stat.size > kMaxEntrySize) return ZIP_ER_MEMORY;
  try {
    data.clear();
    data.resize(static_cast<std::size_t>(stat.size));
  } catch (const std::bad_alloc&) {
    return ZIP_ER_MEMORY;
  }
  return ReadPayload(index, stat, data);
}

int ZipAssetContainer::ReadPayload(zip_uint64_t index, const zip_stat_t& stat, std::string& data) {
  std::uint32_t crc = 0;
  // Some writers give an empty file no deflate stream at all.
  if (stat.comp_size == 0) return stat.crc == crc ? ZIP_ER_OK : ZIP_ER_CRC;
  PayloadSource source;
  int code = ReadLocalHeader(index, stat, source);
  if (code != ZIP_ER_OK) return code;
  // The raw payload, inflated here: zlib is told where the entry must end,
  // which libzip's own inflate would not enforce.
  if (stat.comp_method == ZIP_CM_STORE) {
    code = ReadStored(file_, source, data, crc);
  } else {
    z_stream* stream = inflater_.Fresh();
    if (stream == nullptr) return ZIP_ER_MEMORY;
    code = InflatePayload(*stream, source, window_, data, crc);
  }
  if (code != ZIP_ER_OK) return code;
  return crc == stat.crc ? ZIP_ER_OK : ZIP_ER_CRC;
}

// The payload of entry `index` starts right after its local header, which
// must carry its signature and leave room for the compressed bytes. The
// header is read together with what follows it, which is usually the whole
// payload.
int ZipAssetContainer::ReadLocalHeader(zip_uint64_t index, const zip_stat_t& stat, PayloadSource& source) {
  const EntryPlace& place = places_[index];
  int code = CheckLocalHeaderPlace(place, stat.crc, archive_size_);
  if (code != ZIP_ER_OK) return code;
  const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(
      {kSliceSize, archive_size_ - place.local_header, kLocalHeaderSize + kNameAndExtraSlack + stat.comp_size}));
  const Bytef* header = window_.Read(place.local_header, want);
  if (header == nullptr) return ZIP_ER_READ;
  std::uint64_t payload = 0;
  code = FindPayload(header, place.local_header, stat.comp_size, archive_size_, payload);
  if (code != ZIP_ER_OK) return code;
  const std::uint64_t read_end = place.local_header + want;
  const std::size_t head_size =
      read_end > payload ? static_cast<std::size_t>(std::min(read_end - payload, stat.comp_size)) : 0;
  source = PayloadSource{head_size > 0 ? header + (payload - place.local_header) : nullptr, head_size,
                         payload + head_size, stat.comp_size - head_size};
  return ZIP_ER_OK;
}

// Opens `path` with libzip over a stream of our own opening, so the file
// stays open for the archive's life. Null with a code on failure; `file`
// is the stream, which the archive owns.
ZipArchive OpenZip(const ZipLibrary& zip, const std::string& path, std::FILE*& file, std::uint64_t& size,
                   int& code) {
  ZipArchive none(nullptr, ZipArchiveDiscarder{&zip});
  int error_number = 0;
  file = platform::OpenStream(path, "rb", error_number);
  if (file == nullptr) {
    code = ZIP_ER_OPEN;
    return none;
  }
  std::int64_t end = -1;
  if (platform::SeekStream(file, 0, SEEK_END)) end = platform::TellStream(file);
  if (end < 0 || !platform::SeekStream(file, 0, SEEK_SET)) {
    std::fclose(file);
    code = ZIP_ER_SEEK;
    return none;
  }
  size = static_cast<std::uint64_t>(end);
  if (size < kEndRecordSize) {
    std::fclose(file);
    code = kZipErrorTooSmall;
    return none;
  }
  zip_error_t error;
  zip.error_init(&error);
  zip_source_t* source = zip.source_filep_create(file, 0, -1, &error);
  zip_t* archive = nullptr;
  if (source == nullptr) {
    std::fclose(file);  // the source never took the file over
  } else {
    archive = zip.open_from_source(source, ZIP_RDONLY, &error);
    if (archive == nullptr) zip.source_free(source);  // closes the file
  }
  if (archive == nullptr) code = zip.error_code_zip(&error);
  zip.error_fini(&error);
  return ZipArchive(archive, ZipArchiveDiscarder{&zip});
}

}  // namespace

std::shared_ptr<AssetContainer> MakeZipContainer(const std::string& path, std::string& error) {
  const ZipLibrary* zip = LoadZipLibrary(error);
  if (zip == nullptr) return nullptr;
  std::uint64_t size = 0;
  int code = ZIP_ER_OK;
  std::FILE* file = nullptr;
  ZipArchive archive = OpenZip(*zip, path, file, size, code);
  if (!archive) {
    error = ZipErrorText(code);
    return nullptr;
  }
  auto container = std::make_shared<ZipAssetContainer>(path, *zip, std::move(archive), file, size);
  code = container->BuildIndex();
  if (code != ZIP_ER_OK) {
    error = ZipErrorText(code);
    return nullptr;
  }
  return container;
}

}  // namespace zr
