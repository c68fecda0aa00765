// Writing an archive so that it appears complete or not at all, and the
// progress line shown while packing.
#include "tools/pack/pack.h"

#include <cerrno>
#include <memory>

#include "archives/byte_source.h"
#include "archives/appended_archive.h"
#include "archives/container.h"
#include "archives/zip_directory.h"

namespace zr::pack {
namespace {

// An archive by its signature, or a program with a ZIP archive appended (a
// fused executable).
bool IsArchiveWeRead(const std::string& path) {
  std::string error;
  if (RecogniseArchive(path, error) != ArchiveKind::kUnrecognised) return true;
  std::shared_ptr<ByteSource> source = OpenFileSource(path, error);
  ZipDirectory directory;
  std::shared_ptr<ByteSource> archive;
  return source && ReadAppendedDirectory(source, directory, archive) == ZipError::kNone;
}

}  // namespace

bool CheckReplaceable(const std::string& output, std::string& error) {
  const platform::FileStatus status = platform::QueryFileStatus(output);
  if (status.type == platform::ObjectType::kDirectory) {
    error = "cannot replace '" + output + "': " + platform::ErrorText(EISDIR);
    return false;
  }
  if (status.type == platform::ObjectType::kOther) {
    // A device, FIFO or socket: renaming a file over it would destroy it.
    error = "cannot replace '" + output + "': not a regular file";
    return false;
  }
  return true;
}

bool CheckOutputTarget(const std::string& output, bool force, std::string& error) {
  if (!CheckReplaceable(output, error)) return false;
  const platform::FileStatus status = platform::QueryFileStatus(output);
  if (status.type == platform::ObjectType::kMissing || force || IsArchiveWeRead(output)) return true;
  error = "'" + output + "' exists and is not an archive; --force replaces it";
  return false;
}

OutputFile::~OutputFile() { platform::DiscardPendingFile(file_); }

bool OutputFile::Create(const std::string& output, std::string& error) {
  output_ = output;
  int error_number = 0;
  if (!platform::CreatePendingFile(output, file_, error_number)) {
    error = "cannot create a temporary file beside '" + output + "': " + platform::ErrorText(error_number);
    return false;
  }
  return true;
}

bool OutputFile::Write(const void* data, std::size_t size, std::string& error) {
  if (size == 0) return true;
  if (in_memory_) {
    memory_.append(static_cast<const char*>(data), size);
    position_ += size;
    return true;
  }
  if (std::fwrite(data, 1, size, file_.stream) != size) {
    error = WriteError(errno);
    return false;
  }
  position_ += size;
  // The disk writes while the rest is packed, instead of all of it during
  // the sync before the commit.
  if (position_ - written_back_ >= kWritebackStep) {
    platform::StartPendingFileWriteback(file_, written_back_, position_ - written_back_);
    written_back_ = position_;
  }
  return true;
}

bool OutputFile::MakeExecutable(std::string& error) {
  int error_number = 0;
  if (!platform::MakePendingFileExecutable(file_, error_number)) {
    error = WriteError(error_number);
    return false;
  }
  return true;
}

bool OutputFile::Commit(std::string& error) {
  int error_number = 0;
  // The data must be on disk before the new name makes it the archive.
  if (!platform::SyncPendingFile(file_, error_number)) {
    error = WriteError(error_number);
    return false;
  }
  // Asked again at the last moment: what lies there may have changed while
  // the archive was written.
  if (!CheckReplaceable(output_, error)) return false;
  if (!platform::CommitPendingFile(file_, output_, error_number)) {
    error = "cannot replace '" + output_ + "': " + platform::ErrorText(error_number);
    return false;
  }
  return true;
}

std::string OutputFile::WriteError(int error_number) const {
  return "cannot write '" + output_ + "': " + platform::ErrorText(error_number);
}

Progress::Progress(std::size_t total) : enabled_(platform::IsTerminal(stderr)), total_(total) {}

void Progress::Step(std::size_t done, const std::string& name) {
  if (!enabled_) return;
  // Clear the rest of the line: the previous name may have been longer.
  const std::string line = "\rzr-pack: " + std::to_string(done) + "/" + std::to_string(total_) + " " +
                           Printable(name) + "\033[K";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

void Progress::Finish() {
  if (!enabled_) return;
  std::fprintf(stderr, "\rzr-pack: %zu/%zu done\033[K\n", total_, total_);
  std::fflush(stderr);
}

}  // namespace zr::pack
