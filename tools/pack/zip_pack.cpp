// Writing ZIP archives with libzip, with every time stamp and attribute
// fixed so that the same folder always gives the same bytes.
#include "tools/pack/pack.h"

#include <zip.h>
#include <zlib.h>

namespace zr::pack {
namespace {

// 1980-01-01 00:00:00, the earliest DOS time: a fixed stamp for every entry.
constexpr zip_uint16_t kDosTime = 0;
constexpr zip_uint16_t kDosDate = (0 << 9) | (1 << 5) | 1;
// A regular file readable by everyone, as a Unix host records it.
constexpr zip_uint32_t kFileAttributes = 0100644u << 16;

// The length of `data` as raw deflate, the way it would be stored.
bool DeflatedSize(const std::string& data, int level, std::size_t& size) {
  z_stream stream{};
  if (deflateInit2(&stream, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) return false;
  std::string out(deflateBound(&stream, data.size()), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int result = deflate(&stream, Z_FINISH);
  size = stream.total_out;
  deflateEnd(&stream);
  return result == Z_STREAM_END;
}

bool ChooseMethod(const SourceFile& file, const CreateOptions& options, zip_int32_t& method, std::string& error) {
  if (options.method == Method::kStored || options.level == 0) {
    method = ZIP_CM_STORE;
    return true;
  }
  if (options.method == Method::kZlib) {
    method = ZIP_CM_DEFLATE;
    return true;
  }
  std::string data;
  if (!ReadWholeFile(file.path, data, error)) return false;
  std::size_t deflated = 0;
  if (!DeflatedSize(data, options.level < 0 ? Z_DEFAULT_COMPRESSION : options.level, deflated)) {
    error = file.name + ": zlib compression failed";
    return false;
  }
  method = deflated < data.size() ? ZIP_CM_DEFLATE : ZIP_CM_STORE;
  return true;
}

void ShowCompression(zip_t*, double fraction, void*) {
  // Only registered when standard error is a terminal.
  std::fprintf(stderr, "\rzr-pack: writing %3d%%\033[K", static_cast<int>(fraction * 100));
  std::fflush(stderr);
}

bool AddFile(zip_t* archive, const SourceFile& file, const CreateOptions& options, std::string& error) {
  zip_int32_t method = ZIP_CM_STORE;
  if (!ChooseMethod(file, options, method, error)) return false;
  zip_source_t* source = zip_source_file(archive, file.path.c_str(), 0, -1);
  if (!source) {
    error = file.name + ": " + zip_strerror(archive);
    return false;
  }
  const zip_int64_t index = zip_file_add(archive, file.name.c_str(), source, 0);
  if (index < 0) {
    zip_source_free(source);
    error = file.name + ": " + zip_strerror(archive);
    return false;
  }
  const auto at = static_cast<zip_uint64_t>(index);
  const zip_uint32_t level = method == ZIP_CM_DEFLATE && options.level > 0 ? options.level : 0;
  if (zip_set_file_compression(archive, at, method, level) != 0 ||
      zip_file_set_dostime(archive, at, kDosTime, kDosDate, 0) != 0 ||
      zip_file_set_external_attributes(archive, at, 0, ZIP_OPSYS_UNIX, kFileAttributes) != 0) {
    error = file.name + ": " + zip_strerror(archive);
    return false;
  }
  return true;
}

}  // namespace

bool WriteZipArchive(OutputFile& out, const std::vector<SourceFile>& files, const CreateOptions& options,
                     std::string& error) {
  if (files.empty()) {
    // libzip writes nothing for an archive without entries: the end record alone is the empty archive.
    static const char kEmptyArchive[22] = {'P', 'K', 5, 6};
    if (std::fwrite(kEmptyArchive, 1, sizeof kEmptyArchive, out.stream()) != sizeof kEmptyArchive) {
      error = "cannot write '" + out.output_path() + "'";
      return false;
    }
    return true;
  }
  // libzip replaces the file by its path; our stream on it is not needed.
  if (!out.CloseStream(error)) return false;
  int code = 0;
  zip_t* archive = zip_open(out.temporary_path().c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  if (!archive) {
    zip_error_t zip_error;
    zip_error_init_with_code(&zip_error, code);
    error = "cannot write '" + out.output_path() + "': " + zip_error_strerror(&zip_error);
    zip_error_fini(&zip_error);
    return false;
  }
  Progress progress(files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    progress.Step(i + 1, files[i].name);
    if (!AddFile(archive, files[i], options, error)) {
      zip_discard(archive);
      return false;
    }
  }
  // libzip reads and compresses at close; its progress takes over the line.
  if (progress.enabled()) zip_register_progress_callback_with_state(archive, 0.01, ShowCompression, nullptr, nullptr);
  if (zip_close(archive) != 0) {
    error = "cannot write '" + out.output_path() + "': " + zip_strerror(archive);
    zip_discard(archive);
    return false;
  }
  if (progress.enabled()) std::fprintf(stderr, "\n");
  return true;
}

}  // namespace zr::pack
