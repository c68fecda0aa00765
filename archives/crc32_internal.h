// The two paths behind Crc32 (crc32.cpp), so tests can run each one against
// zlib. Only archives/ uses it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zr {

// Crc32 without carry-less multiplication: what CPUs without it run.
std::uint32_t Crc32Portable(std::uint32_t crc, const void* data, std::size_t size);

// Crc32 as CPUs with carry-less multiplication but without 512-bit folding run it.
std::uint32_t Crc32WithoutWideFolding(std::uint32_t crc, const void* data, std::size_t size);

// True when this CPU takes the carry-less path for inputs of 64 bytes or more.
bool Crc32HasFolding();

// True when Crc32 folds with 512-bit registers on this CPU (never on Windows).
bool Crc32HasWideFolding();

}  // namespace zr
