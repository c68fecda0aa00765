// Fuzz target: arbitrary bytes opened as an archive, every Legacy entry read.
//
// The harness walks the Legacy layout itself, independently of the reader,
// to learn the entry names and to know whether the archive is well formed.
// Then it checks that the reader agrees: a well-formed archive opens, a
// malformed one fails with a listed message, every indexed entry is found,
// and a read either fails with a listed message or yields exactly the
// declared number of bytes (for a stored entry, exactly its payload). The
// folder tree agrees with the entries.
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "archives/archive_cache.h"
#include "archives/container.h"
#include "archives/entry_limits.h"
#include "archives/entry_name.h"
#include "fuzz/archive_messages.h"
#include "fuzz/folder_tree_agreement.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/stream_agreement.h"

namespace zr::fuzz {
namespace {

constexpr std::uint32_t kEndMarker = 0xFFFFFFFFu;

struct Entry {
  std::string name;  // normalised
  std::uint8_t method = 0;
  std::uint32_t size = 0;
  std::uint32_t compressed_size = 0;
  std::uint64_t offset = 0;
};

struct Layout {
  bool legacy_magic = false;  // starts with "CRAN" or "DRAN"
  bool well_formed = false;
  std::string fault;          // why it is not, for failure details
  std::vector<Entry> entries;
};

// A forward cursor over the input with the reader's alignment rule.
class Cursor final {
 public:
  Cursor(const std::string& bytes, std::uint64_t alignment) : bytes_(bytes), alignment_(alignment) {}

  std::uint64_t position() const { return position_; }
  std::uint64_t remaining() const { return bytes_.size() - position_; }
  bool AtEnd() const { return position_ == bytes_.size(); }
  void MoveTo(std::uint64_t position) { position_ = position; }

  bool Align() {
    if (alignment_ < 2) return true;
    std::uint64_t aligned = (position_ + alignment_ - 1) / alignment_ * alignment_;
    if (aligned > bytes_.size()) return false;
    position_ = aligned;
    return true;
  }
  bool PeekU32(std::uint32_t& value) const {
    if (remaining() < 4) return false;
    value = 0;
    for (int i = 3; i >= 0; --i) value = (value << 8) | Byte(position_ + i);
    return true;
  }
  bool ReadU32(std::uint32_t& value) {
    if (!PeekU32(value)) return false;
    position_ += 4;
    return true;
  }
  bool ReadBytes(std::uint64_t count, std::string& out) {
    if (remaining() < count) return false;
    out = bytes_.substr(position_, count);
    position_ += count;
    return true;
  }

 private:
  std::uint32_t Byte(std::uint64_t at) const { return static_cast<unsigned char>(bytes_[at]); }

