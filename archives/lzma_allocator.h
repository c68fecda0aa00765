// The LZMA SDK's allocator for every decoder in archives/: malloc and free,
// and no memory for a request of 0 bytes.
#pragma once

#include <LzmaDec.h>

namespace zr {

extern ISzAlloc g_lzma_allocator;

}  // namespace zr
