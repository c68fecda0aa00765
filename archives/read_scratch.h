// Memory a whole read needs only while it runs: the payload on its way from
// the archive to the decoder.
#pragma once

#include <cstddef>
#include <memory>

namespace zr {

// Payloads up to this size go through one buffer per thread, kept from one
// read to the next, so its pages are faulted in once; a larger one gets
// memory of its own, freed when the read ends.
inline constexpr std::size_t kKeptScratchSize = 8u << 20;

// Memory kept from one use to the next, grown by doubling up to
// kKeptScratchSize so that a run of growing reads allocates rarely. Each user
// holds its own per thread (through PerThread).
class KeptBuffer {
 public:
  // `size` (at most kKeptScratchSize) bytes whose contents are undefined,
  // valid until the next call; null when memory runs out.
  unsigned char* Room(std::size_t size);

 private:
  std::unique_ptr<unsigned char[]> bytes_;
  std::size_t capacity_ = 0;
};

// One read's use of scratch memory. A thread holds one lease at a time.
class ScratchLease {
 public:
  ScratchLease() = default;
  ScratchLease(const ScratchLease&) = delete;
  ScratchLease& operator=(const ScratchLease&) = delete;

  // `size` bytes whose contents are undefined, valid while the lease lives;
  // null when memory runs out.
  unsigned char* Get(std::size_t size);

 private:
  std::unique_ptr<unsigned char[]> own_;
};

}  // namespace zr
