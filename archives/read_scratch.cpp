// The scratch memory of whole reads: one kept buffer per thread.
#include "archives/read_scratch.h"

#include <algorithm>
#include <new>

#include "foundation/per_thread.h"

namespace zr {

unsigned char* KeptBuffer::Room(std::size_t size) {
  if (capacity_ < size || !bytes_) {
    // With 8192 bytes held, a request for 9000 gets 16384, while one for 40000 gets exactly 40000.
    const std::size_t doubled = std::min(kKeptScratchSize, std::max<std::size_t>(capacity_ * 2, 8192));
    const std::size_t capacity = std::max(size, doubled);
    // The old block goes first, so both never coexist; the zeroed capacity matches the empty
    // pointer if allocation fails.
    bytes_.reset();
    capacity_ = 0;
    bytes_.reset(new (std::nothrow) unsigned char[capacity]);
    if (!bytes_) return nullptr;
    capacity_ = capacity;
  }
  return bytes_.get();
}

unsigned char* ScratchLease::Get(std::size_t size) {
  if (size > kKeptScratchSize) {
    own_.reset(new (std::nothrow) unsigned char[size]);
    return own_.get();
  }
  // Leases on one thread share this buffer, hence one lease at a time.
  static PerThread<KeptBuffer> scratches;
  KeptBuffer* held = scratches.Get();
  return held != nullptr ? held->Room(size) : nullptr;
}

}  // namespace zr
