// The one shape of everything read by position: an archive entry decoded as it
// is read, a folder's file, and what the asset system and the Lua file objects
// hand out over them. Failures come back as values that carry their reason.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "foundation/platform.h"

namespace zr {

// Why something could not be read, in the words of the layer that found the
// fault, the system's own reason appended where the system refused ("file
// read failed: Input/output error", "CRC-32 check failed", "Permission
// denied"). `system_error` is the system's error number (an errno value) when
// the system refused, 0 when the fault lies elsewhere, so that callers may
// word the system's reasons themselves.
struct ReadError {
  std::string text;
  int system_error = 0;
};

// Bytes read from a position that Seek sets. One reader is used by one thread
// at a time; what several readers share (an open archive) is safe to share.
class Reader {
 public:
  virtual ~Reader() = default;
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  // How many bytes there are: for an archive entry its declared size, for a
  // file its size now.
  virtual std::uint64_t Size() const = 0;
  // Where the next Read starts; may lie beyond Size() after a Seek.
  virtual std::uint64_t Position() const = 0;
  // Up to `count` bytes from the position into `buffer`, `got` set to how
  // many and the position moved on; fewer than `count` only at the end (0 at
  // or past it). False with the reason in `error`, `got` 0, when the bytes
  // cannot be read or the end proves them damaged.
  virtual bool Read(void* buffer, std::size_t count, std::size_t& got, ReadError& error) = 0;
  // Moves the position to `position` bytes from the start; past the end is
  // allowed (reads there give nothing). False with the reason when the
  // decoding on the way fails (the position is then unspecified).
  virtual bool Seek(std::uint64_t position, ReadError& error) = 0;

 protected:
  Reader() = default;
};

// A reader over `file`, which it owns; its size is the file's size at each
// call. A read that fails is reported with the system's reason; the next one
// tries again.
std::unique_ptr<Reader> MakeFileReader(platform::File file);

}  // namespace zr
