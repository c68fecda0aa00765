// Reading the entry list of a ZIP or Legacy archive, or of the ZIP archive
// appended to a program, for list, verify and extract.
#include <memory>

#include "archives/byte_source.h"
#include "archives/archive_cache.h"
#include "archives/appended_archive.h"
#include "archives/container.h"
#include "archives/legacy_listing.h"
#include "archives/zip_directory.h"
#include "tools/pack/pack.h"

namespace zr::pack {
namespace {

const char* ZipMethodName(std::uint16_t method) {
  switch (method) {
    case kZipStored: return "stored";
    case kZipDeflate: return "deflate";
    case kZipLzma: return "lzma";
    default: return nullptr;
  }
}

// The entries of a ZIP archive in central-directory order, as the launcher
// reads them.
// `code` says why the directory could not be read.
bool ListZipArchive(const std::string& path, ZipPlacement placement, std::vector<ListedEntry>& entries,
                    std::string& error, ZipError& code) {
  std::string cause;
  std::shared_ptr<ByteSource> source = OpenFileSource(path, cause);
  if (!source) {
    error = "file open failed: " + cause;
    code = ZipError::kRead;
    return false;
  }
  ZipDirectory directory;
  std::shared_ptr<ByteSource> archive;  // an appended archive may end before a signature
  SourceRead failed;
  code = placement == ZipPlacement::kAppended ? ReadAppendedDirectory(source, directory, archive)
                                              : directory.Read(*source, placement, &failed);
  if (code != ZipError::kNone) {
    error = ZipFailureText(code, failed);
    return false;
  }
  for (const ZipEntry& e : directory.entries()) {
    const char* method = ZipMethodName(e.method);
    entries.push_back({std::string(directory.Name(e)), method ? method : "method " + std::to_string(e.method), e.size,
                       e.comp_size, static_cast<std::int64_t>(e.local_header), e.directory});
  }
  return true;
}

const char* LegacyMethodName(int method) {
  static const char* const kNames[] = {"stored", "zlib", "lzma"};
  return method >= 0 && method <= 2 ? kNames[method] : "unknown";
}

}  // namespace

bool ListEntries(const std::string& path, std::vector<ListedEntry>& entries, std::string& error) {
  const ArchiveKind kind = RecogniseArchive(path, error);
  if (kind == ArchiveKind::kUnrecognised) {
    // A program with a ZIP archive appended, such as a fused executable.
    std::string appended_error;
    ZipError code = ZipError::kNone;
    if (ListZipArchive(path, ZipPlacement::kAppended, entries, appended_error, code)) return true;
    // Otherwise the signature's verdict stands.
    if (code != ZipError::kNotAnArchive && code != ZipError::kRead) error = appended_error;
    return false;
  }
  ZipError code = ZipError::kNone;
  if (kind == ArchiveKind::kZip) return ListZipArchive(path, ZipPlacement::kWhole, entries, error, code);
  std::vector<LegacyListedEntry> legacy;
  if (!ListLegacyArchive(path, legacy, error)) return false;
  for (const LegacyListedEntry& e : legacy) {
    entries.push_back({e.name, LegacyMethodName(e.method), e.size, e.compressed_size, e.offset, false});
  }
  return true;
}

bool OpenAnyArchive(const std::string& path, std::shared_ptr<AssetContainer>& container, std::string& error) {
  ArchiveKind kind = ArchiveKind::kUnrecognised;
  if (OpenArchive(path, container, error, &kind)) return true;
  if (kind != ArchiveKind::kUnrecognised) return false;
  std::string appended_error;
  switch (OpenAppendedArchive(path, container, appended_error)) {
    case AppendedArchive::kFound: return true;
    case AppendedArchive::kFailed: error = appended_error; return false;
    case AppendedArchive::kAbsent: return false;
  }
  return false;
}

}  // namespace zr::pack
