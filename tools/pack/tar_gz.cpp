// ustar (POSIX.1-1988) in 512-byte blocks: per entry a header (name 100,
// mode 8, uid 8, gid 8, size 12, mtime 12, checksum 8, type 1, link name 100,
// "ustar\0" "00", owner 32, group 32, device numbers 8 + 8, prefix 155) and
// the data padded to a block; two empty blocks end it. Numbers are octal
// text. Then gzip (RFC 1952): a 10-byte header, raw deflate, CRC-32, size.
#include "tools/pack/tar_gz.h"

#include <algorithm>
#include <cstring>

#include <zlib.h>

namespace zr::pack {
namespace {

constexpr std::size_t kBlock = 512;

// `width` - 1 octal digits, zero-padded, then the NUL already there. Written
// by hand: printf's behaviour is the C library's, which differs on Windows.
void PutOctal(std::string& header, std::size_t at, std::size_t width, std::uint64_t value) {
  for (std::size_t i = width - 1; i-- > 0; value >>= 3) header[at + i] = static_cast<char>('0' + (value & 7));
}

void PutText(std::string& header, std::size_t at, const std::string& text) {
  std::memcpy(header.data() + at, text.data(), text.size());
}

// Splits `name` into ustar's prefix and name fields.
bool SplitName(const std::string& name, std::string& prefix, std::string& rest) {
  if (name.size() <= 100) {
    prefix.clear();
    rest = name;
    return true;
  }
  // The last '/' that leaves both parts short enough (a folder's own
  // trailing '/' stays in the name part).
  for (std::size_t slash = name.rfind('/', name.size() - 2); slash != std::string::npos && slash > 0;
       slash = name.rfind('/', slash - 1)) {
    if (slash <= 155 && name.size() - slash - 1 <= 100) {
      prefix = name.substr(0, slash);
      rest = name.substr(slash + 1);
      return true;
    }
    if (slash == 0) break;
  }
  return false;
}

bool Gzip(const std::string& data, std::string& out, std::string& error) {
  z_stream stream{};
  // Raw deflate: the gzip framing is written here, so no time or system byte
  // from the host gets in.
  if (deflateInit2(&stream, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    error = "cannot start compressing";
    return false;
  }
  // Magic, deflate, no flags, no time, maximum compression, an unknown system.
  out.assign("\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\xff", 10);
  // zlib counts in 32 bits: the input goes in pieces, the output comes in blocks.
  constexpr std::size_t kPiece = std::size_t{1} << 30;
  uLong crc = crc32(0, nullptr, 0);
  std::size_t at = 0;
  int result = Z_OK;
  char block[1 << 16];
  while (result != Z_STREAM_END) {
    if (stream.avail_in == 0 && at < data.size()) {
      const std::size_t piece = std::min(kPiece, data.size() - at);
      stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data() + at));
      stream.avail_in = static_cast<uInt>(piece);
      crc = crc32(crc, stream.next_in, stream.avail_in);
      at += piece;
    }
    stream.next_out = reinterpret_cast<Bytef*>(block);
    stream.avail_out = sizeof block;
    result = deflate(&stream, at == data.size() ? Z_FINISH : Z_NO_FLUSH);
    if (result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR) break;
    out.append(block, sizeof block - stream.avail_out);
  }
  deflateEnd(&stream);
  if (result != Z_STREAM_END) {
    error = "compression failed";
    return false;
  }
  for (int i = 0; i < 4; ++i) out += static_cast<char>(crc >> (8 * i));
  for (int i = 0; i < 4; ++i) out += static_cast<char>(static_cast<std::uint64_t>(data.size()) >> (8 * i));
  return true;
}

}  // namespace

bool WriteTarGz(const std::vector<TarEntry>& entries, std::string& out, std::string& error) {
  std::string tar;
  for (const TarEntry& entry : entries) {
    std::string prefix, name;
    if (!SplitName(entry.name, prefix, name)) {
      error = "the name '" + entry.name + "' is too long for a tar archive";
      return false;
    }
    const bool folder = entry.name.ends_with('/');
    std::string header(kBlock, '\0');
    PutText(header, 0, name);
    PutOctal(header, 100, 8, entry.mode);
    PutOctal(header, 108, 8, 0);
    PutOctal(header, 116, 8, 0);
    PutOctal(header, 124, 12, folder ? 0 : entry.data.size());
    PutOctal(header, 136, 12, kReleaseTime);
    header[156] = folder ? '5' : '0';
    PutText(header, 257, std::string("ustar\0" "00", 8));
    PutText(header, 265, "root");
    PutText(header, 297, "root");
    PutText(header, 345, prefix);
    // The checksum counts its own field as spaces.
    std::memset(header.data() + 148, ' ', 8);
    unsigned sum = 0;
    for (unsigned char c : header) sum += c;
    PutOctal(header, 148, 7, sum);  // six digits, then a NUL and the space kept
    header[154] = '\0';
    tar += header;
    if (!folder) {
      tar += entry.data;
      tar.resize((tar.size() + kBlock - 1) / kBlock * kBlock, '\0');
    }
  }
  tar.append(2 * kBlock, '\0');
  return Gzip(tar, out, error);
}

}  // namespace zr::pack
