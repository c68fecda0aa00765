// Growing a byte string that the caller is about to overwrite, without
// writing its new bytes first.
#pragma once

#include <cstddef>
#include <string>

namespace zr {

// Makes `data` `size` bytes long, keeping its first bytes up to the old
// length. The bytes it gains hold no defined value until the caller writes
// them, which it must do before reading them. Zero-filling a result that a
// read or a decoder fills anyway costs about as much as the read itself.
void ResizeForOverwrite(std::string& data, std::size_t size);

}  // namespace zr
