// The two byte sources: a file read through the platform seam, and memory.
#include "archives/byte_source.h"

#include <algorithm>
#include <cstring>

namespace zr {
namespace {

constexpr const char* kEndsEarlyText = "the data ends early";
constexpr const char* kNotRegular = "not a regular file";

// Subtracting after the first test keeps the sum `offset + count` from wrapping round. With size
// 10, offset 8 and count 3, 3 > 10 - 8, so the read is refused; offset 10 with count 0 passes.
bool Beyond(const ByteSource& source, std::uint64_t offset, std::size_t count) {
  return offset > source.size() || count > source.size() - offset;
}

class FileSource final : public ByteSource {
 public:
  FileSource(platform::File file, std::uint64_t size) : ByteSource(size), file_(std::move(file)) {}

  SourceRead Read(std::uint64_t offset, void* buffer, std::size_t count) override {
    if (Beyond(*this, offset, count)) return SourceRead::Failed(SourceRead::kEndsEarly);
    int error_number = 0;
    if (file_.ReadAt(static_cast<std::int64_t>(offset), buffer, count, error_number) == count) return {};
    // A short count without an error number means the file gave fewer bytes than the size fixed at
    // opening, for example because it has shrunk since.
    return SourceRead::Failed(error_number != 0 ? error_number : SourceRead::kEndsEarly);
  }

 private:
  platform::File file_;
};

class MemorySource final : public ByteSource {
 public:
  MemorySource(const void* bytes, std::size_t size)
      : ByteSource(size), bytes_(static_cast<const unsigned char*>(bytes)) {}

  SourceRead Read(std::uint64_t offset, void* buffer, std::size_t count) override {
    if (Beyond(*this, offset, count)) return SourceRead::Failed(SourceRead::kEndsEarly);
    // memcpy needs valid pointers even for zero bytes, and an empty source may have been made from
    // null.
    if (count > 0) std::memcpy(buffer, bytes_ + offset, count);
    return {};
  }
  const unsigned char* data() const override { return bytes_; }

 private:
  const unsigned char* const bytes_;
};

class PrefixSource final : public ByteSource {
 public:
  // The base class is initialised before `whole_`, so `whole->size()` is read before the pointer
  // is moved from.
  PrefixSource(std::shared_ptr<ByteSource> whole, std::uint64_t size)
      : ByteSource(std::min(size, whole->size())), whole_(std::move(whole)) {}

  SourceRead Read(std::uint64_t offset, void* buffer, std::size_t count) override {
    // Checked against the prefix's own size: `whole_` would accept a range that runs past the
    // prefix but still lies inside the file.
    if (Beyond(*this, offset, count)) return SourceRead::Failed(SourceRead::kEndsEarly);
    return whole_->Read(offset, buffer, count);
  }
  // A prefix starts at byte 0 of `whole_`, so the same pointer serves; callers must stop at this
  // source's size().
  const unsigned char* data() const override { return whole_->data(); }

 private:
  const std::shared_ptr<ByteSource> whole_;
};

}  // namespace

std::string SourceRead::Text() const {
  if (error_ == 0) return {};
  // kEndsEarly is -1, not a system error number, so it must not reach ErrorText.
  return error_ == kEndsEarly ? kEndsEarlyText : platform::ErrorText(error_);
}

std::string WithCause(const char* text, const SourceRead& read) {
  return read ? std::string(text) : std::string(text) + ": " + read.Text();
}

std::unique_ptr<ByteSource> MakePrefixSource(std::shared_ptr<ByteSource> whole, std::uint64_t size) {
  return std::make_unique<PrefixSource>(std::move(whole), size);
}

std::unique_ptr<ByteSource> OpenFileSource(const std::string& path, std::string& cause) {
  platform::File file;
  int error_number = 0;
  platform::FileStatus status;  // the size from the open's own status query
  if (!file.Open(path, error_number, status)) {
    cause = platform::ErrorText(error_number);
    return nullptr;
  }
  // The open succeeded, so there is no system error to quote and the cause is a fixed text.
  if (status.type != platform::ObjectType::kFile) {
    cause = kNotRegular;
    return nullptr;
  }
  return std::make_unique<FileSource>(std::move(file), static_cast<std::uint64_t>(status.size));
}

std::unique_ptr<ByteSource> MakeFileSource(platform::File file, std::uint64_t size) {
  return std::make_unique<FileSource>(std::move(file), size);
}

std::unique_ptr<ByteSource> MakeMemorySource(const void* bytes, std::size_t size) {
  return std::make_unique<MemorySource>(bytes, size);
}

}  // namespace zr
