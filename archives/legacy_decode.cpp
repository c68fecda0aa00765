// Reading a Legacy entry: stored bytes are read straight into the result;
// zlib payloads are read whole and decoded in one call; LZMA payloads are
// read a slice at a time and decoded into a result that grows with what the
// stream really produces, so neither the declared size nor the whole payload
// is held before the data is there.
#include "archives/legacy_decode_internal.h"

#include <algorithm>
#include <memory>
#include <new>

#include <LzmaDec.h>

#include "archives/entry_stream_internal.h"
#include "archives/lzma_allocator.h"
#include "archives/read_slice.h"
#include "archives/resize_for_overwrite.h"
#include "archives/whole_inflate.h"
#include "foundation/platform.h"

namespace zr {
namespace {

constexpr char kReadFailed[] = "failed to read entry payload";
constexpr char kLzmaFailed[] = "LZMA decompression failed or size mismatch";
constexpr char kZlibFailed[] = "zlib decompression failed";
constexpr char kZlibShort[] = "decompression size mismatch";
constexpr char kNoMemory[] = "allocation failed";

// The result first gets room for what a payload of ordinary text inflates
// to; a stream that produces more earns more room as it goes.
constexpr std::size_t kLeastFirstRoom = 64 * 1024;
constexpr std::uint64_t kFirstRoomPerPayloadByte = 8;

void SetError(std::string* error, const char* message) {
  if (error) *error = message;
}

// The payload, fetched by positional reads one slice at a time (the stream's
// position is neither used nor moved).
class PayloadSlices final {
 public:
  PayloadSlices(ByteSource& archive, const LegacyEntry& entry)
      : archive_(archive),
        next_offset_(entry.offset),
        left_(entry.compressed_size),
        buffer_(std::make_unique_for_overwrite<unsigned char[]>(std::min<std::size_t>(left_, kReadSliceSize))) {}

  // The next slice into `bytes`/`count`, empty once the payload is done;
  // false when the file does not deliver it.
  bool Next(const unsigned char*& bytes, std::size_t& count) {
    count = std::min<std::size_t>(left_, kReadSliceSize);
    bytes = buffer_.get();
    if (count != 0 && !archive_.Read(static_cast<std::uint64_t>(next_offset_), buffer_.get(), count)) return false;
    next_offset_ += static_cast<std::int64_t>(count);
    left_ -= count;
    return true;
  }

  bool done() const { return left_ == 0; }

 private:
  ByteSource& archive_;
  std::int64_t next_offset_;
  std::uint64_t left_;
  std::unique_ptr<unsigned char[]> buffer_;
};

// The result under construction. Its room runs through ceil(size / 2^k) up
// to `size`, so each step at most doubles it and the last lands on `size`
// exactly: a growth step then never holds more than `size` bytes in old and
// new storage together, and nothing is zero-filled on the way.
class GrowingResult final {
 public:
  GrowingResult(std::string& data, std::uint32_t size, std::uint32_t payload_size) : data_(data), size_(size) {
    const std::uint64_t guess = std::max<std::uint64_t>(kLeastFirstRoom, kFirstRoomPerPayloadByte * payload_size);
    std::size_t room = size;
    while ((room + 1) / 2 >= guess) room = (room + 1) / 2;
    data_.clear();
    ResizeForOverwrite(data_, room);
  }

  unsigned char* bytes() { return reinterpret_cast<unsigned char*>(data_.data()); }
  std::size_t room() const { return data_.size(); }
  bool complete() const { return data_.size() == size_; }

  // The next room up; only while not complete.
  void Grow() {
    std::size_t room = size_;
    while ((room + 1) / 2 > data_.size()) room = (room + 1) / 2;
    ResizeForOverwrite(data_, room);
  }

  bool Fail(std::string* error, const char* message) {
    data_.clear();
    SetError(error, message);
    return false;
  }

