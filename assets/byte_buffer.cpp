// The growable byte buffer that whole-asset loads return.
#include "assets/byte_buffer.h"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <utility>

namespace zr {
namespace {

constexpr std::uint64_t kBufferStep = 8192;

}  // namespace

ByteBuffer::ByteBuffer(ByteBuffer&& other) noexcept
    : data(other.data),
      size(other.size),
      capacity(other.capacity),
      owns_data(other.owns_data),
      adopted_(std::move(other.adopted_)) {
  other.data = nullptr;
  other.size = other.capacity = 0;
  other.owns_data = false;
}

ByteBuffer& ByteBuffer::operator=(ByteBuffer&& other) noexcept {
  if (this != &other) {
    release();
    std::swap(data, other.data);
    std::swap(size, other.size);
    std::swap(capacity, other.capacity);
    std::swap(owns_data, other.owns_data);
    std::swap(adopted_, other.adopted_);
  }
  return *this;
}

bool ByteBuffer::reserve(std::uint64_t n) {
  // Without this bound the step below would wrap to a small capacity.
  if (n > std::numeric_limits<std::size_t>::max() - kBufferStep) return false;
  const std::uint64_t wanted = (n & ~(kBufferStep - 1)) + kBufferStep;
  if (capacity >= wanted) return true;
  auto* storage = static_cast<std::uint8_t*>(std::malloc(static_cast<std::size_t>(wanted)));
  if (storage == nullptr) return false;
  if (size > 0) std::memcpy(storage, data, static_cast<std::size_t>(size));
  FreeStorage();
  data = storage;
  owns_data = true;
  capacity = wanted;
  return true;
}

bool ByteBuffer::resize(std::uint64_t n) {
  if (!reserve(n)) return false;
  size = n;
  return true;
}

void ByteBuffer::release() {
  FreeStorage();
  data = nullptr;
  size = capacity = 0;
  owns_data = false;
}

bool ByteBuffer::adopt(std::string&& bytes) {
  if (bytes.empty()) {
    release();
    return true;
  }
  // Moving the string in cannot fail once its holder exists.
  std::unique_ptr<std::string> holder(new (std::nothrow) std::string());
  if (holder == nullptr) return false;
  *holder = std::move(bytes);
  release();
  adopted_ = std::move(holder);
  data = reinterpret_cast<std::uint8_t*>(adopted_->data());
  size = capacity = adopted_->size();
  owns_data = true;
  return true;
}

// Storage from malloc is freed only when owned; an adopted string always is.
void ByteBuffer::FreeStorage() {
  if (adopted_ != nullptr) {
    adopted_.reset();
  } else if (owns_data) {
    std::free(data);
  }
}

}  // namespace zr
