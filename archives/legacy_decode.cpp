// Reading a Legacy entry into the caller's memory: stored bytes are read
// straight into it; zlib payloads are read whole (into scratch memory) and
// decoded into it in one call; LZMA payloads go through the one streaming
// decoder (entry_stream.cpp) into the declared size.
#include "archives/legacy_decode_internal.h"

#include <algorithm>
#include <memory>
#include <new>

#include "archives/entry_stream_internal.h"
#include "archives/read_scratch.h"
#include "archives/whole_inflate.h"

namespace zr {
namespace {

constexpr char kReadFailed[] = "failed to read entry payload";
constexpr char kLzmaFailed[] = "LZMA decompression failed or size mismatch";
constexpr char kZlibFailed[] = "zlib decompression failed";
constexpr char kZlibShort[] = "decompression size mismatch";
constexpr char kNoMemory[] = "allocation failed";

ReadError Failure(const char* text) { return ReadError{text, 0}; }
ReadError ReadFailure(const SourceRead& read) { return ReadError{WithCause(kReadFailed, read), read.system_error()}; }

// The outcomes of zlib's one-shot `uncompress` into `size` bytes: a stream
// that would produce more, or that is corrupt or cut short, fails; one that
// ends early is a size mismatch; bytes after the end of the stream are
// ignored. The result never gets more room than the payload can fill, so a
// small payload that declares a large size costs little.
bool DecodeZlib(ByteSource& archive, const LegacyEntry& entry, WholeRoom& room, ReadError& error) {
  const std::uint32_t count = entry.compressed_size;
  const auto offset = static_cast<std::uint64_t>(entry.offset);
  const unsigned char* in = nullptr;
  ScratchLease scratch;
  if (archive.data() != nullptr) {
    if (offset > archive.size() || archive.size() - offset < count) {
      error = ReadFailure(SourceRead::Failed(SourceRead::kEndsEarly));
      return false;
    }
    in = archive.data() + offset;
  } else {
    unsigned char* payload = scratch.Get(count);
    if (payload == nullptr) {
      error = Failure(kNoMemory);
      return false;
    }
    if (count != 0) {
      if (const SourceRead read = archive.Read(offset, payload, count); !read) {
        error = ReadFailure(read);
        return false;
      }
    }
    in = payload;
  }
  const auto size = static_cast<std::size_t>(std::min<std::uint64_t>(entry.size, count * kMaxDeflateRatio));
  unsigned char* out = room.Room(size);
  if (out == nullptr) {
    error = Failure(kNoMemory);
    return false;
  }
  std::size_t produced = 0;
  const WholeInflate result = InflateWhole(DeflateWrapper::kZlib, in, count, out, size, produced);
  const char* failure = nullptr;
  if (result != WholeInflate::kDone) {
    failure = kZlibFailed;
  } else if (produced != entry.size) {
    failure = kZlibShort;
  }
  if (failure == nullptr) return true;
  error = Failure(failure);
  return false;
}

bool DecodeLegacyEntry(ByteSource& archive, const LegacyEntry& entry, WholeRoom& room, ReadError& error) {
  if (entry.method == kLegacyStored) {
    // The payload is the result: read it straight into place.
    const std::uint32_t count = entry.compressed_size;
    unsigned char* out = room.Room(count);
    if (out == nullptr) {
      error = Failure(kNoMemory);
      return false;
    }
    if (count != 0) {
      if (const SourceRead read = archive.Read(static_cast<std::uint64_t>(entry.offset), out, count); !read) {
        error = ReadFailure(read);
        return false;
      }
    }
    return true;
  }
  if (entry.method == kLegacyZlib) return DecodeZlib(archive, entry, room, error);
  // A size the payload cannot reach is refused before room is made for it.
  if (entry.size / kMaxLzmaRatio + (entry.size % kMaxLzmaRatio != 0 ? 1 : 0) > entry.compressed_size) {
    error = Failure(kLzmaFailed);
    return false;
  }
  std::unique_ptr<Reader> stream = MakeLegacyEntryStream(nullptr, archive, entry);
  if (!stream) {
    error = Failure(kNoMemory);
    return false;
  }
  return ReadWholeStream(*stream, room, error);
}

}  // namespace

std::unique_ptr<Reader> MakeLegacyEntryStream(std::shared_ptr<const AssetContainer> owner, ByteSource& archive,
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

bool ReadLegacyEntry(ByteSource& archive, const LegacyEntry& entry, WholeRoom& room, ReadError& error) {
  // A buffer that memory cannot hold is a failed read like any other, in the
  // words ZIP reads use.
  try {
    return DecodeLegacyEntry(archive, entry, room, error);
  } catch (const std::bad_alloc&) {
    error = Failure(kNoMemory);
    return false;
  }
}

}  // namespace zr
