// Where an archive's bytes come from: an open file, or a block of memory that
// tests, fuzz targets and tools hand over without writing a file first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "foundation/platform.h"

namespace zr {

// The outcome of one read of a byte source: every byte asked for arrived, or
// why not. True (in a condition) on success.
class [[nodiscard]] SourceRead {
 public:
  SourceRead() = default;
  // The system's error number; kEndsEarly when the bytes are not there.
  static SourceRead Failed(int error_number) { return SourceRead(error_number); }
  static constexpr int kEndsEarly = -1;

  explicit operator bool() const { return error_ == 0; }
  // The system's error number, 0 when the read succeeded or the data ended.
  int system_error() const { return error_ > 0 ? error_ : 0; }
  // "the data ends early" or the system's reason; "" on success.
  std::string Text() const;

 private:
  explicit SourceRead(int error) : error_(error) {}
  int error_ = 0;
};

// `text` followed by ": " and the read's reason ("file read failed:
// Input/output error"); `text` alone when the read says nothing.
std::string WithCause(const char* text, const SourceRead& read);

// Reads by position, so it keeps no position of its own: one source may be
// read from several threads at once.
class ByteSource {
 public:
  virtual ~ByteSource() = default;

  // Size in bytes, fixed when the source was made.
  std::uint64_t size() const { return size_; }
  // Exactly `count` bytes at `offset` into `buffer`, or why not (fewer are
  // there, or the system failed the read).
  virtual SourceRead Read(std::uint64_t offset, void* buffer, std::size_t count) = 0;
  // All the bytes when they lie in memory (read them in place); else null.
  virtual const unsigned char* data() const { return nullptr; }

 protected:
  explicit ByteSource(std::uint64_t size) : size_(size) {}

 private:
  const std::uint64_t size_;
};

// The regular file at `path`, held open for the source's life. Null on
// failure, with the system's reason in `cause` (for a folder "Is a
// directory", for a pipe or device "not a regular file").
std::unique_ptr<ByteSource> OpenFileSource(const std::string& path, std::string& cause);

// A file already open (one reached without following links, say) of `size`
// bytes, held for the source's life.
std::unique_ptr<ByteSource> MakeFileSource(platform::File file, std::uint64_t size);

// The first `size` bytes of `whole` (at most its size), which it shares.
std::unique_ptr<ByteSource> MakePrefixSource(std::shared_ptr<ByteSource> whole, std::uint64_t size);

// `size` bytes at `bytes`, which must outlive the source. Never copied.
std::unique_ptr<ByteSource> MakeMemorySource(const void* bytes, std::size_t size);

}  // namespace zr