 private:
  std::string& data_;
  const std::uint32_t size_;
};


// The decoder's probability tables, freed on every way out.
struct LzmaDecoder {
  LzmaDecoder() { LzmaDec_Construct(&state); }
  ~LzmaDecoder() { LzmaDec_FreeProbs(&state, &g_lzma_allocator); }
  LzmaDecoder(const LzmaDecoder&) = delete;
  LzmaDecoder& operator=(const LzmaDecoder&) = delete;
  CLzmaDec state;
};

// The decoder's dictionary is the result itself, as in a one-shot decode:
// matches refer back into what was already produced, which never moves
// except when the result grows, and then the decoder is told its new place.
// The stream must end with its end-of-stream marker exactly where the payload
// ends and produce exactly `size` bytes.
bool DecodeLzma(PayloadSlices& payload, std::uint32_t size, std::uint32_t payload_size, std::string& data,
                std::string* error) {
  const unsigned char* in = nullptr;
  std::size_t in_left = 0;
  if (!payload.Next(in, in_left)) {
    SetError(error, kReadFailed);
    return false;
  }
  GrowingResult out(data, size, payload_size);
  if (in_left < LZMA_PROPS_SIZE) return out.Fail(error, kLzmaFailed);
  LzmaDecoder lzma;
  CLzmaDec& decoder = lzma.state;
  if (LzmaDec_AllocateProbs(&decoder, in, LZMA_PROPS_SIZE, &g_lzma_allocator) != SZ_OK) {
    return out.Fail(error, kLzmaFailed);
  }
  in += LZMA_PROPS_SIZE;
  in_left -= LZMA_PROPS_SIZE;
  unsigned char scratch = 0;  // the decoder wants a dictionary even for 0 bytes
  decoder.dic = size == 0 ? &scratch : out.bytes();
  decoder.dicBufSize = out.room();
  LzmaDec_Init(&decoder);
  for (;;) {
    if (decoder.dicPos == out.room() && !out.complete()) {
      out.Grow();
      decoder.dic = out.bytes();
      decoder.dicBufSize = out.room();
    }
    // Only with all the room it will ever get may the decoder insist on the
    // end marker, as a one-shot decode into `size` bytes does.
    const ELzmaFinishMode finish = out.complete() ? LZMA_FINISH_END : LZMA_FINISH_ANY;
    SizeT consumed = in_left;
    ELzmaStatus status = LZMA_STATUS_NOT_SPECIFIED;
    if (LzmaDec_DecodeToDic(&decoder, out.room(), in, &consumed, finish, &status) != SZ_OK) {
      return out.Fail(error, kLzmaFailed);
    }
    in += consumed;
    in_left -= consumed;
    if (status == LZMA_STATUS_FINISHED_WITH_MARK) {
      // Not a byte may follow the marker.
      if (decoder.dicPos != size || in_left != 0 || !payload.done()) return out.Fail(error, kLzmaFailed);
      return true;
    }
    if (status == LZMA_STATUS_NEEDS_MORE_INPUT) {
      if (payload.done()) return out.Fail(error, kLzmaFailed);
      if (!payload.Next(in, in_left)) return out.Fail(error, kReadFailed);
      continue;
    }
    // Room is full: grow, or, when the result is complete, the stream went
    // on past `size` or ended without its marker.
    if (out.complete() || decoder.dicPos != out.room()) return out.Fail(error, kLzmaFailed);
  }
}

// The outcomes of zlib's one-shot `uncompress` into `size` bytes: a stream
// that would produce more, or that is corrupt or cut short, fails; one that
// ends early is a size mismatch; bytes after the end of the stream are
// ignored. The result never gets more room than the payload can fill, so a
// small payload that declares a large size costs little.
bool DecodeZlib(ByteSource& archive, const LegacyEntry& entry, std::string& data, std::string* error) {
  const std::uint32_t count = entry.compressed_size;
  const auto offset = static_cast<std::uint64_t>(entry.offset);
  const unsigned char* in = nullptr;
  std::unique_ptr<unsigned char[]> payload;
  if (archive.data() != nullptr) {
    if (offset > archive.size() || archive.size() - offset < count) {
      SetError(error, kReadFailed);
      return false;
    }
    in = archive.data() + offset;
  } else {
    payload = std::make_unique_for_overwrite<unsigned char[]>(count);
    if (count != 0 && !archive.Read(offset, payload.get(), count)) {
      SetError(error, kReadFailed);
      return false;
    }
    in = payload.get();
  }
  const auto room = static_cast<std::size_t>(std::min<std::uint64_t>(entry.size, count * kMaxDeflateRatio));
  data.clear();
  ResizeForOverwrite(data, room);
  std::size_t produced = 0;
  const WholeInflate result = InflateWhole(DeflateWrapper::kZlib, in, count, data.data(), room, produced);
  const char* failure = nullptr;
  if (result != WholeInflate::kDone) {
    failure = kZlibFailed;
  } else if (produced != entry.size) {
    failure = kZlibShort;
  }
  if (failure == nullptr) return true;
  data.clear();
  SetError(error, failure);
  return false;
}

bool DecodeLegacyEntry(ByteSource& archive, const LegacyEntry& entry, std::string& data, std::string* error) {
  if (entry.method == kLegacyStored) {
    // The payload is the result: read it straight into place.
    data.clear();
    ResizeForOverwrite(data, entry.compressed_size);
    const std::uint32_t count = entry.compressed_size;
    if (count != 0 && !archive.Read(static_cast<std::uint64_t>(entry.offset), data.data(), count)) {
      data.clear();
      SetError(error, kReadFailed);
      return false;
    }
    return true;
  }
  if (entry.method == kLegacyLzma) {
    PayloadSlices payload(archive, entry);
    return DecodeLzma(payload, entry.size, entry.compressed_size, data, error);
  }
  return DecodeZlib(archive, entry, data, error);
}

}  // namespace

std::unique_ptr<EntryReader> MakeLegacyEntryStream(std::shared_ptr<const AssetContainer> owner, ByteSource& archive,
                                                   const LegacyEntry& entry) {
  StreamSpec spec;
  spec.owner = std::move(owner);
  spec.source = &archive;
  spec.payload = static_cast<std::uint64_t>(entry.offset);
  spec.payload_size = entry.compressed_size;
  spec.size = entry.size;
  if (entry.method == kLegacyStored) {
    spec.coding = StreamCoding::kStored;
    spec.payload_size = entry.size;
  } else {
    spec.coding = entry.method == kLegacyZlib ? StreamCoding::kZlib : StreamCoding::kLegacyLzma;
  }
  const bool zlib = entry.method == kLegacyZlib;
  spec.texts = {kReadFailed, zlib ? kZlibFailed : kLzmaFailed, zlib ? kZlibFailed : kLzmaFailed,
                zlib ? kZlibShort : kLzmaFailed, nullptr, kNoMemory};
  return MakeEntryStream(std::move(spec));
}

bool ReadLegacyEntry(ByteSource& archive, const LegacyEntry& entry, std::string& data, std::string* error) {
  // A result or a buffer that memory cannot hold is a failed read like any
  // other, in the words ZIP reads use.
  try {
    return DecodeLegacyEntry(archive, entry, data, error);
  } catch (const std::bad_alloc&) {
    data.clear();
    SetError(error, kNoMemory);
    return false;
  }
}

}  // namespace zr
