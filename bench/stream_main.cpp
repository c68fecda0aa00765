// zr-bench-stream: the floors of streaming a large asset in 64 KiB pieces.
//   zr-bench-stream read FILE OFFSET SIZE                stored bytes, as `dd bs=64k` reads them
//   zr-bench-stream inflate FILE OFFSET COMPRESSED SIZE  raw deflate through zlib's own streaming inflate
// Prints "result seconds=S wall=W bytes=N" (S: CPU seconds, as os.clock
// gives them to the Lua side of the same figure).
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

namespace {

constexpr std::size_t kPiece = 64 * 1024;

int Fail(const char* what) {
  std::fprintf(stderr, "zr-bench-stream: %s\n", what);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) return Fail("usage: read FILE OFFSET SIZE | inflate FILE OFFSET COMPRESSED SIZE");
  const std::string mode = argv[1];
  const int fd = open(argv[2], O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail("cannot open the file");
  const off_t offset = std::strtoll(argv[3], nullptr, 10);
  const auto wall_start = std::chrono::steady_clock::now();
  const std::clock_t cpu_start = std::clock();
  static unsigned char in[kPiece], out[kPiece];
  unsigned long long produced = 0;
  if (lseek(fd, offset, SEEK_SET) != offset) return Fail("cannot seek");
  if (mode == "read") {
    unsigned long long left = std::strtoull(argv[4], nullptr, 10);
    while (left > 0) {
      const ssize_t n = read(fd, in, left < kPiece ? left : kPiece);
      if (n <= 0) return Fail("read failed");
      left -= static_cast<unsigned long long>(n);
      produced += static_cast<unsigned long long>(n);
    }
  } else if (mode == "inflate" && argc == 6) {
    unsigned long long left = std::strtoull(argv[4], nullptr, 10);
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
      produced += kPiece - zs.avail_out;
    }
    inflateEnd(&zs);
    if (produced != std::strtoull(argv[5], nullptr, 10)) return Fail("inflate produced the wrong size");
  } else {
    return Fail("unknown mode");
  }
  const double cpu = static_cast<double>(std::clock() - cpu_start) / CLOCKS_PER_SEC;
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
  close(fd);
  std::printf("result seconds=%.6f wall=%.6f bytes=%llu\n", cpu, wall, produced);
  return 0;
}
