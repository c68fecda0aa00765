// The failures of ZIP reading and the words in which users see them.
#pragma once

#include <string>

#include "archives/byte_source.h"

namespace zr {

enum class ZipError {
  kNone,
  kNotAnArchive,            // too short for an end record, or (appended) no end record ends the file
  kNoCentralDirectory,      // no end record, or none that leads to a directory
  kCorrupted,               // a record that contradicts the file or another record
  kMultidisk,
  kUnsupportedDirectorySize,
  kRead,                    // the archive cannot be read: the read's reason is appended
  kAllocation,
  kTooLargeForWholeRead,   // declared larger than a whole read may take
  kUnsupportedMethod,
  kUnsupportedEncryption,
  kDecompression,           // the compressed data is not a valid stream
  kUnexpectedSize,          // data longer or shorter than its declared size
  kCrc,
};

// The message for `error`. Never null.
const char* ZipErrorText(ZipError error);
// The message for `error` with, for kRead, ": " and what `read` said.
std::string ZipFailureText(ZipError error, const SourceRead& read);

}  // namespace zr
