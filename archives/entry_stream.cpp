// Streaming an entry: stored bytes by positional reads, deflate and zlib
// through a zlib inflate stream of the reader's own, LZMA through an LZMA
// SDK decoder of its own with a dictionary no larger than the entry. The
// end of the entry is where its size and checksum are checked. The archives'
// whole reads of LZMA entries are this stream read into the declared size.
#include "archives/entry_stream_internal.h"

#include <LzmaDec.h>
#define ZLIB_CONST
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <cerrno>
#include <new>

#include "archives/crc32.h"
#include "archives/little_endian.h"
#include "archives/lzma_allocator.h"

namespace zr {
namespace {

// Compressed bytes are read this much at a time.
constexpr std::size_t kInputSize = 64 * 1024;
// Decoded bytes that a forward seek or the end check passes over land here.
constexpr std::size_t kDiscardSize = 16 * 1024;
// Before the properties of a ZIP LZMA stream: version (2), properties size (2).
constexpr std::size_t kZipLzmaHeaderSize = 4;
constexpr std::uint32_t kLeastLzmaDictionary = 1 << 12;

class EntryStream final : public Reader {
 public:
  explicit EntryStream(StreamSpec spec) : spec_(std::move(spec)) {}
  ~EntryStream() override {
    if (zlib_ready_) inflateEnd(&zlib_);
    if (lzma_ready_) LzmaDec_Free(&lzma_, &g_lzma_allocator);
  }

  std::uint64_t Size() const override { return spec_.size; }
  std::uint64_t Position() const override { return position_; }

  bool Read(void* buffer, std::size_t count, std::size_t& got, ReadError& error) override {
    got = 0;
    if (failed_) return Report(error);
    if (position_ < Size()) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(count, Size() - position_));
      if (!Deliver(static_cast<unsigned char*>(buffer), n)) return Report(error);
      position_ += n;
      got = n;
    }
    if (position_ >= Size() && !verified_ && !ReachEnd()) {
      got = 0;
      return Report(error);
    }
    return true;
  }

  bool Seek(std::uint64_t position, ReadError& error) override {
    if (failed_) return Report(error);
    position_ = position;
    if (spec_.coding == StreamCoding::kStored) return true;
    const std::uint64_t target = std::min(position, Size());
    if (!DecodeTo(target)) return Report(error);
    if (target == Size() && !verified_ && !ReachEnd()) return Report(error);
    return true;
  }

 private:
  bool Report(ReadError& error) const {
    error = failure_;
    return false;
  }
  bool Fail(const char* text) {
    failed_ = true;
    failure_ = ReadError{text, 0};
    return false;
  }

  // `n` bytes from the position into `out`.
  bool Deliver(unsigned char* out, std::size_t n) {
    if (spec_.coding == StreamCoding::kStored) return ReadStored(out, position_, n);
    if (!DecodeTo(position_)) return false;
    for (std::size_t done = 0; done < n;) {
      std::size_t produced = 0;
      if (!Decode(out + done, n - done, produced)) return false;
      done += produced;
    }
    return true;
  }

  bool ReadStored(unsigned char* out, std::uint64_t at, std::size_t n) {
    if (n > 0) {
      if (const SourceRead read = spec_.source->Read(spec_.payload + at, out, n); !read) return ReadFailed(read);
    }
    // The checksum runs over the bytes in order; a range read out of order is
    // taken in again when the end is checked.
    if (spec_.crc_checked && at <= checked_ && at + n > checked_) {
      crc_ = Crc32(crc_, out + (checked_ - at), static_cast<std::size_t>(at + n - checked_));
      checked_ = at + n;
    }
    return true;
  }

  bool ReadFailed(const SourceRead& read) {
    failed_ = true;
    failure_ = ReadError{WithCause(spec_.texts.read, read), read.system_error()};
    return false;
  }

