// Opening an archive file for reading, with a message that names the failure.
#pragma once

#include <cstdio>
#include <string>

namespace zr {

// Opens `path` for binary reading. On failure: false, `file` untouched, and
// "failed to open '<path>': <system error text>".
bool OpenForReading(std::FILE*& file, const std::string& path, std::string& error);

}  // namespace zr
