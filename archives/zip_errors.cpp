// Maps libzip's error codes onto the messages users of the ZIP container see.
#include "archives/zip_errors_internal.h"

#include <zip.h>

namespace zr {

// libzip gives ZIP_ER_NOZIP for every file in which it finds no end record,
// however short; the opener tells a file too small to hold one apart first
// (kZipErrorTooSmall), so NOZIP here means the search failed.
//
// Codes that a read-only archive cannot produce (writing, renaming, removing,
// changed, deleted or closed entries, read-only, in use, cancelled,
// unsupported operation) mean the library was asked for something it cannot
// do here, and read "invalid parameter". Codes unknown to this table read
// "unknown error".
const char* ZipErrorText(int code) {
  switch (code) {
    case ZIP_ER_OK: return "no error";
    case kZipErrorTooSmall: return "not a ZIP archive";
    case ZIP_ER_NOZIP: return "failed finding central directory";
    case ZIP_ER_INCONS: return "invalid header or archive is corrupted";
    case ZIP_ER_MULTIDISK: return "unsupported multidisk archive";
    case ZIP_ER_OPEN: return "file open failed";
    case ZIP_ER_READ:
    case ZIP_ER_EOF: return "file read failed";
    case ZIP_ER_SEEK: return "file seek failed";
    case ZIP_ER_TELL: return "file tell failed";
    case ZIP_ER_MEMORY: return "allocation failed";
    case ZIP_ER_COMPNOTSUPP: return "unsupported method";
    case ZIP_ER_ENCRNOTSUPP:
    case ZIP_ER_NOPASSWD:
    case ZIP_ER_WRONGPASSWD: return "unsupported encryption";
    case ZIP_ER_ZLIB:
    case ZIP_ER_COMPRESSED_DATA: return "decompression failed or archive is corrupted";
    case kZipErrorUnexpectedSize: return "unexpected decompressed size";
    case ZIP_ER_CRC: return "CRC-32 check failed";
    case ZIP_ER_INTERNAL: return "internal error";
    case ZIP_ER_INVAL:
    case ZIP_ER_NOENT:
    case ZIP_ER_RENAME:
    case ZIP_ER_CLOSE:
    case ZIP_ER_WRITE:
    case ZIP_ER_ZIPCLOSED:
    case ZIP_ER_EXISTS:
    case ZIP_ER_TMPOPEN:
    case ZIP_ER_CHANGED:
    case ZIP_ER_REMOVE:
    case ZIP_ER_DELETED:
    case ZIP_ER_RDONLY:
    case ZIP_ER_OPNOTSUPP:
    case ZIP_ER_INUSE:
    case ZIP_ER_CANCELLED: return "invalid parameter";
    default: return "unknown error";
  }
}

}  // namespace zr