  const std::string& bytes_;
  std::uint64_t alignment_;
  std::uint64_t position_ = 0;
};

std::uint32_t LittleEndianAt(const std::string& bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

bool Fault(std::string& fault, const std::string& where) {
  fault = where;
  return false;
}

Layout Malformed(Layout& layout, const char* where) {
  layout.fault = where;
  return layout;
}

// One entry record at the cursor; false (with `fault`) when it is malformed.
bool ReadEntryRecord(Cursor& cursor, std::map<std::string, bool>& seen, Entry& entry, bool& table_ended,
                     std::string& fault) {
  std::uint32_t alias_length = 0;
  if (!cursor.Align() || !cursor.ReadU32(alias_length)) return Fault(fault, "alias length");
  if (alias_length == kEndMarker) {
    table_ended = true;
    return true;
  }
  if (alias_length == 0 || alias_length > kMaxEntryNameLength) return Fault(fault, "alias length value");
  std::string alias;
  if (!cursor.Align() || !cursor.ReadBytes(alias_length, alias)) return Fault(fault, "alias");
  if (!NormalizeAssetName(alias, entry.name) || entry.name.empty()) return Fault(fault, "alias value");
  if (!seen.emplace(entry.name, true).second) return Fault(fault, "duplicate " + entry.name);
  std::string method;
  if (!cursor.Align() || !cursor.ReadBytes(1, method)) return Fault(fault, "method");
  entry.method = static_cast<std::uint8_t>(method[0]);
  if (entry.method > 2) return Fault(fault, "method value");
  if (!cursor.Align() || !cursor.ReadU32(entry.size)) return Fault(fault, "size");
  entry.compressed_size = entry.size;
  if (entry.method != 0 && (!cursor.Align() || !cursor.ReadU32(entry.compressed_size)))
    return Fault(fault, "compressed size");
  if (entry.size > kMaxLegacyEntrySize) return Fault(fault, "size value");
  if (!cursor.Align() || cursor.remaining() < entry.compressed_size) return Fault(fault, "payload");
  entry.offset = cursor.position();
  cursor.MoveTo(entry.offset + entry.compressed_size);
  return true;
}

Layout ReadLayout(const std::string& bytes) {
  Layout layout;
  if (bytes.size() < 4) return layout;
  std::uint32_t magic = LittleEndianAt(bytes, 0);
  if (magic != 0x4E415243u && magic != 0x4E415244u) return layout;
  layout.legacy_magic = true;
  bool enhanced = magic == 0x4E415244u;
  if (enhanced && bytes.size() < 12) return Malformed(layout, "enhanced header");
  Cursor cursor(bytes, enhanced ? LittleEndianAt(bytes, 4) : 0);
  cursor.MoveTo(enhanced ? 12 : 4);
  std::map<std::string, bool> seen;
  for (;;) {
    if (cursor.AtEnd()) break;
    std::uint32_t marker = 0;
    if (!cursor.PeekU32(marker)) return Malformed(layout, "end marker");
    if (marker == kEndMarker) break;
    Entry entry;
    bool table_ended = false;
    if (!ReadEntryRecord(cursor, seen, entry, table_ended, layout.fault)) return layout;
    if (table_ended) break;
    layout.entries.push_back(entry);
  }
  layout.well_formed = true;
  return layout;
}

void CheckEntry(AssetContainer& container, const Entry& entry, const std::string& bytes) {
  ZR_FUZZ_CHECK(container.HasEntry(entry.name), Printable(entry.name));
  std::string data;
  std::string error;
  if (container.ReadEntry(entry.name, data, &error)) {
    ZR_FUZZ_CHECK(data.size() == entry.size, entry.name + ": " + std::to_string(data.size()) + " bytes read, " +
                                                 std::to_string(entry.size) + " declared");
    if (entry.method == 0) ZR_FUZZ_CHECK(data == bytes.substr(entry.offset, entry.size), Printable(entry.name));
  } else {
    ZR_FUZZ_CHECK(IsLegacyReadMessage(error), Printable(entry.name) + ": \"" + Printable(error) + "\"");
  }
  // A read without an error slot must behave the same and must not write through it.
  std::string again;
  container.ReadEntry(entry.name, again, nullptr);
  CheckStreamAgrees(container, entry.name);
}

void CheckInput(const std::string& bytes) {
  const std::string& path = WriteScratchFile(bytes);
  Layout layout = ReadLayout(bytes);
  std::shared_ptr<AssetContainer> container;
  std::string error;
  ArchiveKind kind = ArchiveKind::kUnrecognised;
  bool opened = OpenArchive(path, container, error, &kind);
  if (!layout.legacy_magic) return;  // other kinds belong to other harnesses
  ZR_FUZZ_CHECK(kind == ArchiveKind::kLegacy, std::to_string(static_cast<int>(kind)));
  ZR_FUZZ_CHECK(opened == layout.well_formed,
                std::string(opened ? "opened" : "refused (\"" + Printable(error) + "\")") +
                    " but the layout walk says " + (layout.well_formed ? "well formed" : "malformed at " + layout.fault));
  if (!opened) {
    ZR_FUZZ_CHECK(container == nullptr, "out set on failure");
    ZR_FUZZ_CHECK(IsLegacyOpenMessage(error), "\"" + Printable(error) + "\"");
    return;
  }
  ZR_FUZZ_CHECK(container != nullptr && container->kind == ArchiveKind::kLegacy, "container kind");
  for (const Entry& entry : layout.entries) CheckEntry(*container, entry, bytes);
  CheckFolderTreeAgrees(*container);
  // A missing name is "not here", with the error slot left alone.
  const std::string missing("\x01\0missing", 9);
  for (const Entry& entry : layout.entries) {
    if (entry.name == missing) return;
  }
  std::string data;
  ZR_FUZZ_CHECK(!container->HasEntry(missing), "a name nobody stored");
  ZR_FUZZ_CHECK(!container->ReadEntry(missing, data, &error) && error.empty(), "a name nobody stored");
}

}  // namespace
}  // namespace zr::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  zr::fuzz::CheckInput(std::string(reinterpret_cast<const char*>(data), size));
  return 0;
}
