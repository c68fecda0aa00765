// Sources mounted over the application's data: patches, DLC and mods. They are
// searched most recent first, ahead of every folder and archive source
// whatever their kind, so an archive patch overrides a data folder as it
// overrides a data archive.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/platform.h"

namespace zr {

enum class SourceKind { kFolder, kZip, kLegacy };

// "folder", "zip", "legacy". Static text.
const char* SourceKindName(SourceKind kind);

struct SourceOptions {
  // The asset-name prefix the source appears under, in normal form ("" for
  // the top): mounted at "mods/forest", its x.lua is mods/forest/x.lua.
  std::string at;
  // Lua may compile only source text from it, never a precompiled chunk.
  bool text_only = false;
};

struct MountedSource {
  std::string path;  // as passed to MountSource
  SourceKind kind = SourceKind::kFolder;
  std::string at;
  bool text_only = false;
};

enum class SourceMountResult {
  kMounted,
  kNotFound,   // nothing is at the path
  kDuplicate,  // the same file or folder is mounted already, under any spelling
  kFailed,     // `error` says why: an archive that cannot be read, a file that is none
};

// Mounts the folder or the archive (told by its first bytes) at `path`,
// stored as passed, ahead of every source mounted before. A duplicate is the
// same file or folder as any mounted source's, the data source's included.
// `error` is set only on kFailed. Names are looked up in the source by the
// asset-name rule: one that climbs out of it is never found there.
SourceMountResult MountSource(const std::string& path, const SourceOptions& options, std::string& error);

// As MountSource, for a source that a walk following no link has opened
// already (one in the save folder): the folder `folder`, whose names are then
// looked up one component at a time under it without following a link (one
// met is refused: "Too many levels of symbolic links"); or the archive read
// from the open `file` of `size` bytes. `path` names it in listings, in
// messages and to UnmountSource; it is also how a duplicate is told.
SourceMountResult MountOpenedFolder(const std::string& path, platform::Folder folder, const SourceOptions& options,
                                    std::string& error);
SourceMountResult MountOpenedArchive(const std::string& path, platform::File file, std::uint64_t size,
                                     const SourceOptions& options, std::string& error);

// Removes the mounted source whose path is `path` byte for byte, else the one
// that is the same file or folder. Handles and streams opened from it keep
// reading. False when no mounted source is either (the data source and the
// engine's folders never are).
bool UnmountSource(const std::string& path);
// Removes every mounted source, most recent first.
void UnmountAllSources();

// The mounted sources in search order, most recent first.
std::vector<MountedSource> ListMountedSources();

}  // namespace zr
