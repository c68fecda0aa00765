// The asset source registry: mounted folders and archives, consulted by name.
// Every operation holds the one asset-system lock for its whole duration:
// shared by those that only look (look-ups and listings run on several
// threads at once), alone by those that mount or unmount. A nested call on
// the thread that holds it throws std::system_error with
// std::errc::resource_deadlock_would_occur instead of blocking.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "archives/appended_archive.h"
#include "archives/container.h"
#include "assets/asset_error.h"

namespace zr {

// Filled by an assets-folder resolver that claims a folder path.
struct AssetsFolderResolution {
  std::string folder;   // key of the archive-backed folder
  std::string archive;  // archive file to open, passed to OpenArchive as is
  std::string prefix;   // directory inside the archive; "" for its top level
};

// True when it claims `requested_folder` and filled the resolution. Runs under
// the asset-system lock: it must not call asset-system operations.
using AssetsFolderResolver =
    std::function<bool(const std::string& requested_folder, AssetsFolderResolution& resolution)>;

// A folder source under the key `path` (stored as passed). An existing
// directory becomes a Directory entry; otherwise an installed resolver may map
// it into an archive. False when the key is already mounted or the resolver's
// archive cannot be mounted (logged).
bool MountAssetsFolder(const char* path);
// Removes Directory entries whose path equals `path` byte for byte and
// archive-backed entries whose key equals its normalised (or resolved) form.
void UnmountAssetsFolder(const char* path);
// What MountArchive found out about the archive.
struct ArchiveMountReport {
  // The kind its first bytes announce: also when opening it then failed;
  // kUnrecognised when it could not be read or is no archive.
  ArchiveKind kind = ArchiveKind::kUnrecognised;
  // On failure, the archive layer's reason: the %3 of the mount warning.
  // Empty on success and when the path was already mounted.
  AssetError error;
};

// False, with a warning, when the archive cannot be opened; false, silently,
// when `path` is already mounted. `*report` (when given) is written on every
// return.
bool MountArchive(const char* path, ArchiveMountReport* report = nullptr);
// Mounts the ZIP archive appended to the file at `path` (the running
// program; see OpenAppendedArchive) under `path`, as MountArchive mounts an
// archive file; UnmountArchive(path) removes it. kAbsent when the file ends
// with no archive or cannot be opened, kFailed with a warning and `*report` set when it ends
// with one that cannot be read (or is already mounted: no warning then).
AppendedArchive MountAppendedArchive(const char* path, ArchiveMountReport* report = nullptr);
void UnmountArchive(const char* path);

// Replaces the hook's resolver; an empty function leaves the hook empty.
void SetAssetsFolderResolver(AssetsFolderResolver resolver);
void ClearAssetsFolderResolver();

enum class AssetFolderListing {
  kListed,    // `names` holds the folder's content
  kNotFound,  // no mounted source holds the folder
  kFailed,    // a directory source holds it but cannot read it; `error` says why
};
// What lies directly in the asset folder `folder` ("" for the top), merged over
// every mounted source without duplicates and sorted byte by byte: files by
// name, sub-folders with a trailing '/'. The folder is named as assets are
// (backslashes and "." allowed; a name that climbs out or starts at a root is
// never found). Only what a look-up can reach is listed. `names` is set only
// on kListed, `error` only on kFailed.
AssetFolderListing ListAssetFolder(const std::string& folder, std::vector<std::string>& names, std::string& error);

// For telling people why an asset name was not found: a name a mounted
// source stores that means one of `names` but that no look-up can reach
// (written with backslashes or "./"; archives only), else one that differs
// from one of them only in ASCII letter case. One pass over every entry of
// every source, so it is for failure paths only.
struct NearAssetName {
  enum Kind { kNone, kUnreachable, kLetterCase } kind = kNone;
  std::string stored;  // as stored; for a directory source, relative to it
};
NearAssetName FindNearAssetName(const std::vector<std::string>& names);

}  // namespace zr
