// For the container tests: an entry read as a stream must come out as the
// same bytes as a whole read, or fail with the same message.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "archives/container.h"

namespace zr::testing {

// "read succeeded" with the bytes in `data`, or the message of the open or
// the read that failed. Reads `piece` bytes at a time.
inline std::string StreamOutcome(const AssetContainer& container, const std::string& name, std::size_t piece,
                                 std::string& data) {
  std::string error;
  std::unique_ptr<EntryReader> reader = container.OpenEntry(name, &error);
  if (!reader) return error.empty() ? "no such entry" : error;
  data.clear();
  std::string buffer(piece, '\0');
  for (;;) {
    std::size_t got = 0;
    if (!reader->Read(buffer.data(), piece, got, error)) return error;
    data.append(buffer, 0, got);
    if (got < piece) return "read succeeded";
  }
}

// The whole read's outcome, streamed in small and large pieces.
inline void ExpectStreamLikeWholeRead(const AssetContainer& container, const std::string& name) {
  std::string whole, error;
  const bool ok = const_cast<AssetContainer&>(container).ReadEntry(name, whole, &error);
  const std::string expected = ok ? "read succeeded" : error.empty() ? "no such entry" : error;
  // Small pieces cost a read each from a stored entry; large entries get fewer.
  for (std::size_t piece : {whole.size() > (1u << 18) ? 4093u : 13u, 65536u}) {
    std::string data;
    EXPECT_EQ(StreamOutcome(container, name, piece, data), expected) << name << ", pieces of " << piece;
    if (ok) {
      EXPECT_TRUE(data == whole) << name << ", pieces of " << piece << ": the bytes differ";
    }
  }
}

}  // namespace zr::testing
