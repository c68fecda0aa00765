// The ZIP container. libzip reads the central directory once, when the archive
// is opened; look-ups go through our own index of the names exactly as stored,
// and each read takes the entry's raw payload from libzip and checks it
// against the declared size and CRC-32 itself. libzip itself is loaded when
// the first ZIP archive is opened.
#include "archives/containers_internal.h"

#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <new>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "archives/zip_errors_internal.h"
#include "archives/zip_library_internal.h"
#include "foundation/platform.h"

namespace zr {
namespace {

constexpr std::uint64_t kEndRecordSize = 22;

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

// DOS directory attribute, and the Unix file-type bits of a directory, which
// Unix-made archives keep in the high 16 bits of the external attributes.
constexpr zip_uint32_t kDosDirectory = 0x10;
constexpr zip_uint32_t kUnixTypeMask = 0170000;
constexpr zip_uint32_t kUnixDirectory = 0040000;

constexpr const char* kZipLibraryFile = "libzip.so.4";

struct ZipLibraryState {
  std::mutex mutex;
  std::string file_name = kZipLibraryFile;
  bool loaded = false;
  ZipLibrary functions{};
};

ZipLibraryState& LibraryState() {
  static ZipLibraryState state;
  return state;
}

// Fills `zip` from `library`; false with the first symbol it lacks.
bool ResolveZipFunctions(void* library, ZipLibrary& zip, const char*& missing) {
  bool ok = true;
  auto resolve = [&](auto& function, const char* symbol) {
    if (!ok) return;
    function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(platform::FindSymbol(library, symbol));
    if (function == nullptr) {
      ok = false;
      missing = symbol;
    }
  };
  resolve(zip.error_clear, "zip_error_clear");
  resolve(zip.error_code_zip, "zip_error_code_zip");
  resolve(zip.error_fini, "zip_error_fini");
  resolve(zip.error_init, "zip_error_init");
  resolve(zip.discard, "zip_discard");
  resolve(zip.fclose, "zip_fclose");
  resolve(zip.file_get_error, "zip_file_get_error");
  resolve(zip.file_get_external_attributes, "zip_file_get_external_attributes");
  resolve(zip.fopen_index, "zip_fopen_index");
  resolve(zip.fread, "zip_fread");
  resolve(zip.get_error, "zip_get_error");
  resolve(zip.get_name, "zip_get_name");
  resolve(zip.get_num_entries, "zip_get_num_entries");
  resolve(zip.open_from_source, "zip_open_from_source");
  resolve(zip.source_filep_create, "zip_source_filep_create");
  resolve(zip.source_free, "zip_source_free");
  resolve(zip.stat_index, "zip_stat_index");
  resolve(zip.stat_init, "zip_stat_init");
  return ok;
}

struct ZipFileCloser {
  const ZipLibrary* zip;
  void operator()(zip_file_t* file) const { zip->fclose(file); }
};
using ZipFile = std::unique_ptr<zip_file_t, ZipFileCloser>;

struct ZipArchiveDiscarder {
  const ZipLibrary* zip;
  void operator()(zip_t* archive) const { zip->discard(archive); }
};
using ZipArchive = std::unique_ptr<zip_t, ZipArchiveDiscarder>;

// A raw inflate stream, ended on every path.
struct Inflater {
  Inflater() { ok = inflateInit2(&stream, -MAX_WBITS) == Z_OK; }
  ~Inflater() {
    if (ok) inflateEnd(&stream);
  }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;

