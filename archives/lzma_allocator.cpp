/*
 * Serves the LZMA SDK's memory callbacks from the C heap, keeping no state.
 */
#include "archives/lzma_allocator.h"

#include <cstdlib>

namespace zr {
namespace {

// Tested because malloc(0) may return non-null; LzmaFree can take the null.
void* LzmaAlloc(void*, std::size_t size) { return size == 0 ? nullptr : std::malloc(size); }
void LzmaFree(void*, void* address) { std::free(address); }

}  // namespace

ISzAlloc g_lzma_allocator = {LzmaAlloc, LzmaFree};

}  // namespace zr
