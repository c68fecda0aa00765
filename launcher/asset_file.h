// The file object that zr.assets.open hands out: every method of a file that
// Lua's io opened for reading, over a stream of one asset's bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "assets/asset_read.h"

struct lua_State;

namespace zr::launcher_app {

// The bytes behind a file object, read forward from a position that Seek
// sets. Used by one file object at a time.
class AssetStream {
 public:
  virtual ~AssetStream() = default;
  // Up to `count` bytes from the position into `destination`, moving it on;
  // `got` is 0 at (or past) the end. False with `reason` when the bytes cannot
  // be read (a damaged entry, a failing disk).
  virtual bool Read(char* destination, std::size_t count, std::size_t& got, std::string& reason) = 0;
  // Moves the position; past the end is allowed, as for a file.
  virtual bool Seek(std::uint64_t position, std::string& reason) = 0;
  virtual std::uint64_t Size() const = 0;
};

// A stream over bytes already in memory.
std::unique_ptr<AssetStream> MakeMemoryAssetStream(std::string bytes);
// A stream over an asset-system streaming handle, which it closes at the end.
std::unique_ptr<AssetStream> MakeHandleAssetStream(AssetHandle handle);

// Pushes a file object reading `stream`. A failed read gives nil and
// "failed to read asset '<name>': <reason>", and so does every later read.
void PushAssetFile(lua_State* state, std::unique_ptr<AssetStream> stream, std::string name);

// Pushes the iterator of lines() over the file object at `file_index`, with
// the formats from `first` to the top of the stack; `close_at_end` closes the
// file when the iterator ends. Raises when the file is closed.
void PushAssetFileLines(lua_State* state, int file_index, int first, bool close_at_end);

}  // namespace zr::launcher_app
