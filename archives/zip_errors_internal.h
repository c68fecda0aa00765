// The words in which the ZIP container reports its failures: one table for
// libzip's error codes and for the faults the container finds itself.
#pragma once

namespace zr {

// Faults found by the container rather than by libzip, numbered above
// libzip's ZIP_ER_* codes so that one code space carries both.
inline constexpr int kZipErrorTooSmall = 1000;       // shorter than an end-of-central-directory record
inline constexpr int kZipErrorUnexpectedSize = 1001;  // data longer or shorter than its declared size

// The message for a libzip error code or one of the codes above. Never null.
const char* ZipErrorText(int code);

}  // namespace zr
