// Writing ZIP archives. Each file is read whole, deflated when that is asked
// for or makes it smaller, and written after its local header; the central
// directory follows. ZIP64 records appear only where a count, size or offset
// does not fit the classic fields. Every time stamp and attribute is fixed so
// that the same folder always gives the same bytes.
//
// Local header:   PK\3\4, version needed, flags, method, DOS time and date,
//                 CRC-32, compressed size, size, name length, extra length,
//                 name, extra (ZIP64: both sizes).
// Central header: PK\1\2, version made by, then as the local header, comment
//                 length, disk, internal and external attributes, local
//                 header offset, name, extra (ZIP64: the fields that
//                 overflowed, in the order size, compressed size, offset).
// End:            [ZIP64 end record, ZIP64 locator,] PK\5\6 with the entry
//                 count and the central directory's size and offset.
#include "tools/pack/pack.h"

#include <algorithm>
#include <memory>

#include <7zVersion.h>
#include <zlib.h>

#include "archives/crc32.h"
#include "archives/little_endian.h"
#include "archives/zip_directory.h"
#include "foundation/text_encoding.h"

namespace zr::pack {
namespace {

constexpr std::uint32_t kLocalHeader = 0x04034B50;
constexpr std::uint32_t kCentralHeader = 0x02014B50;
constexpr std::uint32_t kZip64EndRecord = 0x06064B50;
constexpr std::uint32_t kZip64Locator = 0x07064B50;
constexpr std::uint32_t kEndRecord = 0x06054B50;
constexpr std::uint32_t kDataDescriptor = 0x08074B50;
// Sizes and CRC-32 follow the payload (general-purpose flag bit 3).
constexpr std::uint16_t kFlagDataDescriptor = 1 << 3;
constexpr std::uint16_t kZip64ExtraId = 1;
// A classic field at its largest value means "see the ZIP64 record".
constexpr std::uint32_t kMax32 = 0xFFFFFFFF;
constexpr std::uint16_t kMax16 = 0xFFFF;

constexpr std::uint16_t kStored = kZipStored;
constexpr std::uint16_t kDeflated = kZipDeflate;
constexpr std::uint16_t kLzma = kZipLzma;
// Versions needed to extract: stored, deflate, ZIP64, LZMA.
constexpr std::uint16_t kVersionStored = 10;
constexpr std::uint16_t kVersionDeflate = 20;
constexpr std::uint16_t kVersionZip64 = 45;
constexpr std::uint16_t kVersionLzma = 63;
// An LZMA payload starts with the version of the SDK that wrote it and the
// size of the properties that follow (then the properties and the stream,
// which ends with an end marker, as general-purpose flag bit 1 says).
constexpr unsigned char kLzmaHeader[4] = {MY_VER_MAJOR, MY_VER_MINOR, 5, 0};
// "Made by" a Unix host, so that readers take the Unix mode below.
constexpr std::uint16_t kMadeByUnix = kZipHostUnix << 8;
// The name is UTF-8 (general-purpose flag bit 11).
constexpr std::uint16_t kFlagUtf8 = 1 << 11;
// 1980-01-01 00:00:00, the earliest DOS time: a fixed stamp for every entry.
constexpr std::uint16_t kDosTime = 0;
constexpr std::uint16_t kDosDate = (0 << 9) | (1 << 5) | 1;
// A regular file readable by everyone, as a Unix host records it.
constexpr std::uint32_t kFileAttributes = 0100644u << 16;

// Little-endian fields appended one after another.
class Record final {
 public:
  Record& U16(std::uint16_t value) { return Put<2>(EncodeLe16, value); }
  Record& U32(std::uint32_t value) { return Put<4>(EncodeLe32, value); }
  Record& U64(std::uint64_t value) { return Put<8>(EncodeLe64, value); }
  Record& Bytes(const std::string& bytes) {
    bytes_ += bytes;
    return *this;
  }
  const std::string& bytes() const { return bytes_; }

 private:
  template <int kWidth, typename T>
  Record& Put(void (*encode)(unsigned char*, T), T value) {
    unsigned char field[kWidth];
    encode(field, value);
    bytes_.append(reinterpret_cast<const char*>(field), kWidth);
    return *this;
  }

