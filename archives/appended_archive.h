// The ZIP archive appended to a program (zr-pack fuse, or `cat`).
#pragma once

#include <memory>
#include <string>

#include "archives/container.h"
#include "archives/zip_directory.h"

namespace zr {

enum class AppendedArchive {
  kAbsent,  // the file does not end with a ZIP archive
  kFound,   // `out` holds it, a ZIP container
  kFailed,  // it ends with one that cannot be read; `error` says why
};

// The ZIP archive appended to the file at `path` (the running program). One
// is there only when the file ends with a ZIP end record whose comment ends
// exactly at the end of the file, or, in a signed Windows program, where its
// certificate table begins (zero padding before the table allowed); never
// in an ELF program that its own section header table ends. The
// archive's offsets may count from the file's start (what zr-pack fuse
// writes) or from the archive's own start (what `cat program data.zip`
// gives): the directory's place against the end record's figures tells
// which. Entries are read as from any ZIP container, kind Zip, labelled
// with `path`. Not cached. A file that cannot be opened is kFailed with
// OpenFailureText; a damaged archive kFailed with the ZIP reader's text; a
// sound one followed by other bytes (in the last 65,557) kFailed with "<N>
// bytes follow the appended archive".
AppendedArchive OpenAppendedArchive(const std::string& path, std::shared_ptr<AssetContainer>& out, std::string& error);
// The same over `source`, labelled `name`.
AppendedArchive OpenAppendedArchiveSource(std::unique_ptr<ByteSource> source, const std::string& name,
                                          std::shared_ptr<AssetContainer>& out, std::string& error);
// The central directory of the archive appended to `whole`, found by the
// same rule, for tools that copy or list its entries. On kNone `archive` is
// the part of `whole` the archive ends (its offsets, as the directory holds
// them, count from that part's start, which is the file's start); on any
// other result `directory` is empty and kNotAnArchive means there is none.
ZipError ReadAppendedDirectory(const std::shared_ptr<ByteSource>& whole, ZipDirectory& directory,
                               std::shared_ptr<ByteSource>& archive);

}  // namespace zr
