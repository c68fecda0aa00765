// Recognising an archive by its first four bytes, building the matching
// container, and the process-wide cache that lets mounts share one container.
#include "archives/container.h"

#include <map>

#include "archives/containers_internal.h"
#include "archives/little_endian.h"
#include "foundation/format.h"

namespace zr {
namespace {

// Archive path, byte for byte, to the container last opened for it. Holds no
// container alive; guarded by the asset-system lock its callers hold.
std::map<std::string, std::weak_ptr<AssetContainer>, std::less<>> g_archive_cache;

struct Signature {
  std::uint32_t value;
  ArchiveKind kind;
};

constexpr Signature kSignatures[] = {
    {0x04034B50, ArchiveKind::kZip},     // "PK\3\4", local file header
    {0x06054B50, ArchiveKind::kZip},     // "PK\5\6", end record alone: an empty archive
    {0x08074B50, ArchiveKind::kZip},     // "PK\7\8", spanning marker
    {0x4E415243, ArchiveKind::kLegacy},  // "CRAN"
    {0x4E415244, ArchiveKind::kLegacy},  // "DRAN", the aligned variant
};

// The kind that `source`'s first four bytes announce; kUnrecognised with
// `error` set when there are fewer or they name no archive.
ArchiveKind ReadSignature(ByteSource& source, std::string& error) {
  unsigned char bytes[4];
  if (!source.Read(0, bytes, sizeof bytes)) {
    error = "truncated archive header";
    return ArchiveKind::kUnrecognised;
  }
  const ArchiveKind kind = ArchiveKindFromSignature(DecodeLe32(bytes));
  if (kind == ArchiveKind::kUnrecognised) error = "unsupported archive format";
  return kind;
}

// The file at `path` as a byte source, or null with "failed to open '<path>': <cause>".
std::unique_ptr<ByteSource> OpenArchiveFile(const std::string& path, std::string& error) {
  std::string cause;
  std::unique_ptr<ByteSource> source = OpenFileSource(path, cause);
  if (!source) error = Format("failed to open '%1': %2").Arg(path).Arg(cause).text;
  return source;
}

}  // namespace

ArchiveKind RecogniseArchive(const std::string& path, std::string& error) {
  std::unique_ptr<ByteSource> source = OpenArchiveFile(path, error);
  return source ? ReadSignature(*source, error) : ArchiveKind::kUnrecognised;
}

const char* ArchiveKindName(ArchiveKind kind) {
  switch (kind) {
    case ArchiveKind::kZip: return "ZIP";
    case ArchiveKind::kLegacy: return "Legacy";
    default: return "archive";
  }
}

ArchiveKind ArchiveKindFromSignature(std::uint32_t first_four_bytes) {
  for (const Signature& signature : kSignatures) {
    if (signature.value == first_four_bytes) return signature.kind;
  }
  return ArchiveKind::kUnrecognised;
}

std::string AssetContainer::DescribeEntry(const std::string& name) const {
  return path + ':' + name;
}

const FolderTree& AssetContainer::Folders() const {
  std::call_once(folders_once_, [this] { folders_ = std::make_unique<FolderTree>(*this); });
  return *folders_;
}

bool OpenArchive(const std::string& path, std::shared_ptr<AssetContainer>& out, std::string& error,
                 ArchiveKind* kind) {
  auto cached = g_archive_cache.find(path);
  if (cached != g_archive_cache.end()) {
    if (std::shared_ptr<AssetContainer> alive = cached->second.lock()) {
      if (kind) *kind = alive->kind;
      out = std::move(alive);
      return true;
    }
    g_archive_cache.erase(cached);
  }

  // One open: the container keeps the source that the signature came from.
  std::unique_ptr<ByteSource> source = OpenArchiveFile(path, error);
  if (!source) return false;
  std::shared_ptr<AssetContainer> container = OpenArchiveSource(std::move(source), path, error, kind);
  if (!container) return false;
  g_archive_cache.insert_or_assign(path, container);
  out = std::move(container);
  return true;
}

std::shared_ptr<AssetContainer> OpenArchiveSource(std::unique_ptr<ByteSource> source, const std::string& name,
                                                  std::string& error, ArchiveKind* kind) {
  const ArchiveKind found = ReadSignature(*source, error);
  if (found == ArchiveKind::kUnrecognised) return nullptr;
  if (kind) *kind = found;
  return found == ArchiveKind::kZip ? MakeZipContainer(std::move(source), name, error)
                                    : MakeLegacyContainer(std::move(source), name, error);
}

// For tests: whether the cache keeps an entry, live or expired, for `path`.
bool ArchiveCacheHasEntry(const std::string& path) { return g_archive_cache.count(path) != 0; }

}  // namespace zr
