// Opening and reading assets by name through handles, and whole-asset loads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "archives/reader.h"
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
  kStream,  // a reader the caller owns: the folder file, or the archive entry decoded as it
            // goes and checked at its end
  kBytes,   // its whole content, checked as a whole read is, decoded straight into storage of its own
  // As kBytes, but up to 8 MiB held in a buffer of the calling thread's that
  // the next kTransientBytes use on that thread overwrites: for callers that
  // copy the bytes at once (into a Lua string) or compile them, and so never
  // touch fresh memory for each read.
  kTransientBytes,
  kLocate,  // where it is: the source that answers and its name there; nothing is read
};

enum class AssetFind {
  kFound,     // one candidate was found and used
  kNotFound,  // no source holds any candidate
  kFailed,    // a candidate is held but cannot be used
};

// Between these two calls a thread's kTransientBytes reads get memory of
// their own, and bytes it already holds stay as they are: for a compile from
// them, during which the collector may run finalisers that read. Calls nest.
void HoldTransientBytes() noexcept;
void ReleaseTransientBytes() noexcept;

struct FoundAsset {
  std::string name;                // the candidate, as given
  std::uint64_t size = 0;          // kSize, kStream and the whole reads
  std::unique_ptr<Reader> reader;  // kStream
  ByteBuffer bytes;                // kBytes and kTransientBytes
  // The file's path, or the archive entry's description: kStream, a whole
  // read that fails, and a whole read of a file when `file_path_wanted`.
  std::string where;
  // Set by a caller that shows a file's path (read once, nothing looked up
  // again); the others pay no copy of it.
  bool file_path_wanted = false;
  bool entry = false;              // kStream and the whole reads: it is an archive entry
  // It came from a source that may hand Lua only source text (every use).
  bool text_only = false;
  std::string source;  // kLocate: the folder's or the archive's path
  std::string inner;   // kLocate: the name it has there
};

// Finds the first of `candidates` that a mounted source holds and uses it as
// `use` says. The look-up, the directory record and the opening of a folder
// file happen under one hold of the asset-system lock, so nothing can be
// unmounted between finding and opening; reading and decoding, and asking a
// folder for the letter case of the file found, happen after it is released,
// with the entry record found (a name is looked up once).
// Each candidate is tried across every source (the mounted sources of
// MountSource, most recent first, then folders, most recent first, then
// archives) before the next one; separator variants that name the same file
// in a folder are tried there once.
// The first source that holds a candidate decides, except that a directory
// source's file that exists but cannot be opened is passed over (its reason
// logged unless `quiet`); when nothing later holds any candidate, that file's
// failure is the result. An archive entry that fails to decode ends the
// search (logged unless `quiet`). Nothing is logged for kNotFound.
// On kFound `found` is filled as `use` says; on kFailed only `found.name`
// (the candidate that failed) and `error`; on kNotFound neither is touched.
AssetFind FindAsset(const std::vector<std::string>& candidates, AssetUse use, bool quiet, FoundAsset& found,
                    AssetError& error);
// A name for FindAssetAmong, which the caller keeps until it returns.
struct AssetCandidate {
  std::string_view name;
  // The caller found it normal (IsNormalName, foundation/name_walk.h), so
  // the search need not ask again.
  bool normal = false;
};
// The same for callers that know what they asked for: `found.name` is left
// alone, and `which` (kFound and kFailed only) is the index of the candidate
// found or failed.
AssetFind FindAssetAmong(std::span<const AssetCandidate> candidates, AssetUse use, bool quiet, FoundAsset& found,
                         AssetError& error, std::size_t& which);

// True when a mounted source holds an asset of that name. Logs nothing. In a
// directory source only regular files are assets.
bool AssetExists(const char* name);
// InvalidAssetHandle when no source holds it, or when the first archive that
// holds it fails to decode it; warnings unless `quiet`. A file of a directory
// source is read from disk as it is read; an archive entry is decoded once
// through to its end at open, so that a valid handle means readable, and
// again as it is read. The second form also says why: "file not found" when
// nothing holds it.
AssetHandle OpenAssetHandle(const char* name, bool quiet);
AssetHandle OpenAssetHandle(const char* name, bool quiet, AssetError& error);
std::uint64_t AssetHandleSize(AssetHandle h);                        // 0 if stale
std::size_t ReadAssetHandle(AssetHandle h, void* destination, std::size_t count);  // bytes copied
void CloseAssetHandle(AssetHandle h);

// The handle operations with their reasons. Each takes the asset-system lock
// only to find the handle's record: the read, seek or decode runs after it is
// released, so threads reading through different handles (of one archive or
// of several) run at once. One handle is used by one thread at a time; calls
// on it from several threads are serialised. An invalid or closed handle
// fails with "Bad file descriptor" (EBADF).
//
// Reads up to `count` bytes from the handle's position, `got` set to how many;
// fewer than `count` only at the end. False, `got` 0, with the reason when
// reading or decoding fails, or when the read that reaches the end of a
// archive entry finds it damaged ("CRC-32 check failed"); every later read
// and seek of that handle fails the same way.
bool ReadAssetHandle(AssetHandle h, void* destination, std::size_t count, std::size_t& got, AssetError& error);
// Moves the position to `position` bytes from the start; beyond the end is
// allowed (reads there give nothing). A streamed entry decodes forward to get
// there, or again from its start to go back, and may fail as a read does.
bool SeekAssetHandle(AssetHandle h, std::uint64_t position, AssetError& error);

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
