// Test payloads that compress well or not at all.
#include "tests/support/sample_bytes.h"

namespace zr::testing {

// Fills strings from small seeded generators that keep no state between calls, so a test can
// rebuild the expected bytes from size and seed alone.
std::string SampleBytes(std::size_t size, std::uint32_t seed) {
  std::string text(size, '\0');
  for (char& c : text) {
    seed = seed * 1103515245u + 12345u;
    // Takes the higher bits, since the low bits of such a generator repeat after short cycles.
    c = static_cast<char>('a' + (seed >> 16) % 7);
  }
  return text;
}

std::string NoiseBytes(std::size_t size, std::uint64_t seed) {
  std::string text(size, '\0');
  // A seed of 0 would stay 0 through every shift and give only zero bytes.
  std::uint64_t state = seed;
  for (char& c : text) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    c = static_cast<char>(state);
  }
  return text;
}

}  // namespace zr::testing
