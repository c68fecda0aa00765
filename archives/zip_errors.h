// The failures of ZIP reading and the words in which users see them.
#pragma once

namespace zr {

enum class ZipError {
  kNone,
  kNotAnArchive,            // shorter than an end-of-central-directory record
  kNoCentralDirectory,      // no end record, or none that leads to a directory
  kCorrupted,               // a record that contradicts the file or another record
  kMultidisk,
  kUnsupportedDirectorySize,
  kOpen,
  kRead,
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

}  // namespace zr
