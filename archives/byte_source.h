// Where an archive's bytes come from: an open file, or a block of memory that
// tests, fuzz targets and tools hand over without writing a file first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace zr {

// Reads by position, so it keeps no position of its own: one source may be
// read from several threads at once.
class ByteSource {
 public:
  virtual ~ByteSource() = default;

  // Size in bytes, fixed when the source was made.
  std::uint64_t size() const { return size_; }
  // Exactly `count` bytes at `offset` into `buffer`. False when fewer are
  // there or the read failed; FailureCause() then says why.
  virtual bool Read(std::uint64_t offset, void* buffer, std::size_t count) = 0;
  // All the bytes when they lie in memory (read them in place); else null.
  virtual const unsigned char* data() const { return nullptr; }
  // The system's reason for the calling thread's last failed Read (of any
  // source), or "the data ends early" when the bytes were simply not there.
  static const std::string& FailureCause();

 protected:
  explicit ByteSource(std::uint64_t size) : size_(size) {}
  // What FailureCause gives this thread until its next failure.
  static void SetFailureCause(std::string cause);

 private:
  const std::uint64_t size_;
};

// The file at `path`, held open for the source's life. Null on failure, with
// the system's reason in `cause`.
std::unique_ptr<ByteSource> OpenFileSource(const std::string& path, std::string& cause);

// The first `size` bytes of `whole` (at most its size), which it shares.
std::unique_ptr<ByteSource> MakePrefixSource(std::shared_ptr<ByteSource> whole, std::uint64_t size);

// `size` bytes at `bytes`, which must outlive the source. Never copied.
std::unique_ptr<ByteSource> MakeMemorySource(const void* bytes, std::size_t size);

}  // namespace zr
