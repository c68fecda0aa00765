// The file object that zr.assets.open hands out: every method of a file that
// Lua's io opened for reading, over a stream of one asset's bytes.
#pragma once

#include <memory>
#include <string>

#include "archives/reader.h"

struct lua_State;

namespace zr::launcher_app {

// Pushes a file object that owns and reads `reader` (a folder file's, an
// archive entry's stream, or any other). A failed read gives nil and
// "failed to read asset '<name>': <reason>", and so does every later read.
// Raises only when memory runs out (the reader is then destroyed).
void PushAssetFile(lua_State* state, std::unique_ptr<Reader> reader, std::string name);

// Pushes the iterator of lines() over the file object at `file_index`, with
// the formats from `first` to the top of the stack; `close_at_end` closes the
// file when the iterator ends. Raises when the file is closed.
void PushAssetFileLines(lua_State* state, int file_index, int first, bool close_at_end);

// What a module's lines(name, ...) returns once the file object for the
// name at 1 is on top, the formats from 2 on: as io.lines, the iterator
// (closing the file when it ends), two nils, and the file to close with the
// loop.
int ReturnAssetFileLines(lua_State* state);

}  // namespace zr::launcher_app
