// Scratch files and failure reports for the fuzz harnesses.
#include "fuzz/fuzz_support.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace zr::fuzz {
namespace {

// Memory-backed when possible: rewriting a file on a disk that discards freed
// blocks costs more than the whole run of the harness.
std::string ScratchFolder() {
  const char* chosen = std::getenv("ZR_FUZZ_SCRATCH_DIR");
  // A variable set to an empty string counts as unset. A value is taken as it is; if the folder
  // cannot hold the file, mkstemp in ScratchFile reports it.
  if (chosen && *chosen) return chosen;
  if (access("/dev/shm", W_OK) == 0) return "/dev/shm";
  const char* tmp = std::getenv("TMPDIR");
  return tmp && *tmp ? tmp : "/tmp";
}

class ScratchFile final {
 public:
  ScratchFile() {
    std::string pattern = ScratchFolder() + "/zr-fuzz-XXXXXX";
    // mkstemp replaces the X's in place, so it needs a writable, NUL-terminated copy of the
    // pattern.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    int fd = mkstemp(buffer.data());
    if (fd < 0) throw std::runtime_error("mkstemp failed for " + pattern);
    // Only the reserved name is kept; Write reopens the file by path for each input.
    close(fd);
    path_ = buffer.data();
  }
  ~ScratchFile() { std::remove(path_.c_str()); }
  // A copy would remove the same path a second time, while the other object still used it.
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;

  const std::string& Write(const std::string& bytes) {
    std::ofstream out(path_, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes the buffer, so the check below also sees late errors such as a full disk,
    // and no harness runs on a truncated input.
    out.close();
    if (!out) Fail("scratch file written", path_);
    return path_;
  }

 private:
  std::string path_;
};

}  // namespace

void Fail(const char* what, const std::string& detail) {
  std::fprintf(stderr, "invariant failed: %s\n  %s\n", what, detail.c_str());
  std::fflush(stderr);
  std::abort();
}

const std::string& WriteScratchFile(const std::string& bytes) {
  static ScratchFile file;  // destroyed at exit, which removes the file
  return file.Write(bytes);
}

std::vector<std::string> SplitAtNul(const std::uint8_t* data, std::size_t size) {
  // Starting with one piece means even an empty input yields one empty string, so callers may use
  // pieces[0]. A trailing NUL adds an empty last piece.
  std::vector<std::string> pieces(1);
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      pieces.emplace_back();
    } else {
      pieces.back().push_back(static_cast<char>(data[i]));
    }
  }
  return pieces;
}

std::string Printable(const std::string& bytes, std::size_t limit) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < bytes.size() && i < limit; ++i) {
    unsigned char c = static_cast<unsigned char>(bytes[i]);
    // The backslash is escaped too, as \x5c, so a \x in the output is never literal input.
    if (c >= 0x20 && c < 0x7f && c != '\\') {
      out.push_back(static_cast<char>(c));
    } else {
      out += "\\x";
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  if (bytes.size() > limit) out += "...(" + std::to_string(bytes.size()) + " bytes)";
  return out;
}

}  // namespace zr::fuzz
