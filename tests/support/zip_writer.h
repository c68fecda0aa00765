// Builds ZIP archives for tests with libzip's writer. Broken archives are made
// by patching bytes of a good one (see the offset helpers).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zr::testing {

struct ZipEntrySpec {
  std::string name;          // stored exactly as given
  std::string data;
  bool deflate = true;       // false: stored
  bool directory = false;    // a directory entry (name should end in '/')
};

// The bytes of an archive holding `entries` in the given order (central
// directory order too). Fixed time stamps, so the same entries give the same bytes.
std::string MakeZipBytes(const std::vector<ZipEntrySpec>& entries);

// Gives entry `index` (central-directory order) another name of the same
// length in both its headers: the way to make duplicate names, which libzip's
// writer refuses.
void RenameZipEntry(std::string& bytes, std::size_t index, const std::string& name);

// Offsets within bytes made by MakeZipBytes, for patching one field.
struct ZipLayout {
  std::uint64_t central_directory_offset = 0;
  std::uint64_t end_record_offset = 0;
  // Per entry, in central-directory order.
  std::vector<std::uint64_t> local_header_offsets;
  std::vector<std::uint64_t> central_header_offsets;
};
ZipLayout ReadZipLayout(const std::string& bytes);

// Little-endian patching helpers.
void PutU16(std::string& bytes, std::uint64_t offset, std::uint16_t value);
void PutU32(std::string& bytes, std::uint64_t offset, std::uint32_t value);
std::uint16_t GetU16(const std::string& bytes, std::uint64_t offset);
std::uint32_t GetU32(const std::string& bytes, std::uint64_t offset);

}  // namespace zr::testing
