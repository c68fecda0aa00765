// The Legacy archive container: an index of named payloads built once when
// the archive is opened, and the byte source that the index pass read, kept
// for positional reads of the payloads.
#include "archives/containers_internal.h"

#include "archives/legacy_decode_internal.h"
#include "archives/legacy_index_internal.h"

namespace zr {
namespace {

class LegacyAssetContainer final : public AssetContainer {
 public:
  LegacyAssetContainer(const std::string& path, std::unique_ptr<ByteSource> source)
      : AssetContainer(ArchiveKind::kLegacy, path), source_(std::move(source)) {}

  // Reads the archive's entry table into the index; run once, before the
  // container is handed out. On false `error` says what is wrong.
  bool LoadIndex(std::string& error) { return LoadLegacyIndex(*source_, index_, error); }

  // The format has no directory entries.
  bool FindEntry(std::string_view name, EntryRecord& record) const override {
    const std::size_t slot = index_.FindSlot(name);
    if (slot == LegacyIndex::kNoSlot) return false;
    const LegacyEntry& entry = index_.entry(slot);
    record = {entry.size, entry.compressed_size, entry.method, false, static_cast<std::uint32_t>(slot)};
    return true;
  }

  using AssetContainer::Read;
  bool Read(const EntryRecord& record, WholeRoom& room, ReadError& error) const override {
    return ReadLegacyEntry(*source_, index_.entry(record.slot), room, error);
  }

  std::unique_ptr<Reader> Open(const EntryRecord& record, ReadError& error) const override {
    std::unique_ptr<Reader> reader = MakeLegacyEntryStream(shared_from_this(), *source_, index_.entry(record.slot));
    if (!reader) error = ReadError{"allocation failed", 0};
    return reader;
  }

  void ForEachEntry(const EntryVisitor& visit) const override {
    for (std::size_t i = 0; i < index_.size(); ++i) visit(index_.name(i), false);
  }

 private:
  // Open for the container's whole life. Reads are positional, so they share
  // no file position; a file replaced after the open is still read from the
  // one that was indexed.
  const std::unique_ptr<ByteSource> source_;
  LegacyIndex index_;  // fixed once LoadIndex succeeded
};

}  // namespace

std::shared_ptr<AssetContainer> MakeLegacyContainer(std::unique_ptr<ByteSource> source, const std::string& path,
                                                    std::string& error) {
  auto container = std::make_shared<LegacyAssetContainer>(path, std::move(source));
  if (!container->LoadIndex(error)) return nullptr;
  return container;
}

}  // namespace zr
