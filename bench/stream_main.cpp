// zr-bench-stream FILE OFFSET COMPRESSED SIZE CRC: the floor of streaming a
// raw deflate payload in 64 KiB pieces, as a ZIP reader must: zlib's own
// streaming inflate, 64 KiB of input and of output at a time, and the CRC-32
// of every piece (the launcher's own, the fastest here), checked against CRC
// at the end (the stored and folder
// floors are `dd bs=64k` itself). Prints "result seconds=S wall=W bytes=N"
// (S: CPU seconds, W: wall seconds).
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include "archives/crc32.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {

constexpr std::size_t kPiece = 64 * 1024;

int Fail(const char* what) {
  std::fprintf(stderr, "zr-bench-stream: %s\n", what);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) return Fail("usage: zr-bench-stream FILE OFFSET COMPRESSED SIZE CRC");
  const int fd = open(argv[1], O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail("cannot open the file");
  const off_t offset = std::strtoll(argv[2], nullptr, 10);
  unsigned long long left = std::strtoull(argv[3], nullptr, 10);
  const unsigned long long size = std::strtoull(argv[4], nullptr, 10);
  const unsigned long expected_crc = std::strtoul(argv[5], nullptr, 10);
  const auto wall_start = std::chrono::steady_clock::now();
  const std::clock_t cpu_start = std::clock();
  static unsigned char in[kPiece], out[kPiece];
  unsigned long long produced = 0;
  std::uint32_t crc = 0;
  if (lseek(fd, offset, SEEK_SET) != offset) return Fail("cannot seek");
  z_stream zs{};
  if (inflateInit2(&zs, -MAX_WBITS) != Z_OK) return Fail("inflateInit2 failed");
  int status = Z_OK;
  while (status != Z_STREAM_END) {
    if (zs.avail_in == 0 && left > 0) {
      const ssize_t n = read(fd, in, left < kPiece ? left : kPiece);
      if (n <= 0) return Fail("read failed");
      left -= static_cast<unsigned long long>(n);
      zs.next_in = in;
      zs.avail_in = static_cast<uInt>(n);
    }
    zs.next_out = out;
    zs.avail_out = kPiece;
    status = inflate(&zs, Z_NO_FLUSH);
    if (status != Z_OK && status != Z_STREAM_END) return Fail("inflate failed");
    crc = zr::Crc32(crc, out, kPiece - zs.avail_out);
    produced += kPiece - zs.avail_out;
  }
  inflateEnd(&zs);
  const double cpu = static_cast<double>(std::clock() - cpu_start) / CLOCKS_PER_SEC;
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
  close(fd);
  if (produced != size) return Fail("inflate produced the wrong size");
  if (crc != expected_crc) return Fail("CRC-32 check failed");
  std::printf("result seconds=%.6f wall=%.6f bytes=%llu\n", cpu, wall, produced);
  return 0;
}
