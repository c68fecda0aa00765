// The two byte sources: a file read through the platform seam, and memory.
#include "archives/byte_source.h"

#include <algorithm>
#include <cstring>

#include "foundation/platform.h"

namespace zr {
namespace {

// Serves reads by absolute offset from a file, a memory block or the front part of another source.
// Each Read checks the range against its own size() before fetching anything, and a failure leaves
// its reason in the calling thread's t_failure_cause. A successful Read does not clear that
// string, so it is meaningful only right after a Read has returned false.
constexpr const char* kEndsEarly = "the data ends early";

// Per thread, so that readers on other threads cannot overwrite the cause
// between a failed read and the message that names it.
thread_local std::string t_failure_cause;

class FileSource final : public ByteSource {
 public:
  FileSource(platform::File file, std::uint64_t size) : ByteSource(size), file_(std::move(file)) {}

  bool Read(std::uint64_t offset, void* buffer, std::size_t count) override {
    // Testing offset first keeps the subtraction from wrapping, where offset + count could
    // overflow. With size 10, offset 8 and count 3 fail (3 > 2), while offset 10 and count 0 pass.
    if (offset > size() || count > size() - offset) {
      SetFailureCause(kEndsEarly);
      return false;
    }
    int error_number = 0;
    if (file_.ReadAt(static_cast<std::int64_t>(offset), buffer, count, error_number) == count) return true;
    // A short read without an error number means the file ended sooner than the size taken at
    // opening.
    SetFailureCause(error_number != 0 ? platform::ErrorText(error_number) : kEndsEarly);
    return false;
  }

 private:
  platform::File file_;
};

class MemorySource final : public ByteSource {
 public:
  MemorySource(const void* bytes, std::size_t size)
      : ByteSource(size), bytes_(static_cast<const unsigned char*>(bytes)) {}

  bool Read(std::uint64_t offset, void* buffer, std::size_t count) override {
    if (offset > size() || count > size() - offset) {
      SetFailureCause(kEndsEarly);
      return false;
    }
    // memcpy requires valid pointers even for zero bytes, so an empty read skips it.
    if (count > 0) std::memcpy(buffer, bytes_ + offset, count);
    return true;
  }
  const unsigned char* data() const override { return bytes_; }

 private:
  const unsigned char* const bytes_;
};

class PrefixSource final : public ByteSource {
 public:
  // The base is initialised before whole_, so size() is read before the pointer is moved away.
  PrefixSource(std::shared_ptr<ByteSource> whole, std::uint64_t size)
      : ByteSource(std::min(size, whole->size())), whole_(std::move(whole)) {}

  bool Read(std::uint64_t offset, void* buffer, std::size_t count) override {
    // Without this check whole_ would hand out bytes beyond the prefix.
    if (offset > size() || count > size() - offset) {
      SetFailureCause(kEndsEarly);
      return false;
    }
    return whole_->Read(offset, buffer, count);
  }
  // A prefix starts at offset 0, so the pointer needs no shift; callers must stop at this source's
  // size().
  const unsigned char* data() const override { return whole_->data(); }

 private:
  const std::shared_ptr<ByteSource> whole_;
};

}  // namespace

std::unique_ptr<ByteSource> MakePrefixSource(std::shared_ptr<ByteSource> whole, std::uint64_t size) {
  return std::make_unique<PrefixSource>(std::move(whole), size);
}

const std::string& ByteSource::FailureCause() { return t_failure_cause; }
void ByteSource::SetFailureCause(std::string cause) { t_failure_cause = std::move(cause); }

std::unique_ptr<ByteSource> OpenFileSource(const std::string& path, std::string& cause) {
  platform::File file;
  int error_number = 0;
  platform::FileStatus status;  // the size from the open's own status query
  if (!file.Open(path, error_number, status)) {
    cause = platform::ErrorText(error_number);
    return nullptr;
  }
  return std::make_unique<FileSource>(std::move(file), static_cast<std::uint64_t>(status.size));
}

std::unique_ptr<ByteSource> MakeMemorySource(const void* bytes, std::size_t size) {
  return std::make_unique<MemorySource>(bytes, size);
}

}  // namespace zr
