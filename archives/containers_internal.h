// Factories of the concrete containers, for OpenArchiveSource and the
// appended-archive search. Only archives/ uses it.
#pragma once

#include <memory>
#include <string>

#include "archives/byte_source.h"
#include "archives/container.h"
#include "archives/zip_directory.h"

namespace zr {

// The ZIP container over `source`, placed in its file as `placement` says;
// `path` labels it. Null with the reason in `error` when the archive cannot
// be read; `code` (when given) then says which failure it was.
// `*followed_by` (when given): ZipDirectory::followed_by.
std::shared_ptr<AssetContainer> MakeZipContainer(std::unique_ptr<ByteSource> source, const std::string& path,
                                                 ZipPlacement placement, std::string& error,
                                                 ZipError* code = nullptr, std::uint64_t* followed_by = nullptr);
// The Legacy container over `source`; `path` labels it. Null with `error` set
// when the archive cannot be read.
std::shared_ptr<AssetContainer> MakeLegacyContainer(std::unique_ptr<ByteSource> source, const std::string& path,
                                                    std::string& error);

}  // namespace zr
