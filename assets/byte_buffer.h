// The growable byte buffer that whole-asset loads return.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace zr {

// A growable byte buffer that owns its storage. Storage grows in multiples of
// 8192 bytes; an empty buffer has every field zero. Storage may also be a
// string taken over by adopt(), which saves copying a whole asset.
class ByteBuffer {
 public:
  ByteBuffer() = default;
  ByteBuffer(ByteBuffer&& other) noexcept;
  ByteBuffer& operator=(ByteBuffer&& other) noexcept;
  ByteBuffer(const ByteBuffer&) = delete;
  ByteBuffer& operator=(const ByteBuffer&) = delete;
  ~ByteBuffer() { release(); }

  // False, and nothing changed, when storage cannot be allocated.
  bool reserve(std::uint64_t n);
  // New bytes are not initialised.
  bool resize(std::uint64_t n);
  // Frees owned storage; an adopted string is always owned.
  void release();
  // Replaces the contents with `bytes` without copying them: data points at
  // the string's characters, size and capacity are its length, owns_data is
  // set. The string is kept until release(), or until a reserve()
  // beyond its length moves the bytes into storage of the buffer's own; data
  // must never be passed to free(). An empty `bytes` leaves an empty buffer.
  // False, with nothing changed, when the string's holder cannot be allocated.
  bool adopt(std::string&& bytes);
  // The bytes as text, for the Lua loaders and the JSON parser.
  std::string_view text() const { return {reinterpret_cast<const char*>(data), static_cast<std::size_t>(size)}; }

  std::uint8_t* data = nullptr;
  std::uint64_t size = 0;
  std::uint64_t capacity = 0;
  bool owns_data = false;

 private:
  void FreeStorage();

  // Held on the heap so that data stays valid when the buffer is moved (a
  // short string keeps its characters inside the string object itself).
  std::unique_ptr<std::string> adopted_;
};

}  // namespace zr
