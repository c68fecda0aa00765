// ZIP fixtures written with libzip into a temporary file and read back.
#include "tests/support/zip_writer.h"

#include <zip.h>

#include <cstdio>
#include <filesystem>
#include <stdexcept>

#include "tests/support/temp_dir.h"

namespace zr::testing {
namespace {

// MakeZipBytes has libzip write an archive into a temporary folder and returns the file's bytes.
// ReadZipLayout finds the end record and the headers in such bytes, and RenameZipEntry uses those
// offsets to overwrite a name in place. The Get and Put helpers go through at(), so an offset
// outside the string throws std::out_of_range.
constexpr time_t kFixedTime = 315532800 + 86400;  // 1980-01-02, inside the DOS date range

// Builds the message before discarding the archive, because zip_strerror reads from that handle.
// Nothing else frees the handle when the exception leaves MakeZipBytes.
void Check(bool ok, zip_t* archive, const char* what) {
  if (ok) return;
  std::string message = std::string(what) + ": " + (archive ? zip_strerror(archive) : "?");
  if (archive) zip_discard(archive);
  throw std::runtime_error(message);
}

}  // namespace

std::string MakeZipBytes(const std::vector<ZipEntrySpec>& entries) {
  TempDir dir;
  std::string path = dir.Join("fixture.zip");
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  Check(archive != nullptr, nullptr, "zip_open");
  for (const ZipEntrySpec& entry : entries) {
    zip_int64_t index;
    if (entry.directory) {
      index = zip_dir_add(archive, entry.name.c_str(), ZIP_FL_ENC_RAW);
      Check(index >= 0, archive, "zip_dir_add");
    } else {
      // The final 0 means libzip does not take ownership of the buffer. The data is read at
      // zip_close, so `entries` must stay unchanged until then.
      zip_source_t* source = zip_source_buffer(archive, entry.data.data(), entry.data.size(), 0);
      Check(source != nullptr, archive, "zip_source_buffer");
      index = zip_file_add(archive, entry.name.c_str(), source, ZIP_FL_ENC_RAW);
      Check(index >= 0, archive, "zip_file_add");
      Check(zip_set_file_compression(archive, index, entry.deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 0) == 0,
            archive, "zip_set_file_compression");
    }
    Check(zip_file_set_mtime(archive, index, kFixedTime, 0) == 0, archive, "zip_file_set_mtime");
  }
  // A failed zip_close leaves the archive open, so Check can still discard it.
  Check(zip_close(archive) == 0, archive, "zip_close");
  return ReadFileBytes(path);
}

void RenameZipEntry(std::string& bytes, std::size_t index, const std::string& name) {
  ZipLayout layout = ReadZipLayout(bytes);
  std::uint64_t central = layout.central_header_offsets.at(index);
  std::uint64_t local = layout.local_header_offsets.at(index);
  // The name sits inline in both headers, so another length would shift the bytes after it and
  // make the recorded offsets wrong.
  if (GetU16(bytes, central + 28) != name.size() || GetU16(bytes, local + 26) != name.size())
    throw std::runtime_error("RenameZipEntry needs a name of the same length");
  bytes.replace(central + 46, name.size(), name);
  bytes.replace(local + 30, name.size(), name);
}

ZipLayout ReadZipLayout(const std::string& bytes) {
  ZipLayout layout;
  if (bytes.size() < 22) throw std::runtime_error("not a zip");
  // The end record is 22 bytes plus an optional comment, so the search starts at the last place it
  // fits and walks back.
  std::uint64_t end = bytes.size() - 22;
  while (GetU32(bytes, end) != 0x06054b50) {
    if (end == 0) throw std::runtime_error("no end record");
    --end;
  }
  layout.end_record_offset = end;
  layout.central_directory_offset = GetU32(bytes, end + 16);
  std::uint16_t count = GetU16(bytes, end + 10);
  std::uint64_t at = layout.central_directory_offset;
  for (std::uint16_t i = 0; i < count; ++i) {
    layout.central_header_offsets.push_back(at);
    layout.local_header_offsets.push_back(GetU32(bytes, at + 42));
    // A central header is 46 fixed bytes, then name, extra field and comment. With an 8-byte name
    // and the others empty, the next starts 54 bytes on.
    at += 46 + GetU16(bytes, at + 28) + GetU16(bytes, at + 30) + GetU16(bytes, at + 32);
  }
  return layout;
}

void PutU16(std::string& bytes, std::uint64_t offset, std::uint16_t value) {
  bytes.at(offset) = static_cast<char>(value & 0xFF);
  bytes.at(offset + 1) = static_cast<char>(value >> 8);
}

void PutU32(std::string& bytes, std::uint64_t offset, std::uint32_t value) {
  // Lowest byte first: 0x06054b50 is written as 50 4B 05 06.
  for (int i = 0; i < 4; ++i) bytes.at(offset + i) = static_cast<char>((value >> (8 * i)) & 0xFF);
}

std::uint16_t GetU16(const std::string& bytes, std::uint64_t offset) {
  // Without the unsigned char casts, bytes from 0x80 up would sign-extend where char is signed and
  // corrupt the result.
  return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes.at(offset)) |
                                    (static_cast<unsigned char>(bytes.at(offset + 1)) << 8));
}

std::uint32_t GetU32(const std::string& bytes, std::uint64_t offset) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes.at(offset + i));
  return value;
}

}  // namespace zr::testing
