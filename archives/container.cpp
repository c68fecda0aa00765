// Recognising an archive by its first four bytes, building the matching
// container, and the process-wide cache that lets mounts share one container.
#include "archives/container.h"

#include <map>

#include "archives/archive_file.h"
#include "archives/containers_internal.h"
#include "archives/little_endian.h"
#include "foundation/format.h"
#include "foundation/platform.h"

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

// The first four bytes of `file` as a little-endian value; false when the
// file is shorter.
bool ReadSignature(std::FILE* file, std::uint32_t& value) {
  unsigned char bytes[4];
  // A positional read: stdio would allocate a whole buffer for four bytes.
  if (platform::ReadAt(file, 0, bytes, sizeof bytes) != sizeof bytes) return false;
  value = DecodeLe32(bytes);
  return true;
}

}  // namespace

ArchiveKind RecogniseArchive(const std::string& path, std::string& error) {
  std::FILE* file = nullptr;
  if (!OpenForReading(file, path, error)) return ArchiveKind::kUnrecognised;
  std::uint32_t signature = 0;
  bool complete = ReadSignature(file, signature);
  std::fclose(file);
  if (!complete) {
    error = "truncated archive header";
    return ArchiveKind::kUnrecognised;
  }
  ArchiveKind kind = ArchiveKindFromSignature(signature);
  if (kind == ArchiveKind::kUnrecognised) error = "unsupported archive format";
  return kind;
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

  ArchiveKind found = RecogniseArchive(path, error);
  if (found == ArchiveKind::kUnrecognised) return false;
  if (kind) *kind = found;
  // The recognising open is closed by now; each container opens the file anew.
  std::shared_ptr<AssetContainer> container =
      found == ArchiveKind::kZip ? MakeZipContainer(path, error) : MakeLegacyContainer(path, error);
  if (!container) return false;

  g_archive_cache.insert_or_assign(path, container);
  out = std::move(container);
  return true;
}

std::shared_ptr<AssetContainer> OpenArchiveSource(std::unique_ptr<ByteSource> source, const std::string& name,
                                                  std::string& error, ArchiveKind* kind) {
  unsigned char bytes[4];
  if (!source->Read(0, bytes, sizeof bytes)) {
    error = "truncated archive header";
    return nullptr;
  }
  const ArchiveKind found = ArchiveKindFromSignature(DecodeLe32(bytes));
  if (found == ArchiveKind::kUnrecognised) {
    error = "unsupported archive format";
    return nullptr;
  }
  if (kind) *kind = found;
  return found == ArchiveKind::kZip ? MakeZipContainer(std::move(source), name, error)
                                    : MakeLegacyContainer(std::move(source), name, error);
}

// For tests: whether the cache keeps an entry, live or expired, for `path`.
bool ArchiveCacheHasEntry(const std::string& path) { return g_archive_cache.count(path) != 0; }

}  // namespace zr
