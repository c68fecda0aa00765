// The scratch memory of whole reads: one kept buffer per thread.
#include "archives/read_scratch.h"

#include <algorithm>
#include <new>

#include "foundation/per_thread.h"

namespace zr {
namespace {

struct ThreadScratch {
  std::unique_ptr<unsigned char[]> bytes;
  std::size_t capacity = 0;
};

}  // namespace

unsigned char* ScratchLease::Get(std::size_t size) {
  if (size > kKeptScratchSize) {
    own_.reset(new (std::nothrow) unsigned char[size]);
    return own_.get();
  }
  static PerThread<ThreadScratch> scratches;
  ThreadScratch* held = scratches.Get();
  if (held == nullptr) return nullptr;
  ThreadScratch& scratch = *held;
  if (scratch.capacity < size || !scratch.bytes) {
    // Doubling up to the bound, so a run of growing reads allocates rarely.
    const std::size_t doubled = std::min(kKeptScratchSize, std::max<std::size_t>(scratch.capacity * 2, 4096));
    const std::size_t capacity = std::max(size, doubled);
    scratch.bytes.reset();
    scratch.capacity = 0;
    scratch.bytes.reset(new (std::nothrow) unsigned char[capacity]);
    if (!scratch.bytes) return nullptr;
    scratch.capacity = capacity;
  }
  return scratch.bytes.get();
}

}  // namespace zr
