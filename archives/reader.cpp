// The reader over an open file; the archives' own readers are in
// entry_stream.cpp.
#include "archives/reader.h"

#include <cstdint>

namespace zr {
namespace {

class FileReader final : public Reader {
 public:
  explicit FileReader(platform::File file) : file_(std::move(file)) {}

  std::uint64_t Size() const override {
    int ignored = 0;
    const std::int64_t size = file_.Size(ignored);
    return size > 0 ? static_cast<std::uint64_t>(size) : 0;
  }
  std::uint64_t Position() const override { return position_; }

  bool Read(void* buffer, std::size_t count, std::size_t& got, ReadError& error) override {
    got = 0;
    // A position beyond what an offset can say reads nothing, as the end does.
    if (position_ > static_cast<std::uint64_t>(INT64_MAX)) return true;
    int error_number = 0;
    const std::size_t n = file_.ReadAt(static_cast<std::int64_t>(position_), buffer, count, error_number);
    if (error_number != 0) {
      error = ReadError{platform::ErrorText(error_number), error_number};
      return false;
    }
    position_ += n;
    got = n;
    return true;
  }

  bool Seek(std::uint64_t position, ReadError&) override {
    position_ = position;
    return true;
  }

 private:
  platform::File file_;
  std::uint64_t position_ = 0;
};

}  // namespace

std::unique_ptr<Reader> MakeFileReader(platform::File file) { return std::make_unique<FileReader>(std::move(file)); }

}  // namespace zr
