#include "archives/whole_inflate.h"

#include <libdeflate.h>
#define ZLIB_CONST
#include <zlib.h>

#include <algorithm>
#include <memory>

#include "foundation/per_thread.h"

namespace zr {
namespace {

struct FreeDecompressor {
  void operator()(libdeflate_decompressor* decompressor) const { libdeflate_free_decompressor(decompressor); }
};

// One decoder state per thread: it is a few kilobytes that every call would
// otherwise allocate and clear, and a thread never runs two decodes at once.
libdeflate_decompressor* ThreadDecompressor() {
  static PerThread<std::unique_ptr<libdeflate_decompressor, FreeDecompressor>> decompressors;
  auto* decompressor = decompressors.Get();
  if (decompressor == nullptr) return nullptr;
  if (!*decompressor) decompressor->reset(libdeflate_alloc_decompressor());
  return decompressor->get();
}

// zlib's verdict on a stream the fast decoder turned down. The two tell the
// same failures apart differently (the fast one reads zeros past a cut
// stream, and checks a match's room before its distance), and a reader's
// message must not depend on which one ran.
WholeInflate ZlibVerdict(DeflateWrapper wrapper, const unsigned char* in, std::size_t in_size, std::size_t room) {
  z_stream stream{};
  if (inflateInit2(&stream, wrapper == DeflateWrapper::kRaw ? -MAX_WBITS : MAX_WBITS) != Z_OK)
    return WholeInflate::kNoMemory;
  const std::unique_ptr<z_stream, int (*)(z_stream*)> state(&stream, inflateEnd);
  // The output is thrown away: a small window reused, plus one byte to tell
  // a longer stream from one that ends at `room`.
  unsigned char sink[32 * 1024];
  stream.next_in = in;
  std::size_t left_in = in_size;
  for (;;) {
    if (stream.avail_in == 0 && left_in > 0) {
      stream.avail_in = static_cast<uInt>(std::min<std::size_t>(left_in, 1u << 30));
      left_in -= stream.avail_in;
    }
    const std::size_t produced = stream.total_out;
    if (produced > room) return WholeInflate::kNoRoom;
    stream.next_out = sink;
    stream.avail_out = static_cast<uInt>(std::min<std::size_t>(sizeof sink, room - produced + 1));
    const int status = inflate(&stream, Z_NO_FLUSH);
    if (stream.total_out > room) return WholeInflate::kNoRoom;
    if (status == Z_STREAM_END) return WholeInflate::kDone;
    if (status == Z_MEM_ERROR) return WholeInflate::kNoMemory;
    if (status != Z_OK) return WholeInflate::kCorrupt;
  }
}

}  // namespace

WholeInflate InflateWhole(DeflateWrapper wrapper, const unsigned char* in, std::size_t in_size, void* out,
                          std::size_t room, std::size_t& produced) {
  produced = 0;
  libdeflate_decompressor* decompressor = ThreadDecompressor();
  if (decompressor == nullptr) return WholeInflate::kNoMemory;
  std::size_t consumed = 0;
  const libdeflate_result result =
      wrapper == DeflateWrapper::kRaw
          ? libdeflate_deflate_decompress_ex(decompressor, in, in_size, out, room, &consumed, &produced)
          : libdeflate_zlib_decompress_ex(decompressor, in, in_size, out, room, &consumed, &produced);
  // A stream that ends short of `room` fails every caller; zlib names why,
  // as it does when a stream is read piece by piece.
  if (result == LIBDEFLATE_SUCCESS && produced == room) return WholeInflate::kDone;
  const std::size_t fast_produced = produced;
  produced = 0;
  const WholeInflate verdict = ZlibVerdict(wrapper, in, in_size, room);
  if (result == LIBDEFLATE_SUCCESS) {
    if (verdict == WholeInflate::kCorrupt || verdict == WholeInflate::kNoMemory) return verdict;
    produced = fast_produced;
    return WholeInflate::kDone;
  }
  // Should zlib accept what the fast decoder refused, the refusal stands.
  if (verdict == WholeInflate::kDone)
    return result == LIBDEFLATE_INSUFFICIENT_SPACE ? WholeInflate::kNoRoom : WholeInflate::kCorrupt;
  return verdict;
}

bool ZlibRefusesStream(DeflateWrapper wrapper, const unsigned char* in, std::size_t in_size, std::size_t room) {
  return ZlibVerdict(wrapper, in, in_size, room) == WholeInflate::kCorrupt;
}

}  // namespace zr
