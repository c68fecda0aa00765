// Opening and reading assets by name through handles, and whole-asset loads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "assets/asset_error.h"
#include "assets/byte_buffer.h"
#include "foundation/handle_table.h"

namespace zr {

using AssetHandle = Handle;
inline constexpr AssetHandle InvalidAssetHandle = InvalidHandle;

// What FindAsset does with the asset it finds.
enum class AssetUse {
  kExists,  // nothing: it is there
  kSize,    // its size, from the archive's directory or the file's status; nothing is read
  kHandle,  // an open handle (closed by the caller)
  kBytes,   // its whole content, checked as a whole read is
};

enum class AssetFind {
  kFound,     // one candidate was found and used
  kNotFound,  // no source holds any candidate
  kFailed,    // a candidate is held but cannot be used
};

struct FoundAsset {
  std::string name;                         // the candidate, as given
  std::uint64_t size = 0;                   // kSize and kBytes
  AssetHandle handle = InvalidAssetHandle;  // kHandle
  ByteBuffer bytes;                         // kBytes
};

// Finds the first of `candidates` that a mounted source holds and uses it as
// `use` says, all under one hold of the asset-system lock, so nothing can be
// unmounted between finding and opening. Each candidate is tried across every
// source (folders, most recent first, then archives) before the next one.
// The first source that holds a candidate decides, except that a directory
// source's file that exists but cannot be opened is passed over (its reason
// logged unless `quiet`); when nothing later holds any candidate, that file's
// failure is the result. An archive entry that fails to decode ends the
// search (logged unless `quiet`). Nothing is logged for kNotFound.
// On kFound `found` is filled as `use` says; on kFailed only `found.name`
// (the candidate that failed) and `error`; on kNotFound neither is touched.
AssetFind FindAsset(const std::vector<std::string>& candidates, AssetUse use, bool quiet, FoundAsset& found,
                    AssetError& error);

// True when a mounted source holds an asset of that name. Logs nothing. In a
// directory source only regular files are assets.
bool AssetExists(const char* name);
// InvalidAssetHandle when no source holds it, or when the first archive that
// holds it fails to decode it; warnings unless `quiet`. A file of a directory
// source is read from disk as it is read; an archive entry is copied out at
// open. The second form also says why: "file not found" when nothing holds it.
AssetHandle OpenAssetHandle(const char* name, bool quiet);
AssetHandle OpenAssetHandle(const char* name, bool quiet, AssetError& error);
std::uint64_t AssetHandleSize(AssetHandle h);                        // 0 if stale
std::size_t ReadAssetHandle(AssetHandle h, void* destination, std::size_t count);  // bytes copied
void CloseAssetHandle(AssetHandle h);

// Whole-asset loads. They return exactly the bytes read: a short read is cut,
// never padded. Empty when the asset cannot be opened; callers that must tell
// "empty" from "unreadable" use FindAsset or LoadAssetBytesChecked.
ByteBuffer LoadAssetBytes(const char* name);
// As LoadAssetBytes, but false when the asset cannot be opened (or its size
// cannot be allocated), so that an unreadable asset is not mistaken for an
// empty one. `out` is set only on true.
bool LoadAssetBytesChecked(const char* name, ByteBuffer& out);
std::string LoadAssetText(const char* name);

}  // namespace zr