  // Decodes and drops what lies between the decoder and `target`, starting
  // again from the beginning when the decoder is past it.
  bool DecodeTo(std::uint64_t target) {
    if (!started_ || target < decoded_) {
      if (!Restart()) return false;
    }
    while (decoded_ < target) {
      if (!discard_) {
        discard_.reset(new (std::nothrow) unsigned char[kDiscardSize]);
        if (!discard_) return Fail(spec_.texts.memory);
      }
      std::size_t produced = 0;
      const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kDiscardSize, target - decoded_));
      if (!Decode(discard_.get(), want, produced)) return false;
    }
    return true;
  }

  // The next compressed bytes into the input buffer; at the payload's end
  // none (and still true).
  bool Refill() {
    const std::uint64_t left = spec_.payload_size - input_next_;
    if (left == 0) return true;
    if (!input_) {
      input_capacity_ = static_cast<std::size_t>(std::min<std::uint64_t>(kInputSize, spec_.payload_size));
      input_.reset(new (std::nothrow) unsigned char[input_capacity_]);
      if (!input_) return Fail(spec_.texts.memory);
    }
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(input_capacity_, left));
    if (const SourceRead read = spec_.source->Read(spec_.payload + input_next_, input_.get(), want); !read)
      return ReadFailed(read);
    input_next_ += want;
    in_ = input_.get();
    in_left_ = want;
    return true;
  }
  bool InputDone() const { return in_left_ == 0 && input_next_ == spec_.payload_size; }

  // Exactly `count` bytes of the payload from the input, for headers.
  bool TakeInput(unsigned char* out, std::size_t count) {
    while (count > 0) {
      if (in_left_ == 0) {
        if (!Refill()) return false;
        if (in_left_ == 0) return Fail(spec_.texts.corrupt);
      }
      const std::size_t step = std::min(count, in_left_);
      std::memcpy(out, in_, step);
      out += step;
      count -= step;
      in_ += step;
      in_left_ -= step;
    }
    return true;
  }

  bool Restart() {
    decoded_ = 0;
    crc_ = 0;
    ended_ = false;
    input_next_ = 0;
    in_ = nullptr;
    in_left_ = 0;
    started_ = true;
    switch (spec_.coding) {
      case StreamCoding::kStored: return true;
      case StreamCoding::kRawDeflate:
      case StreamCoding::kZlib: return StartInflate();
      case StreamCoding::kZipLzma:
      case StreamCoding::kLegacyLzma: return StartLzma();
    }
    return true;
  }

  bool StartInflate() {
    zlib_.next_in = nullptr;
    zlib_.avail_in = 0;
    int status = Z_OK;
    if (!zlib_ready_) {
      status = inflateInit2(&zlib_, spec_.coding == StreamCoding::kZlib ? MAX_WBITS : -MAX_WBITS);
      zlib_ready_ = status == Z_OK;
    } else {
      status = inflateReset(&zlib_);
    }
    if (status == Z_MEM_ERROR) return Fail(spec_.texts.memory);
    return status == Z_OK || Fail(spec_.texts.corrupt);
  }

  bool StartLzma() {
    unsigned char header[kZipLzmaHeaderSize + LZMA_PROPS_SIZE];
    unsigned char* props = header;
    if (spec_.coding == StreamCoding::kZipLzma) {
      if (!TakeInput(header, kZipLzmaHeaderSize)) return false;
      if (DecodeLe16(header + 2) != LZMA_PROPS_SIZE) return Fail(spec_.texts.corrupt);
      props = header + kZipLzmaHeaderSize;
    }
    if (!TakeInput(props, LZMA_PROPS_SIZE)) return false;
    if (!lzma_ready_) {
      // No match reaches further back than the entry is long, so a larger
      // declared dictionary would only take memory.
      const std::uint64_t needed = std::max<std::uint64_t>(Size(), kLeastLzmaDictionary);
      if (DecodeLe32(props + 1) > needed) {
        const auto capped = static_cast<std::uint32_t>(needed);
        for (int i = 0; i < 4; ++i) props[1 + i] = static_cast<unsigned char>(capped >> (8 * i));
      }
      LzmaDec_Construct(&lzma_);
      const SRes allocated = LzmaDec_Allocate(&lzma_, props, LZMA_PROPS_SIZE, &g_lzma_allocator);
      if (allocated == SZ_ERROR_MEM) return Fail(spec_.texts.memory);
      if (allocated != SZ_OK) return Fail(spec_.texts.corrupt);
      lzma_ready_ = true;
    }
    LzmaDec_Init(&lzma_);
    return true;
  }

  // Some decoded bytes (at most `n`, at least one) into `out`; the stream
  // ending before the declared size fails.
  bool Decode(unsigned char* out, std::size_t n, std::size_t& produced) {
    produced = 0;
    while (produced == 0) {
      if (ended_) return Fail(spec_.texts.shorter);
      if (in_left_ == 0 && !Refill()) return false;
      const bool ok = spec_.coding == StreamCoding::kRawDeflate || spec_.coding == StreamCoding::kZlib
                          ? InflateStep(out, n, produced)
                          : LzmaStep(out, n, produced, LZMA_FINISH_ANY);
      if (produced > 0 && spec_.crc_checked) crc_ = Crc32(crc_, out, produced);
      decoded_ += produced;
      if (!ok) return false;
      if (ended_ && decoded_ != Size()) return Fail(spec_.texts.shorter);
    }
    return true;
  }

  bool InflateStep(unsigned char* out, std::size_t n, std::size_t& produced) {
    zlib_.next_in = in_;
    zlib_.avail_in = static_cast<uInt>(std::min<std::size_t>(in_left_, UINT_MAX));
    zlib_.next_out = out;
    zlib_.avail_out = static_cast<uInt>(std::min<std::size_t>(n, UINT_MAX));
    const uInt given = zlib_.avail_in, room = zlib_.avail_out;
    const int status = inflate(&zlib_, Z_NO_FLUSH);
    in_ += given - zlib_.avail_in;
    in_left_ -= given - zlib_.avail_in;
    produced = room - zlib_.avail_out;
    if (status == Z_STREAM_END) {
      ended_ = true;
      return true;
    }
    if (status == Z_MEM_ERROR) return Fail(spec_.texts.memory);
    // No progress with room to spare: the stream stops mid-way.
    if (status == Z_BUF_ERROR && InputDone()) return Fail(spec_.texts.corrupt);
    if (status != Z_OK && status != Z_BUF_ERROR) return Fail(spec_.texts.corrupt);
    return true;
  }

  bool LzmaStep(unsigned char* out, std::size_t n, std::size_t& produced, ELzmaFinishMode finish) {
    SizeT out_size = n, in_size = in_left_;
    lzma_status_ = LZMA_STATUS_NOT_SPECIFIED;
    const SRes result = LzmaDec_DecodeToBuf(&lzma_, out, &out_size, in_, &in_size, finish, &lzma_status_);
    in_ += in_size;
    in_left_ -= in_size;
    produced = out_size;
    if (result != SZ_OK) return Fail(decoded_ + produced >= Size() ? spec_.texts.longer : spec_.texts.corrupt);
    if (lzma_status_ == LZMA_STATUS_FINISHED_WITH_MARK) {
      ended_ = true;
      return true;
    }
    // No progress: the payload ends mid-stream, or the decoder takes no more.
    if (out_size == 0 && in_size == 0 && (in_left_ > 0 || InputDone())) return Fail(spec_.texts.corrupt);
    return true;
  }

  // The whole entry has been delivered or passed: what is left of the
  // stream must end it, and the checksum must match.
  bool ReachEnd() {
    if (spec_.coding == StreamCoding::kStored) {
      if (!FinishStoredChecksum()) return false;
    } else {
      if (!DecodeTo(Size())) return false;
      if (!EndStream()) return false;
    }
    if (spec_.crc_checked && crc_ != spec_.crc) return Fail(spec_.texts.check);
    verified_ = true;
    return true;
  }

  bool FinishStoredChecksum() {
    if (!spec_.crc_checked) return true;
    unsigned char slice[kDiscardSize];
    while (checked_ < Size()) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof slice, Size() - checked_));
      if (!ReadStored(slice, checked_, n)) return false;
    }
    return true;
  }

  bool EndStream() {
    unsigned char beyond = 0;
    while (!ended_) {
      if (in_left_ == 0 && !Refill()) return false;
      std::size_t produced = 0;
      if (spec_.coding == StreamCoding::kRawDeflate || spec_.coding == StreamCoding::kZlib) {
        if (!InflateStep(&beyond, 1, produced)) return false;
      } else {
        // Without a marker the declared size is where the stream ends.
        if (spec_.coding == StreamCoding::kZipLzma && !spec_.lzma_end_marker) return true;
        if (!LzmaStep(&beyond, 0, produced, LZMA_FINISH_END)) return false;
        if (!ended_ && lzma_status_ != LZMA_STATUS_NEEDS_MORE_INPUT) return Fail(spec_.texts.corrupt);
      }
      if (produced > 0) return Fail(spec_.texts.longer);
    }
    // A Legacy LZMA payload holds the stream and nothing after it.
    if (spec_.coding == StreamCoding::kLegacyLzma && !InputDone()) return Fail(spec_.texts.corrupt);
    return true;
  }

  const StreamSpec spec_;
  std::uint64_t position_ = 0;
  bool failed_ = false;            // once set, every call fails with failure_
  ReadError failure_;
  bool verified_ = false;          // the end was reached and checked
  bool started_ = false;
  bool ended_ = false;             // the decoder has seen the stream's end
  std::uint64_t decoded_ = 0;      // bytes the decoder has produced
  std::uint32_t crc_ = 0;          // of the first `checked_` (stored) or `decoded_` bytes
  std::uint64_t checked_ = 0;

  std::unique_ptr<unsigned char[]> input_;
  std::size_t input_capacity_ = 0;
  std::uint64_t input_next_ = 0;   // payload offset of the next refill
  const unsigned char* in_ = nullptr;
  std::size_t in_left_ = 0;
  std::unique_ptr<unsigned char[]> discard_;

  z_stream zlib_{};
  bool zlib_ready_ = false;
  CLzmaDec lzma_{};
  ELzmaStatus lzma_status_ = LZMA_STATUS_NOT_SPECIFIED;
  bool lzma_ready_ = false;
};

}  // namespace

std::unique_ptr<Reader> MakeEntryStream(StreamSpec spec) {
  return std::unique_ptr<Reader>(new (std::nothrow) EntryStream(std::move(spec)));
}

bool ReadWholeStream(Reader& stream, WholeRoom& room, ReadError& error) {
  const auto size = static_cast<std::size_t>(stream.Size());
  unsigned char* out = room.Room(size);
  if (out == nullptr) {
    error = ReadError{"allocation failed", ENOMEM};
    return false;
  }
  std::size_t got = 0;
  // Asking for the whole size reads to the end, where the checks are made.
  return stream.Read(out, size, got, error);
}

}  // namespace zr