  std::string bytes_;
};

std::uint32_t Clamp32(std::uint64_t value) { return static_cast<std::uint32_t>(std::min<std::uint64_t>(value, kMax32)); }

// What the central directory needs to know of an entry already written.
// Entries of our own keep the fixed time stamp and attributes; entries copied
// from another archive keep theirs.
struct WrittenEntry {
  std::string name;
  std::uint16_t method = kStored;
  std::uint16_t flags = 0;
  std::uint16_t version_needed = 0;  // at least; raised for the method and ZIP64
  std::uint16_t dos_time = kDosTime;
  std::uint16_t dos_date = kDosDate;
  std::uint8_t host_system = kZipHostUnix;
  std::uint32_t external_attributes = kFileAttributes;
  std::uint32_t crc = 0;
  std::uint64_t size = 0;
  std::uint64_t compressed_size = 0;
  std::uint64_t offset = 0;  // of the local header
};

std::uint16_t NameFlags(const std::string& name) {
  const bool ascii = std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  return !ascii && IsValidUtf8(name) ? kFlagUtf8 : 0;
}

std::uint16_t VersionNeeded(const WrittenEntry& entry, bool zip64) {
  std::uint16_t version = kVersionStored;
  if (entry.method == kLzma) {
    version = kVersionLzma;
  } else if (zip64) {
    version = kVersionZip64;
  } else if (entry.method == kDeflated) {
    version = kVersionDeflate;
  }
  return std::max(version, entry.version_needed);
}

std::string LocalHeader(const WrittenEntry& entry) {
  // Sizes are known before the header is written, so no data descriptor.
  const bool zip64 = entry.size >= kMax32 || entry.compressed_size >= kMax32;
  Record extra;
  if (zip64) extra.U16(kZip64ExtraId).U16(16).U64(entry.size).U64(entry.compressed_size);
  Record header;
  header.U32(kLocalHeader).U16(VersionNeeded(entry, zip64)).U16(entry.flags).U16(entry.method);
  header.U16(entry.dos_time).U16(entry.dos_date).U32(entry.crc);
  header.U32(zip64 ? kMax32 : Clamp32(entry.compressed_size)).U32(zip64 ? kMax32 : Clamp32(entry.size));
  header.U16(static_cast<std::uint16_t>(entry.name.size())).U16(static_cast<std::uint16_t>(extra.bytes().size()));
  return header.Bytes(entry.name).Bytes(extra.bytes()).bytes();
}

std::string CentralHeader(const WrittenEntry& entry) {
  Record fields;
  for (const std::uint64_t value : {entry.size, entry.compressed_size, entry.offset}) {
    if (value >= kMax32) fields.U64(value);
  }
  Record extra;
  if (!fields.bytes().empty()) {
    extra.U16(kZip64ExtraId).U16(static_cast<std::uint16_t>(fields.bytes().size())).Bytes(fields.bytes());
  }
  const std::uint16_t version = VersionNeeded(entry, !extra.bytes().empty());
  Record header;
  const auto made_by = static_cast<std::uint16_t>(entry.host_system << 8 | (version & 0xFF));
  header.U32(kCentralHeader).U16(made_by).U16(version).U16(entry.flags).U16(entry.method);
  header.U16(entry.dos_time).U16(entry.dos_date).U32(entry.crc);
  header.U32(Clamp32(entry.compressed_size)).U32(Clamp32(entry.size));
  header.U16(static_cast<std::uint16_t>(entry.name.size())).U16(static_cast<std::uint16_t>(extra.bytes().size()));
  header.U16(0).U16(0).U16(0).U32(entry.external_attributes).U32(Clamp32(entry.offset));
  return header.Bytes(entry.name).Bytes(extra.bytes()).bytes();
}

// The records after the central directory of `count` entries, `size` bytes
// long, which starts at `offset`.
std::string EndRecords(std::uint64_t count, std::uint64_t size, std::uint64_t offset) {
  Record end;
  if (count >= kMax16 || size >= kMax32 || offset >= kMax32) {
    const std::uint64_t zip64_end = offset + size;
    end.U32(kZip64EndRecord).U64(44).U16(kMadeByUnix | kVersionZip64).U16(kVersionZip64).U32(0).U32(0);
    end.U64(count).U64(count).U64(size).U64(offset);
    end.U32(kZip64Locator).U32(0).U64(zip64_end).U32(1);
  }
  const auto count16 = static_cast<std::uint16_t>(std::min<std::uint64_t>(count, kMax16));
  end.U32(kEndRecord).U16(0).U16(0).U16(count16).U16(count16).U32(Clamp32(size)).U32(Clamp32(offset)).U16(0);
  return end.bytes();
}

// `data` as raw deflate; false only when zlib fails.
bool Deflate(const std::string& data, int level, std::string& out) {
  z_stream stream{};
  if (deflateInit2(&stream, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) return false;
  out.assign(deflateBound(&stream, data.size()), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int result = deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return result == Z_STREAM_END;
}

// The payload of `data` and its method: LZMA or deflated when asked, or
// deflated for auto when that makes it smaller; stored otherwise.
bool Encode(std::string&& data, const CreateOptions& options, WrittenEntry& entry, std::string& payload,
            std::string& error) {
  std::uint16_t& method = entry.method;
  method = kStored;
  if (options.method == Method::kStored || options.level == 0) {
    payload = std::move(data);
    return true;
  }
  if (options.method == Method::kLzma) {
    std::string stream;
    if (!LzmaEncode(data, options.level, 0, stream, error)) return false;
    payload.assign(reinterpret_cast<const char*>(kLzmaHeader), sizeof kLzmaHeader);
    payload += stream;
    method = kLzma;
    entry.flags |= kZipFlagLzmaEndMarker;
    return true;
  }
  if (!Deflate(data, options.level < 0 ? Z_DEFAULT_COMPRESSION : options.level, payload)) {
    error = "zlib compression failed";
    return false;
  }
  if (options.method == Method::kZlib || payload.size() < data.size()) {
    method = kDeflated;
  } else {
    payload = std::move(data);
  }
  return true;
}

// Reads and encodes one file: its record, but for the offset, and payload.
bool EncodeFile(const SourceFile& file, const SourceReader& read, const CreateOptions& options, WrittenEntry& entry,
                std::string& payload, std::string& error) {
  std::string data;
  if (!read(file, data, error)) return false;
  entry.name = file.name;
  entry.flags = NameFlags(file.name);
  entry.size = data.size();
  entry.crc = Crc32(0, data.data(), data.size());
  if (!Encode(std::move(data), options, entry, payload, error)) {
    error = file.name + ": " + error;
    return false;
  }
  entry.compressed_size = payload.size();
  return true;
}

// The central directory of `written` and the end records after it.
bool WriteCentralDirectory(OutputFile& out, const std::vector<WrittenEntry>& written, std::string& error) {
  const std::uint64_t directory_offset = out.position();
  for (const WrittenEntry& entry : written) {
    if (!out.Write(CentralHeader(entry), error)) return false;
  }
  const std::uint64_t directory_size = out.position() - directory_offset;
  return out.Write(EndRecords(written.size(), directory_size, directory_offset), error);
}

// Where an entry's local record lies in another archive and how long it is:
// the local header, the payload and any data descriptor after it.
bool LocateLocalRecord(ByteSource& source, const ZipEntry& entry, std::uint64_t& length, unsigned char* header) {
  if (!source.Read(entry.local_header, header, kZipLocalHeaderSize) || DecodeLe32(header) != kLocalHeader) {
    return false;
  }
  const std::uint16_t name_size = DecodeLe16(header + 26);
  const std::uint16_t extra_size = DecodeLe16(header + 28);
  length = kZipLocalHeaderSize + name_size + extra_size + entry.comp_size;
  if ((entry.flags & kFlagDataDescriptor) != 0) {
    // CRC-32 and both sizes, 8 bytes each when the entry needs ZIP64, after an optional signature.
    unsigned char signature[4];
    const bool signed_descriptor = source.Read(entry.local_header + length, signature, 4) &&
                                   DecodeLe32(signature) == kDataDescriptor;
    const bool wide = entry.size >= kMax32 || entry.comp_size >= kMax32;
    length += (signed_descriptor ? 4 : 0) + 4 + (wide ? 16 : 8);
  }
  return entry.local_header + length <= source.size();
}

}  // namespace

bool CopyBytes(ByteSource& source, const std::string& name, std::uint64_t offset, std::uint64_t length,
               OutputFile& out, std::string& error) {
  std::string buffer(std::min<std::uint64_t>(length, 1 << 20), '\0');
  while (length > 0) {
    const std::size_t step = static_cast<std::size_t>(std::min<std::uint64_t>(length, buffer.size()));
    if (const SourceRead read = source.Read(offset, buffer.data(), step); !read) {
      error = "cannot read '" + name + "': " + read.Text();
      return false;
    }
    if (!out.Write(buffer.data(), step, error)) return false;
    offset += step;
    length -= step;
  }
  return true;
}

bool CopyZipArchive(OutputFile& out, ByteSource& source, const std::string& name, const ZipDirectory& directory,
                    std::string& error) {
  std::vector<WrittenEntry> written;
  written.reserve(directory.entries().size());
  for (const ZipEntry& entry : directory.entries()) {
    unsigned char header[kZipLocalHeaderSize];
    std::uint64_t length = 0;
    if (!LocateLocalRecord(source, entry, length, header)) {
      error = name + ": entry '" + std::string(directory.Name(entry)) + "': invalid header or archive is corrupted";
      return false;
    }
    WrittenEntry copy;
    copy.name = std::string(directory.Name(entry));
    copy.method = entry.method;
    copy.flags = entry.flags;
    copy.version_needed = DecodeLe16(header + 4);
    copy.dos_time = DecodeLe16(header + 10);
    copy.dos_date = DecodeLe16(header + 12);
    copy.host_system = entry.host_system;
    copy.external_attributes = entry.external_attributes;
    copy.crc = entry.crc;
    copy.size = entry.size;
    copy.compressed_size = entry.comp_size;
    copy.offset = out.position();
    if (!CopyBytes(source, name, entry.local_header, length, out, error)) return false;
    written.push_back(std::move(copy));
  }
  return WriteCentralDirectory(out, written, error);
}

bool WriteZipArchive(OutputFile& out, const std::vector<SourceFile>& files, const SourceReader& read,
                     const CreateOptions& options, std::string& error) {
  std::vector<WrittenEntry> written(files.size());
  std::vector<std::string> payloads(files.size());
  const PackStep encode = [&](std::size_t item, std::string& message) {
    return EncodeFile(files[item], read, options, written[item], payloads[item], message);
  };
  const PackStep write = [&](std::size_t item, std::string& message) {
    written[item].offset = out.position();
    const std::string payload = std::move(payloads[item]);  // freed once written
    return out.Write(LocalHeader(written[item]), message) && out.Write(payload, message);
  };
  return PackInOrder(files, options, encode, write, error) && WriteCentralDirectory(out, written, error);
}

}  // namespace zr::pack
