// Test payloads: bytes that compress, but not trivially, and bytes that
// nothing can shrink. Both are the same for the same arguments.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace zr::testing {

// Letters from a seven-letter alphabet, chosen by a linear congruence.
std::string SampleBytes(std::size_t size, std::uint32_t seed = 1);
// Xorshift output.
std::string NoiseBytes(std::size_t size, std::uint64_t seed = 0x9E3779B97F4A7C15ull);

}  // namespace zr::testing
