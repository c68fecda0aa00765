// Opening and reading assets by name through handles, and whole-asset loads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "assets/byte_buffer.h"
#include "foundation/handle_table.h"

namespace zr {

using AssetHandle = Handle;
inline constexpr AssetHandle InvalidAssetHandle = InvalidHandle;

// True when a mounted source holds an asset of that name. Logs nothing. In a
// directory source only regular files are assets.
bool AssetExists(const char* name);
// InvalidAssetHandle when no source holds it, or when the first archive that
// holds it fails to decode it; warnings unless `quiet`. A file of a directory
// source is streamed from disk; an archive entry is copied out at open.
AssetHandle OpenAssetHandle(const char* name, bool quiet);
std::uint64_t AssetHandleSize(AssetHandle h);                        // 0 if stale
std::size_t ReadAssetHandle(AssetHandle h, void* destination, std::size_t count);  // bytes copied
void CloseAssetHandle(AssetHandle h);

// Whole-asset loads. They return exactly the bytes read: a short read is cut,
// never padded. Empty when the asset cannot be opened; callers that must tell
// "empty" from "unreadable" open a handle themselves.
ByteBuffer LoadAssetBytes(const char* name);
// As LoadAssetBytes, but false when the asset cannot be opened (or its size
// cannot be allocated), so that an unreadable asset is not mistaken for an
// empty one. `out` is set only on true.
bool LoadAssetBytesChecked(const char* name, ByteBuffer& out);
std::string LoadAssetText(const char* name);

}  // namespace zr
