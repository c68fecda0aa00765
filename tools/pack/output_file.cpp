// Writing an archive so that it appears complete or not at all, and the
// progress line shown while packing.
#include "tools/pack/pack.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace zr::pack {
namespace {

std::string SystemError(const std::string& what) { return what + ": " + std::strerror(errno); }

// The permissions a newly created file gets from this process.
mode_t DefaultFileMode() {
  const mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

}  // namespace

OutputFile::~OutputFile() {
  if (stream_) std::fclose(stream_);
  if (!committed_ && !temporary_path_.empty()) unlink(temporary_path_.c_str());
}

bool OutputFile::Create(const std::string& output, std::string& error) {
  output_ = output;
  // Beside the output, so that the final rename stays within one file system.
  const std::size_t slash = output.rfind('/');
  const std::string folder = slash == std::string::npos ? "" : output.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? output : output.substr(slash + 1);
  std::string pattern = folder + "." + base + ".zr-pack-XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  const int fd = mkstemp(buffer.data());
  if (fd < 0) {
    error = SystemError("cannot create a temporary file beside '" + output + "'");
    return false;
  }
  temporary_path_ = buffer.data();
  stream_ = fdopen(fd, "wb");
  if (!stream_) {
    close(fd);
    error = SystemError("cannot write '" + temporary_path_ + "'");
    return false;
  }
  return true;
}

bool OutputFile::CloseStream(std::string& error) {
  if (!stream_) return true;
  // The data must be on disk before the rename makes it the archive.
  const bool ok = std::fflush(stream_) == 0 && fsync(fileno(stream_)) == 0;
  const bool closed = std::fclose(stream_) == 0;
  stream_ = nullptr;
  if (!ok || !closed) {
    error = SystemError("cannot write '" + output_ + "'");
    return false;
  }
  return true;
}

bool OutputFile::Commit(std::string& error) {
  if (!CloseStream(error)) return false;
  if (chmod(temporary_path_.c_str(), DefaultFileMode()) != 0) {
    error = SystemError("cannot set the permissions of '" + temporary_path_ + "'");
    return false;
  }
  if (std::rename(temporary_path_.c_str(), output_.c_str()) != 0) {
    error = SystemError("cannot replace '" + output_ + "'");
    return false;
  }
  committed_ = true;
  return true;
}

Progress::Progress(std::size_t total) : enabled_(isatty(STDERR_FILENO) == 1), total_(total) {}

void Progress::Step(std::size_t done, const std::string& name) {
  if (!enabled_) return;
  // Clear the rest of the line: the previous name may have been longer.
  std::fprintf(stderr, "\rzr-pack: %zu/%zu %s\033[K", done, total_, name.c_str());
  std::fflush(stderr);
}

void Progress::Finish() {
  if (!enabled_) return;
  std::fprintf(stderr, "\rzr-pack: %zu/%zu done\033[K\n", total_, total_);
  std::fflush(stderr);
}

}  // namespace zr::pack
