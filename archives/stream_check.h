// For the container tests: the archive in a file opened as OpenArchive opens
// it, and the check that an entry read as a stream comes out as the same
// bytes as a whole read, or fails with the same message.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "archives/container.h"

namespace zr::testing {

// The archive at `path`, opened by its first bytes as OpenArchive opens it
// but outside the cache, so a test may open a rewritten file again. Null
// with `error` set on failure.
inline std::shared_ptr<AssetContainer> OpenArchiveFile(const std::string& path, std::string& error) {
  std::string cause;
  std::unique_ptr<ByteSource> source = OpenFileSource(path, cause);
  if (!source) {
    error = OpenFailureText(path, cause);
    return nullptr;
  }
  return OpenArchiveSource(std::move(source), path, error);
}

// "read succeeded" with the bytes in `data`, or the message of the open or
// the read that failed. Reads `piece` bytes at a time.
inline std::string StreamOutcome(const AssetContainer& container, const std::string& name, std::size_t piece,
                                 std::string& data) {
  std::string error;
  std::unique_ptr<Reader> reader = container.OpenEntry(name, &error);
  if (!reader) return error.empty() ? "no such entry" : error;
  data.clear();
  std::string buffer(piece, '\0');
  for (;;) {
    std::size_t got = 0;
    ReadError failure;
    if (!reader->Read(buffer.data(), piece, got, failure)) return failure.text;
    data.append(buffer, 0, got);
    if (got < piece) return "read succeeded";
  }
}

// The whole read's outcome, streamed in small and large pieces.
inline void ExpectStreamLikeWholeRead(const AssetContainer& container, const std::string& name) {
  std::string whole, error;
  const bool ok = container.ReadEntry(name, whole, &error);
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
