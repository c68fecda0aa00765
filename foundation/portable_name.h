// Names that mean the same file on every system the launcher runs on: what a
// save folder, a save file or a released game may be called, so that a name
// made on Linux still works once the files move to Windows.
#pragma once

#include <cstddef>
#include <string_view>

namespace zr {

// CON, PRN, AUX, NUL, COM1-COM9, LPT1-LPT9, COM¹-COM³, LPT¹-LPT³, CONIN$ and
// CONOUT$, in any letter case, with any extension and trailing spaces before
// it: names Windows opens as a device rather than as a file in a folder.
// A pure text test, the same on every platform.
bool IsWindowsDeviceName(std::string_view component) noexcept;

// One folder or file name every system keeps as written: non-empty, at most
// `max_bytes` bytes of valid UTF-8, no control byte and none of / \ : * ? " < > |,
// not starting with "." (so neither "." nor ".." nor a hidden name), not ending
// in "." or " ", and not a device name.
bool IsPortableName(std::string_view name, std::size_t max_bytes);

}  // namespace zr
