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
  explicit LegacyAssetContainer(const std::string& path) : AssetContainer(ArchiveKind::kLegacy, path) {}

  // Reads the archive's entry table into the index; run once, before the
  // container is handed out. On false `error` says what is wrong.
  bool LoadIndex(std::string& error) { return LoadLegacyIndex(path, index_, error, &source_); }
  bool LoadIndex(std::unique_ptr<ByteSource> source, std::string& error) {
    source_ = std::move(source);
    return LoadLegacyIndex(*source_, index_, error);
  }

  bool HasEntry(const std::string& name) const override { return index_.Find(name) != nullptr; }

  bool ReadEntry(const std::string& name, std::string& data, std::string* error) override {
    const LegacyEntry* entry = index_.Find(name);
    if (entry == nullptr) return false;
    return ReadLegacyEntry(*source_, *entry, data, error);
  }

  bool FindEntry(const std::string& name, EntryRecord& record) const override {
    const LegacyEntry* entry = index_.Find(name);
    if (entry == nullptr) return false;
    record = {entry->size, entry->compressed_size, entry->method};
    return true;
  }

  std::unique_ptr<EntryReader> OpenEntry(const std::string& name, std::string* error) const override {
    const LegacyEntry* entry = index_.Find(name);
    if (entry == nullptr) return nullptr;
    std::unique_ptr<EntryReader> reader = MakeLegacyEntryStream(shared_from_this(), *source_, *entry);
    if (!reader && error) *error = "allocation failed";
    return reader;
  }

  // The format has no directory entries.
  void ForEachEntry(const EntryVisitor& visit) const override {
    for (std::size_t i = 0; i < index_.size(); ++i) visit(index_.name(i), false);
  }

 private:
  LegacyIndex index_;  // fixed once LoadIndex succeeded
  // Open for the container's whole life. Reads are positional, so they share
  // no file position; a file replaced after the open is still read from the
  // one that was indexed.
  std::unique_ptr<ByteSource> source_;
};

}  // namespace

std::shared_ptr<AssetContainer> MakeLegacyContainer(const std::string& path, std::string& error) {
  auto container = std::make_shared<LegacyAssetContainer>(path);
  if (!container->LoadIndex(error)) return nullptr;
  return container;
}

std::shared_ptr<AssetContainer> MakeLegacyContainer(std::unique_ptr<ByteSource> source, const std::string& path,
                                                    std::string& error) {
  auto container = std::make_shared<LegacyAssetContainer>(path);
  if (!container->LoadIndex(std::move(source), error)) return nullptr;
  return container;
}

}  // namespace zr
