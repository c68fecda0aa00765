// A reader over bytes in memory, for tests that hand a file object or the
// asset system a reader of their own. Header-only: it needs the archive
// layer's Reader, which the test programs that use it link.
#pragma once

#include <algorithm>
#include <cstring>
#include <string>

#include "archives/reader.h"

namespace zr::testing {

class MemoryReader final : public Reader {
 public:
  explicit MemoryReader(std::string bytes) : bytes_(std::move(bytes)) {}

  std::uint64_t Size() const override { return bytes_.size(); }
  std::uint64_t Position() const override { return position_; }
  bool Read(void* buffer, std::size_t count, std::size_t& got, ReadError&) override {
    got = position_ < bytes_.size()
              ? static_cast<std::size_t>(std::min<std::uint64_t>(count, bytes_.size() - position_))
              : 0;
    if (got > 0) std::memcpy(buffer, bytes_.data() + position_, got);
    position_ += got;
    return true;
  }
  bool Seek(std::uint64_t position, ReadError&) override {
    position_ = position;
    return true;
  }

 private:
  std::string bytes_;
  std::uint64_t position_ = 0;
};

}  // namespace zr::testing
