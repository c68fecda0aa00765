// ZIP method 14: the LZMA SDK's decoder writing straight into the entry's
// buffer, fed with the payload slice by slice.
#include "archives/zip_lzma_internal.h"

#include <LzmaDec.h>

#include <algorithm>

#include "archives/little_endian.h"
#include "archives/lzma_allocator.h"
#include "archives/read_slice.h"

namespace zr {
namespace {

// Version of the SDK that wrote the stream (2 bytes), properties size (2).
constexpr std::size_t kZipLzmaHeaderSize = 4;


// The decoder's probability tables, freed on every way out.
class LzmaState final {
 public:
  LzmaState() { LzmaDec_Construct(&decoder_); }
  ~LzmaState() { LzmaDec_FreeProbs(&decoder_, &g_lzma_allocator); }
  LzmaState(const LzmaState&) = delete;
  LzmaState& operator=(const LzmaState&) = delete;
  CLzmaDec* get() { return &decoder_; }

 private:
  CLzmaDec decoder_;
};

// The payload as one sequence of bytes, whichever part came with the header.
class PayloadCursor final {
 public:
  PayloadCursor(const ZipPayload& payload, const ZipPayloadReader& read)
      : payload_(payload), read_(read), at_(payload.head), left_(payload.head_size) {}

  // The next bytes of the payload; false when none are left or they cannot
  // be read (then `failed` is set).
  bool Next(const unsigned char*& bytes, std::size_t& count, bool& failed) {
    if (left_ == 0 && payload_.remaining > 0) {
      const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kReadSliceSize, payload_.remaining));
      at_ = read_(payload_.next, want);
      if (at_ == nullptr) {
        failed = true;
        return false;
      }
      payload_.next += want;
      payload_.remaining -= want;
      left_ = want;
    }
    bytes = at_;
    count = left_;
    return left_ > 0;
  }
  void Consume(std::size_t count) {
    at_ += count;
    left_ -= count;
  }
  // Copies exactly `count` bytes into `out`; false when the payload is shorter.
  bool Take(unsigned char* out, std::size_t count, bool& failed) {
    while (count > 0) {
      const unsigned char* bytes;
      std::size_t available;
      if (!Next(bytes, available, failed)) return false;
      const std::size_t step = std::min(count, available);
      std::copy(bytes, bytes + step, out);
      out += step;
      count -= step;
      Consume(step);
    }
    return true;
  }

 private:
  ZipPayload payload_;
  const ZipPayloadReader& read_;
  const unsigned char* at_;
  std::size_t left_;
};

}  // namespace

ZipError DecodeZipLzma(const ZipPayload& payload, bool end_marker, const ZipPayloadReader& read, std::string& data) {
  PayloadCursor cursor(payload, read);
  bool failed = false;
  unsigned char header[kZipLzmaHeaderSize + LZMA_PROPS_SIZE];
  if (!cursor.Take(header, kZipLzmaHeaderSize, failed)) return failed ? ZipError::kRead : ZipError::kDecompression;
  if (DecodeLe16(header + 2) != LZMA_PROPS_SIZE) return ZipError::kDecompression;
  if (!cursor.Take(header + kZipLzmaHeaderSize, LZMA_PROPS_SIZE, failed))
    return failed ? ZipError::kRead : ZipError::kDecompression;

  LzmaState state;
  CLzmaDec* decoder = state.get();
  const SRes allocated = LzmaDec_AllocateProbs(decoder, header + kZipLzmaHeaderSize, LZMA_PROPS_SIZE, &g_lzma_allocator);
  if (allocated == SZ_ERROR_MEM) return ZipError::kAllocation;
  if (allocated != SZ_OK) return ZipError::kDecompression;
  unsigned char scratch = 0;  // the decoder wants a dictionary even for 0 bytes
  decoder->dic = data.empty() ? &scratch : reinterpret_cast<unsigned char*>(data.data());
  decoder->dicBufSize = data.size();
  LzmaDec_Init(decoder);

  // With the marker, the stream must say it ends where the entry does;
  // without one, the declared size is where it ends.
  const ELzmaFinishMode finish = end_marker ? LZMA_FINISH_END : LZMA_FINISH_ANY;
  for (;;) {
    const unsigned char* bytes = nullptr;
    std::size_t available = 0;
    const bool more = cursor.Next(bytes, available, failed);
    if (failed) return ZipError::kRead;
    SizeT consumed = available;
    ELzmaStatus status = LZMA_STATUS_NOT_SPECIFIED;
    const SRes result = LzmaDec_DecodeToDic(decoder, data.size(), more ? bytes : &scratch, &consumed, finish, &status);
    cursor.Consume(consumed);
    const bool full = decoder->dicPos == data.size();
    if (result != SZ_OK) return full ? ZipError::kUnexpectedSize : ZipError::kDecompression;
    if (status == LZMA_STATUS_FINISHED_WITH_MARK) return full ? ZipError::kNone : ZipError::kUnexpectedSize;
    if (full && !end_marker) return ZipError::kNone;
    if (full && status == LZMA_STATUS_MAYBE_FINISHED_WITHOUT_MARK) return ZipError::kDecompression;
    if (!more && consumed == 0) return ZipError::kDecompression;  // the payload ends mid-stream
  }
}

}  // namespace zr
