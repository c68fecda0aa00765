// Recognising an archive by its first four bytes, building the matching
// container, the look-ups by name every container shares, and the
// process-wide cache that lets mounts share one container.
#include "archives/container.h"

#include <map>
#include <mutex>
#include <new>

#include "archives/archive_cache.h"
#include "archives/containers_internal.h"
#include "archives/little_endian.h"
#include "archives/resize_for_overwrite.h"
#include "foundation/format.h"

namespace zr {
namespace {

// Archive path, byte for byte, to the container last opened for it. Holds no
// container alive.
struct ArchiveCache {
  std::mutex mutex;
  std::map<std::string, std::weak_ptr<AssetContainer>, std::less<>> containers;  // guarded by mutex
};

// Built on first use, so that a mount from another file's static initialiser
// never meets an unconstructed cache.
ArchiveCache& TheCache() {
  static ArchiveCache cache;
  return cache;
}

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

// The file at `path` as a byte source, or null with OpenFailureText.
std::unique_ptr<ByteSource> OpenArchiveFile(const std::string& path, std::string& error) {
  std::string cause;
  std::unique_ptr<ByteSource> source = OpenFileSource(path, cause);
  if (!source) error = OpenFailureText(path, cause);
  return source;
}

}  // namespace

std::string OpenFailureText(const std::string& path, const std::string& cause) {
  return Format("failed to open '%1': %2").Arg(path).Arg(cause).text;
}

ArchiveKind RecogniseArchive(ByteSource& source, std::string& error) {
  unsigned char bytes[4];
  if (const SourceRead read = source.Read(0, bytes, sizeof bytes); !read) {
    error = read.system_error() != 0 ? WithCause("file read failed", read) : "truncated archive header";
    return ArchiveKind::kUnrecognised;
  }
  const ArchiveKind kind = ArchiveKindFromSignature(DecodeLe32(bytes));
  if (kind == ArchiveKind::kUnrecognised) error = "unsupported archive format";
  return kind;
}

ArchiveKind RecogniseArchive(const std::string& path, std::string& error) {
  std::unique_ptr<ByteSource> source = OpenArchiveFile(path, error);
  return source ? RecogniseArchive(*source, error) : ArchiveKind::kUnrecognised;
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

bool AssetContainer::HasEntry(const std::string& name) const {
  EntryRecord record;
  return FindEntry(name, record) && !record.directory;
}

namespace {

// Room in a string, resized without clearing what the read overwrites.
class StringRoom final : public WholeRoom {
 public:
  explicit StringRoom(std::string& data) : data_(data) { data_.clear(); }
  unsigned char* Room(std::size_t size) override {
    try {
      ResizeForOverwrite(data_, size);
    } catch (const std::bad_alloc&) {
      return nullptr;
    }
    return reinterpret_cast<unsigned char*>(data_.data());
  }

 private:
  std::string& data_;
};

}  // namespace

bool AssetContainer::Read(const EntryRecord& record, std::string& data, ReadError& error) const {
  StringRoom room(data);
  if (Read(record, room, error)) return true;
  data.clear();
  return false;
}

bool AssetContainer::ReadEntry(const std::string& name, std::string& data, std::string* error) const {
  EntryRecord record;
  if (!FindEntry(name, record)) return false;
  ReadError why;
  if (Read(record, data, why)) return true;
  if (error) *error = std::move(why.text);
  return false;
}

std::unique_ptr<Reader> AssetContainer::OpenEntry(const std::string& name, std::string* error) const {
  EntryRecord record;
  if (!FindEntry(name, record)) return nullptr;
  ReadError why;
  std::unique_ptr<Reader> reader = Open(record, why);
  if (!reader && error) *error = std::move(why.text);
  return reader;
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
  ArchiveCache& cache = TheCache();
  const std::lock_guard<std::mutex> guard(cache.mutex);
  auto cached = cache.containers.find(path);
  if (cached != cache.containers.end()) {
    if (std::shared_ptr<AssetContainer> alive = cached->second.lock()) {
      if (kind) *kind = alive->kind;
      out = std::move(alive);
      return true;
    }
    cache.containers.erase(cached);
  }

  // One open: the container keeps the source that the signature came from.
  std::unique_ptr<ByteSource> source = OpenArchiveFile(path, error);
  if (!source) return false;
  std::shared_ptr<AssetContainer> container = OpenArchiveSource(std::move(source), path, error, kind);
  if (!container) return false;
  cache.containers.insert_or_assign(path, container);
  out = std::move(container);
  return true;
}

bool ArchiveCacheHasEntry(const std::string& path) {
  ArchiveCache& cache = TheCache();
  const std::lock_guard<std::mutex> guard(cache.mutex);
  return cache.containers.count(path) != 0;
}

std::shared_ptr<AssetContainer> OpenArchiveSource(std::unique_ptr<ByteSource> source, const std::string& name,
                                                  std::string& error, ArchiveKind* kind) {
  const ArchiveKind found = RecogniseArchive(*source, error);
  if (found == ArchiveKind::kUnrecognised) return nullptr;
  if (kind) *kind = found;
  return found == ArchiveKind::kZip ? MakeZipContainer(std::move(source), name, ZipPlacement::kWhole, error)
                                    : MakeLegacyContainer(std::move(source), name, error);
}

}  // namespace zr
