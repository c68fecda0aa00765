// The messages of ZIP reading, one for each kind of failure.
#include "archives/zip_errors.h"

namespace zr {

// Maps each failure to a fixed string literal, which callers may keep without freeing; the LZMA
// tests compare several of these word for word. The switch has no default, so a compiler that
// warns about unhandled enumerators can point out a new one without a message.
const char* ZipErrorText(ZipError error) {
  switch (error) {
    case ZipError::kNone: return "no error";
    case ZipError::kNotAnArchive: return "not a ZIP archive";
    case ZipError::kNoCentralDirectory: return "failed finding central directory";
    case ZipError::kCorrupted: return "invalid header or archive is corrupted";
    case ZipError::kMultidisk: return "unsupported multidisk archive";
    case ZipError::kUnsupportedDirectorySize: return "unsupported central directory size";
    case ZipError::kRead: return "file read failed";
    case ZipError::kAllocation: return "allocation failed";
    case ZipError::kTooLargeForWholeRead: return "entry too large for a whole read (1 GiB limit)";
    case ZipError::kUnsupportedMethod: return "unsupported method";
    case ZipError::kUnsupportedEncryption: return "unsupported encryption";
    case ZipError::kDecompression: return "decompression failed or archive is corrupted";
    case ZipError::kUnexpectedSize: return "unexpected decompressed size";
    case ZipError::kCrc: return "CRC-32 check failed";
  }
  // Reached only by a value that is no enumerator, such as a bad cast; it keeps the result
  // non-null.
  return "unknown error";
}

// `read` is consulted only for kRead: kCrc gives "CRC-32 check failed" whatever it holds.
std::string ZipFailureText(ZipError error, const SourceRead& read) {
  return error == ZipError::kRead ? WithCause(ZipErrorText(error), read) : ZipErrorText(error);
}

}  // namespace zr
