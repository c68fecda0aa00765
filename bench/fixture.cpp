// Seeded fixture text, fixture names and paths, and the ZIP and Legacy writers.
#include "bench/fixture.h"

#include <fcntl.h>
#include <unistd.h>
#include <zip.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include "LzmaEnc.h"

namespace zr::bench {

namespace {

// Bumped whenever the fixtures change, so a kept data folder is regenerated.
constexpr const char* kStampName = ".zr-bench-data";

constexpr const char* kKeywords[] = {"local", "function", "return", "if", "then", "else",
                                     "end", "for", "while", "do", "and", "or", "not", "nil"};
constexpr const char* kSyllables[] = {"pos", "vel", "node", "mesh", "tex", "ui", "btn", "cfg",
                                      "item", "list", "count", "name", "key", "val", "state",
                                      "frame", "time", "rate", "cam", "light", "sound", "input",
                                      "event", "layer", "scene", "actor", "path", "grid", "cell",
                                      "size", "width", "height", "color", "alpha", "index"};
constexpr std::size_t kSyllableCount = sizeof(kSyllables) / sizeof(kSyllables[0]);

// Two identifiers in three get a second syllable and one in four a number from 0 to 15, as in
// node_mesh7. The order of draws is part of the fixture: one more call to rng here shifts all the
// text after it.
void AppendIdentifier(Rng& rng, std::string& out) {
  out += kSyllables[rng.Below(kSyllableCount)];
  if (rng.Below(3) != 0) {
    out += '_';
    out += kSyllables[rng.Below(kSyllableCount)];
  }
  if (rng.Below(4) == 0) out += std::to_string(rng.Below(16));
}

void AppendNumber(Rng& rng, std::string& out) {
  // A quarter of the numbers are decimals. The fraction is not padded, so draws of 42 and 7 give
  // 42.7, not 42.007.
  if (rng.Below(4) == 0) {
    out += std::to_string(rng.Below(100));
    out += '.';
    out += std::to_string(rng.Below(1000));
  } else {
    out += std::to_string(rng.Below(rng.Below(2) ? 10 : 100000));
  }
}

void AppendWords(Rng& rng, std::string& out, int count) {
  for (int i = 0; i < count; ++i) {
    if (i) out += ' ';
    out += kSyllables[rng.Below(kSyllableCount)];
  }
}

void AppendExpression(Rng& rng, std::string& out) {
  AppendIdentifier(rng, out);
  switch (rng.Below(5)) {
    case 0:
      out += " + ";
      AppendNumber(rng, out);
      break;
    case 1:
      out += " * ";
      AppendIdentifier(rng, out);
      break;
    case 2:
      out += '.';
      AppendIdentifier(rng, out);
      break;
    case 3:
      out += '[';
      AppendIdentifier(rng, out);
      out += ']';
      break;
    default:
      out += '(';
      AppendIdentifier(rng, out);
      out += ", ";
      AppendNumber(rng, out);
      out += ')';
  }
}

// Opens a block ("function", "if", "for"); the caller's depth grows by one.
void AppendBlockStart(Rng& rng, std::string& out, std::uint64_t pick) {
  if (pick == 0) {
    out += "function M.";
    AppendIdentifier(rng, out);
    out += '(';
    AppendIdentifier(rng, out);
    out += ", ";
    AppendIdentifier(rng, out);
    out += ')';
  } else if (pick == 1) {
    out += "if ";
    AppendIdentifier(rng, out);
    out += rng.Below(2) ? " > " : " == ";
    AppendNumber(rng, out);
    out += " then";
  } else {
    out += "for i = 1, #";
    AppendIdentifier(rng, out);
    out += " do";
  }
  out += '\n';
}

// A one-line statement.
void AppendSimpleStatement(Rng& rng, std::string& out, std::uint64_t pick) {
  switch (pick) {
    case 0:
      out += "local ";
      AppendIdentifier(rng, out);
      out += " = ";
      AppendNumber(rng, out);
      break;
    case 1:
      out += "local ";
      AppendIdentifier(rng, out);
      out += " = \"";
      AppendWords(rng, out, 1 + static_cast<int>(rng.Below(4)));
      out += '"';
      break;
    case 2:
      out += "-- ";
      AppendWords(rng, out, 2 + static_cast<int>(rng.Below(6)));
      break;
    case 3:
      AppendIdentifier(rng, out);
      out += " = ";
      AppendExpression(rng, out);
      break;
    case 4:
      out += kKeywords[rng.Below(2)];
      out += ' ';
      AppendIdentifier(rng, out);
      out += " = ";
      AppendIdentifier(rng, out);
      out += "(\"";
      AppendWords(rng, out, 2);
      out += "\")";
      break;
    default:
      out += "self.";
      AppendIdentifier(rng, out);
      out += " = ";
      AppendExpression(rng, out);
  }
  out += '\n';
}

// One line, indented by `depth`; returns the depth for the next line. Blocks
// stay shallow, as they do in scripts.
int AppendStatement(Rng& rng, std::string& out, int depth) {
  out.append(static_cast<std::size_t>(depth) * 2, ' ');
  // At depth 0 the draw is 0 to 5, and 3 to 5 open a function, so half of the top-level lines
  // start one.
  const std::uint64_t pick = rng.Below(depth == 0 ? 6 : 12);
  if (depth == 0 && pick >= 3) {
    AppendBlockStart(rng, out, 0);
    return 1;
  }
  // Pick 6 closes the block at any depth above 0. At depth 3 the picks 8 to 11 close it too, which
  // leaves no way to open a fourth level: depth stays in 0 to 3, and a block at depth 3 closes
  // with a chance of 5 in 12.
  if (depth > 0 && (pick == 6 || (depth >= 3 && pick >= 8))) {
    out += "return ";
    AppendExpression(rng, out);
    out += '\n';
    out.append(static_cast<std::size_t>(depth - 1) * 2, ' ');
    out += "end\n";
    if (depth == 1) out += '\n';
    return depth - 1;
  }
  if (pick == 8 || pick == 9) {
    AppendBlockStart(rng, out, pick - 7);
    return depth + 1;
  }
  // Maps the remaining picks to statement kinds: 0 to 5 give plain locals and comments, 7, 10 and
  // 11 the longer forms. Slots 6, 8 and 9 are fillers, since those picks have returned before this
  // line; they keep the index equal to pick.
  const std::uint64_t simple[] = {0, 1, 2, 0, 1, 2, 0, 3, 0, 0, 4, 5};
  AppendSimpleStatement(rng, out, simple[pick]);
  return depth;
}

std::string Padded(std::size_t value, int width) {
  std::string digits = std::to_string(value);
  if (static_cast<int>(digits.size()) < width) digits.insert(0, width - digits.size(), '0');
  return digits;
}

// A hundred folders share the entries in turn, so index 12345 lands in src/pkg045/ and
// neighbouring indices in different folders.
std::string Folder(std::size_t index) { return "src/pkg" + Padded(index % 100, 3) + "/"; }

void PutU32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

void* LzmaAlloc(void*, size_t size) { return size ? std::malloc(size) : nullptr; }
void LzmaFree(void*, void* address) { std::free(address); }

}  // namespace

// state_ moves by a constant only; the mixing works on the copy z and never feeds back. Sums and
// products rely on wrapping modulo 2^64.
std::uint64_t Rng::Next() {
  std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// Appends statements until there is enough, then cuts, so the last line can be broken off and
// blocks left open: the text need not parse as Lua. The same seed with a smaller size gives a
// prefix of the longer text.
std::string LuaLikeText(Rng& rng, std::size_t bytes) {
  std::string out = "local M = {}\n\n";
  int depth = 0;
  while (out.size() < bytes) depth = AppendStatement(rng, out, depth);
  out.resize(bytes);
  return out;
}

std::string EntryName(std::size_t index) { return Folder(index) + "mod_" + Padded(index, 7) + ".lua"; }
std::string AbsentName(std::size_t index) { return Folder(index) + "gone_" + Padded(index, 7) + ".lua"; }

std::string EntryText(std::size_t index) {
  // The seed depends on the index alone, so an entry can be made without those before it. The
  // first draw sets the length: Below(1521) is 0 to 1520, hence 80 to 1600 bytes; the text uses
  // the draws after it.
  Rng rng(0x5EED0000ull + index * 0x100000001B3ull);
  return LuaLikeText(rng, 80 + rng.Below(1521));
}

std::string BigEntryText() {
  Rng rng(0xB16B00B5ull);
  return LuaLikeText(rng, kBigEntrySize);
}

std::string ZipSetPath(const std::string& data_dir, std::size_t count) {
  return data_dir + "/sets/entries-" + std::to_string(count) + ".zip";
}
std::string LegacySetPath(const std::string& data_dir, std::size_t count) {
  return data_dir + "/sets/entries-" + std::to_string(count) + ".gsa";
}
std::string FolderSetPath(const std::string& data_dir) { return data_dir + "/sets/folder-10000"; }

// BigPath builds file names from these and BigKindFromName parses them back, so changing one moves
// the fixture on disk.
const char* BigKindName(BigKind kind) {
  switch (kind) {
    case BigKind::kZipDeflate: return "zip-deflate";
    case BigKind::kZipStored: return "zip-stored";
    case BigKind::kLegacyZlib: return "gsa-zlib";
    case BigKind::kLegacyStored: return "gsa-stored";
    case BigKind::kLegacyLzma: return "gsa-lzma";
  }
  return "?";
}

bool BigKindFromName(const std::string& name, BigKind& kind) {
  // A new kind has to be listed here too, or its name is not recognised. kind is left alone when
  // nothing matches.
  for (BigKind k : {BigKind::kZipDeflate, BigKind::kZipStored, BigKind::kLegacyZlib,
                    BigKind::kLegacyStored, BigKind::kLegacyLzma}) {
    if (name == BigKindName(k)) {
      kind = k;
      return true;
    }
  }
  return false;
}

std::string BigPath(const std::string& data_dir, BigKind kind) {
  bool zip = kind == BigKind::kZipDeflate || kind == BigKind::kZipStored;
  return data_dir + "/big/" + BigKindName(kind) + (zip ? ".zip" : ".gsa");
}

std::string StartupPath(const std::string& data_dir, const std::string& source) {
  return data_dir + "/startup/" + source;
}

bool LocateDataDir(std::string& dir, std::string& error) {
  const char* env = std::getenv("ZR_BENCH_DATA");
  if (!env || !*env) {
    error = "ZR_BENCH_DATA is not set (bench/run sets it after zr-bench-gen)";
    return false;
  }
  // The stamp's presence is what is tested; its text is not compared with kDataVersion here. dir
  // is written only on success.
  if (!std::filesystem::exists(std::string(env) + "/" + kStampName)) {
    error = std::string("no fixtures in '") + env + "': run zr-bench-gen first";
    return false;
  }
  dir = env;
  return true;
}

const char* DataStampName() { return kStampName; }

// The loop only registers the entries; libzip compresses and writes them in zip_close, which is
// why the data behind each ZipInput has to stay alive and unchanged until then.
bool WriteZip(const std::string& path, const std::vector<ZipInput>& entries, std::string& error) {
  int code = 0;
  zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  if (!za) {
    zip_error_t e;
    zip_error_init_with_code(&e, code);
    error = "cannot create '" + path + "': " + zip_error_strerror(&e);
    zip_error_fini(&e);
    return false;
  }
  for (const ZipInput& entry : entries) {
    zip_source_t* source = zip_source_buffer(za, entry.data->data(), entry.data->size(), 0);
    zip_int64_t index = source ? zip_file_add(za, entry.name.c_str(), source, 0) : -1;
    if (index < 0) {
      // zip_file_add takes over the source only when it succeeds; after a failure it is still ours
      // to free. A null source reaches this branch too, through the index of -1, and so does a
      // repeated name, because no overwrite flag is given.
      if (source) zip_source_free(source);
      error = "cannot add '" + entry.name + "': " + zip_strerror(za);
      zip_discard(za);
      return false;
    }
    // Level 6, zlib's default: libzip's own default is the slow level 9.
    zip_set_file_compression(za, index, entry.deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE,
                             entry.deflate ? 6 : 0);
    zip_file_set_mtime(za, index, 1700000000, 0);  // fixed, so the bytes repeat
  }
  // A failed zip_close leaves the archive object allocated, so it must be discarded; after a
  // successful one za is gone.
  if (zip_close(za) != 0) {
    error = "cannot write '" + path + "': " + zip_strerror(za);
    zip_discard(za);
    return false;
  }
  return SettleFile(path, error);
}

std::string ZlibCompress(const std::string& data) {
  // compressBound is the most zlib can need, so the buffer cannot be too small. compress2 then
  // replaces length with the size used.
  uLongf length = compressBound(data.size());
  std::string out(length, '\0');
  compress2(reinterpret_cast<Bytef*>(out.data()), &length,
            reinterpret_cast<const Bytef*>(data.data()), data.size(), Z_DEFAULT_COMPRESSION);
  out.resize(length);
  return out;
}

std::string LzmaCompress(const std::string& data) {
  CLzmaEncProps props;
  LzmaEncProps_Init(&props);
  // The fast encoder: on this text the normal one takes minutes for 64 MiB,
  // and the decoder's speed barely depends on the choice.
  props.level = 3;
  props.dictSize = 1u << 20;
  props.reduceSize = static_cast<UInt32>(data.size());
  ISzAlloc alloc = {LzmaAlloc, LzmaFree};
  // Room for input that grows when encoded: 3000 bytes get 3000 + 1000 + 256 = 4256, plus 5 in
  // front for the properties. The encoder lowers length to what it wrote.
  SizeT length = data.size() + data.size() / 3 + 256;
  std::string out(5 + length, '\0');
  SizeT props_size = 5;
  // The 1 asks for an end marker. The properties go to the start of out and the stream behind
  // them. An empty result stands for failure, as a good one has at least the 5 property bytes.
  SRes result = LzmaEncode(reinterpret_cast<Byte*>(out.data()) + 5, &length,
                           reinterpret_cast<const Byte*>(data.data()), data.size(), &props,
                           reinterpret_cast<Byte*>(out.data()), &props_size, 1, nullptr, &alloc,
                           &alloc);
  if (result != SZ_OK || props_size != 5) return std::string();
  out.resize(5 + length);
  return out;
}

bool WriteLegacy(const std::string& path, const std::vector<LegacyInput>& entries,
                 std::string& error) {
  // Records follow the magic without padding or a closing marker: name length, name, method byte,
  // size, compressed size unless stored, body. A stored entry named a.lua with 10 bytes takes 4 +
  // 5 + 1 + 4 + 10 = 24 bytes. The length fields are 32-bit, so names and bodies must stay below 4
  // GiB.
  std::string file = "CRAN";
  for (const LegacyInput& entry : entries) {
    std::string payload;
    if (entry.method == kZlib) payload = ZlibCompress(*entry.data);
    if (entry.method == kLzma) payload = LzmaCompress(*entry.data);
    if (entry.method == kLzma && payload.empty()) {
      error = "LZMA encoding failed for '" + entry.name + "'";
      return false;
    }
    const std::string& body = entry.method == kStored ? *entry.data : payload;
    PutU32(file, static_cast<std::uint32_t>(entry.name.size()));
    file += entry.name;
    file += static_cast<char>(entry.method);
    PutU32(file, static_cast<std::uint32_t>(entry.data->size()));
    if (entry.method != kStored) PutU32(file, static_cast<std::uint32_t>(body.size()));
    file += body;
  }
  return WriteWholeFile(path, file, error);
}

bool WriteWholeFile(const std::string& path, const std::string& bytes, std::string& error) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  bool ok = fd >= 0;
  // write may take fewer bytes than asked, so the loop goes on from done. An empty string skips it
  // and leaves an empty file.
  for (std::size_t done = 0; ok && done < bytes.size();) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    ok = n > 0;
    if (ok) done += static_cast<std::size_t>(n);
  }
  ok = ok && fsync(fd) == 0;
  if (fd >= 0 && close(fd) != 0) ok = false;
  if (!ok) error = "cannot write '" + path + "': " + std::strerror(errno);
  return ok;
}

// Copies the file to a sibling and renames that over the original. The same folder keeps both on
// one file system, which rename needs, and the original stays whole if a step before the rename
// fails.
bool SettleFile(const std::string& path, std::string& error) {
  std::string bytes;
  {
    std::ifstream in(path, std::ios::binary);
    if (!in) return error = "cannot read '" + path + "'", false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  const std::string settling = path + ".settling";
  if (!WriteWholeFile(settling, bytes, error)) return false;
  std::error_code ec;
  std::filesystem::rename(settling, path, ec);
  if (ec) return error = "cannot replace '" + path + "': " + ec.message(), false;
  return true;
}

bool MakeDirs(const std::string& path, std::string& error) {
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  // create_directories returns false for a folder that already exists, so ec decides, not the
  // return value.
  if (ec) error = "cannot create '" + path + "': " + ec.message();
  return !ec;
}

}  // namespace zr::bench
