// Factories of the concrete containers; only OpenArchive calls them.
#pragma once

#include <memory>
#include <string>

#include "archives/byte_source.h"
#include "archives/container.h"
#include "archives/zip_directory.h"

namespace zr {

// Each returns null with `error` set when the archive cannot be read.
std::shared_ptr<AssetContainer> MakeZipContainer(const std::string& path, std::string& error);
// The ZIP container over `source`; `path` labels it.
std::shared_ptr<AssetContainer> MakeZipContainer(std::unique_ptr<ByteSource> source, const std::string& path,
                                                 std::string& error);
// The same for an archive placed as `placement` says; `code` says why on
// null. `*followed_by` (when given): ZipDirectory::followed_by.
std::shared_ptr<AssetContainer> MakeZipContainer(std::unique_ptr<ByteSource> source, const std::string& path,
                                                 ZipPlacement placement, ZipError& code,
                                                 std::uint64_t* followed_by = nullptr);
std::shared_ptr<AssetContainer> MakeLegacyContainer(const std::string& path, std::string& error);
// The Legacy container over `source`; `path` labels it.
std::shared_ptr<AssetContainer> MakeLegacyContainer(std::unique_ptr<ByteSource> source, const std::string& path,
                                                    std::string& error);

// For tests: whether the cache holds an entry (live or expired) for `path`.
// The caller holds the asset-system lock or is the only thread.
bool ArchiveCacheHasEntry(const std::string& path);

}  // namespace zr