  z_stream stream{};
  bool ok = false;
};

int FileErrorCode(const ZipLibrary& zip, zip_file_t* file) {
  return zip.error_code_zip(zip.file_get_error(file));
}

// Whether a stream of `comp_size` bytes in `method` can produce `size` bytes.
bool SizeIsReachable(zip_uint16_t method, std::uint64_t size, std::uint64_t comp_size) {
  if (method == ZIP_CM_STORE) return size <= comp_size;
  // Rounded up without adding first: a ZIP64 size near 2^64 would wrap.
  return size / kMaxDeflateRatio + (size % kMaxDeflateRatio != 0 ? 1 : 0) <= comp_size;
}

// Stored payload: exactly `data.size()` bytes, and then nothing more.
int ReadStored(const ZipLibrary& zip, zip_file_t* file, std::string& data, uLong& crc) {
  std::size_t done = 0;
  while (done < data.size()) {
    std::size_t want = std::min(kSliceSize, data.size() - done);
    zip_int64_t got = zip.fread(file, data.data() + done, want);
    if (got < 0) return FileErrorCode(zip, file);
    if (got == 0) return kZipErrorUnexpectedSize;
    crc = crc32(crc, reinterpret_cast<const Bytef*>(data.data() + done), static_cast<uInt>(got));
    done += static_cast<std::size_t>(got);
  }
  char extra;
  zip_int64_t got = zip.fread(file, &extra, 1);
  if (got < 0) return FileErrorCode(zip, file);
  return got == 0 ? ZIP_ER_OK : kZipErrorUnexpectedSize;
}

// Deflated payload, inflated straight into `data`. Once `data` is full the
// stream gets a one-byte spill area: a byte landing there means the stream
// is longer than declared.
int InflatePayload(const ZipLibrary& zip, zip_file_t* file, std::string& data, uLong& crc,
                   std::vector<Bytef>& input) {
  Inflater inflater;
  if (!inflater.ok) return ZIP_ER_MEMORY;
  z_stream& stream = inflater.stream;
  auto* out = reinterpret_cast<Bytef*>(data.data());
  const uLong size = data.size();
  Bytef spill;
  bool input_done = false;
  for (;;) {
    if (stream.avail_in == 0 && !input_done) {
      zip_int64_t got = zip.fread(file, input.data(), input.size());
      if (got < 0) return FileErrorCode(zip, file);
      input_done = got == 0;
      stream.next_in = input.data();
      stream.avail_in = static_cast<uInt>(got);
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
    if (!spilling) crc = crc32(crc, from, static_cast<uInt>(stream.next_out - from));
    if (status == Z_STREAM_END) return stream.total_out == size ? ZIP_ER_OK : kZipErrorUnexpectedSize;
    if (status == Z_MEM_ERROR) return ZIP_ER_MEMORY;
    if (status != Z_OK && status != Z_BUF_ERROR) return ZIP_ER_COMPRESSED_DATA;
    // No progress although more was needed: the compressed data stops
    // mid-stream (or zlib refused input it was given).
    if (status == Z_BUF_ERROR && (input_done || stream.avail_in != 0)) return ZIP_ER_COMPRESSED_DATA;
  }
}

class ZipAssetContainer final : public AssetContainer {
 public:
  ZipAssetContainer(const std::string& path, const ZipLibrary& zip, ZipArchive archive,
                    std::uint64_t archive_size)
      : AssetContainer(kArchiveZip, path), zip_(zip), archive_(std::move(archive)), archive_size_(archive_size) {}

  // Indexes every entry by its raw stored name. ZIP_ER_OK or the failure's code.
  int BuildIndex();

  bool HasEntry(const std::string& name) const override {
    auto found = index_.find(name);
    return found != index_.end() && !found->second.directory;
  }

  bool ReadEntry(const std::string& name, std::string& data, std::string* error) override;

 private:
  struct Entry {
    zip_uint64_t index;
    bool directory;
  };

  bool IsDirectory(zip_uint64_t index, std::string_view name) const;
  int ReadWhole(zip_uint64_t index, std::string& data);
  int ReadPayload(zip_uint64_t index, const zip_stat_t& stat, std::string& data);

  const ZipLibrary& zip_;
  const ZipArchive archive_;
  const std::uint64_t archive_size_;  // bounds what an entry can claim to hold
  // Keys point at libzip's copies of the raw names, which live as long as
  // `archive_`. The first of two equal names keeps the key.
  std::unordered_map<std::string_view, Entry> index_;
  std::vector<Bytef> input_;  // compressed bytes in flight, kept between reads
};

int ZipAssetContainer::BuildIndex() {
  zip_int64_t count = zip_.get_num_entries(archive_.get(), 0);
  if (count < 0) return ZIP_ER_INTERNAL;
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
  uLong crc = crc32(0, nullptr, 0);
  // Some writers give an empty file no deflate stream at all.
  if (stat.comp_size == 0) return stat.crc == crc ? ZIP_ER_OK : ZIP_ER_CRC;
  // Raw payload: libzip's own inflate would not stop at the declared size.
  ZipFile file(zip_.fopen_index(archive_.get(), index, ZIP_FL_COMPRESSED), ZipFileCloser{&zip_});
  if (!file) {
    int code = zip_.error_code_zip(zip_.get_error(archive_.get()));
    zip_.error_clear(archive_.get());
    return code;
  }
  int code;
  if (stat.comp_method == ZIP_CM_STORE) {
    code = ReadStored(zip_, file.get(), data, crc);
  } else {
    if (input_.empty()) input_.resize(64 * 1024);
    code = InflatePayload(zip_, file.get(), data, crc, input_);
  }
  if (code != ZIP_ER_OK) return code;
  return crc == stat.crc ? ZIP_ER_OK : ZIP_ER_CRC;
}

// Opens `path` with libzip over a stream of our own opening, so the file
// stays open for the archive's life. Null with a code on failure.
ZipArchive OpenZip(const ZipLibrary& zip, const std::string& path, std::uint64_t& size, int& code) {
  ZipArchive none(nullptr, ZipArchiveDiscarder{&zip});
  int error_number = 0;
  std::FILE* file = platform::OpenStream(path, "rb", error_number);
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

const ZipLibrary* LoadZipLibrary(std::string& error) {
  ZipLibraryState& state = LibraryState();
  std::lock_guard<std::mutex> lock(state.mutex);
  if (state.loaded) return &state.functions;
  std::string reason;
  void* library = platform::LoadLibrary(state.file_name.c_str(), reason);
  ZipLibrary functions{};
  const char* missing = nullptr;
  if (library != nullptr && !ResolveZipFunctions(library, functions, missing))
    reason = state.file_name + " has no " + missing;
  if (!reason.empty()) {
    error = "cannot load libzip: " + reason;
    return nullptr;
  }
  state.functions = functions;
  state.loaded = true;
  return &state.functions;
}

void LoadZipLibraryFromForTesting(const char* file_name) {
  ZipLibraryState& state = LibraryState();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.file_name = file_name != nullptr ? file_name : kZipLibraryFile;
  state.loaded = false;
}

std::shared_ptr<AssetContainer> MakeZipContainer(const std::string& path, std::string& error) {
  const ZipLibrary* zip = LoadZipLibrary(error);
  if (zip == nullptr) return nullptr;
  std::uint64_t size = 0;
  int code = ZIP_ER_OK;
  ZipArchive archive = OpenZip(*zip, path, size, code);
  if (!archive) {
    error = ZipErrorText(code);
    return nullptr;
  }
  auto container = std::make_shared<ZipAssetContainer>(path, *zip, std::move(archive), size);
  code = container->BuildIndex();
  if (code != ZIP_ER_OK) {
    error = ZipErrorText(code);
    return nullptr;
  }
  return container;
}

}  // namespace zr
