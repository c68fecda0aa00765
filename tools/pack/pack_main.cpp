// zr-pack: makes, lists and verifies the archives the launcher reads.
// Exit status: 0 success, 1 failure, 2 wrong usage.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "archives/byte_source.h"
#include "archives/container.h"
#include "archives/legacy_listing.h"
#include "archives/zip_directory.h"
#include "tools/pack/pack.h"

namespace zr::pack {
namespace {

constexpr int kOk = 0;
constexpr int kFailed = 1;
constexpr int kUsage = 2;

const char kMainHelp[] =
    "Usage: zr-pack COMMAND [OPTIONS] ...\n"
    "Makes, lists and verifies the archives the launcher reads.\n"
    "\n"
    "Commands:\n"
    "  create   pack a folder into an archive\n"
    "  list     show the entries of an archive\n"
    "  verify   decode every entry of an archive as the launcher would\n"
    "\n"
    "Run 'zr-pack COMMAND --help' for the options of a command.\n";

const char kCreateHelp[] =
    "Usage: zr-pack create [OPTIONS] OUTPUT DIR\n"
    "Packs the files under DIR into the archive OUTPUT, named relative to DIR.\n"
    "The same folder always gives the same bytes. OUTPUT is replaced only by a\n"
    "complete archive; nothing is written if any file cannot be packed.\n"
    "\n"
    "Options:\n"
    "  --format plain|enhanced|zip  archive format (default plain)\n"
    "  --align N                    enhanced only: align every field to N bytes\n"
    "                               (default 8)\n"
    "  --method stored|zlib|lzma|auto\n"
    "                               how entries are encoded (default auto: the\n"
    "                               smallest encoding, stored unless compression\n"
    "                               makes the entry smaller; zip has no lzma)\n"
    "  --level N                    compression level 0 to 9 (zip: 0 stores)\n"
    "  --help                       show this text\n";

const char kListHelp[] =
    "Usage: zr-pack list ARCHIVE\n"
    "Prints one line per entry of a Legacy or ZIP archive, tab-separated:\n"
    "name, method, size, compressed size, offset (Legacy: of the payload;\n"
    "ZIP: of the local header).\n";

const char kVerifyHelp[] =
    "Usage: zr-pack verify ARCHIVE\n"
    "Opens ARCHIVE as the launcher does and decodes every entry. Each failure\n"
    "is printed with the launcher's message; the exit status is 1 if any.\n"
    "Also warns about every entry the launcher can never find, because its\n"
    "name is not in normal form (a backslash, a leading './', '..', an\n"
    "absolute name).\n";

int Fail(const std::string& message) {
  std::fprintf(stderr, "zr-pack: %s\n", message.c_str());
  return kFailed;
}

int Usage(const std::string& message, const char* command) {
  std::fprintf(stderr, "zr-pack: %s\n", message.c_str());
  std::fprintf(stderr, "Try 'zr-pack %s--help'.\n", command ? (std::string(command) + " ").c_str() : "");
  return kUsage;
}

bool WantsHelp(const std::vector<std::string>& args) {
  for (const std::string& arg : args) {
    if (arg == "--help" || arg == "-h") return true;
  }
  return false;
}

bool ParseNumber(const std::string& text, unsigned long max, unsigned long& value) {
  if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  value = std::stoul(text);
  return value <= max;
}

// What the options of `create` set.
struct CreateRequest {
  CreateOptions options;
  bool align_given = false;
};

template <typename T>
struct Choice {
  const char* text;
  T value;
};
constexpr Choice<Format> kFormats[] = {{"plain", Format::kPlain}, {"enhanced", Format::kEnhanced}, {"zip", Format::kZip}};
constexpr Choice<Method> kMethods[] = {
    {"stored", Method::kStored}, {"zlib", Method::kZlib}, {"lzma", Method::kLzma}, {"auto", Method::kAuto}};

template <typename T, std::size_t N>
bool Pick(const Choice<T> (&choices)[N], const std::string& text, T& value) {
  for (const Choice<T>& choice : choices) {
    if (text == choice.text) {
      value = choice.value;
      return true;
    }
  }
  return false;
}

// Applies an option's value; a usage message on false.
using ApplyOption = bool (*)(const std::string& value, CreateRequest& request, std::string& message);

struct OptionSpec {
  const char* name;
  ApplyOption apply;
};

// Every option of `create` takes a value, as "--name value" or "--name=value".
const OptionSpec kCreateOptions[] = {
    {"--format",
     [](const std::string& value, CreateRequest& request, std::string& message) {
       if (Pick(kFormats, value, request.options.format)) return true;
       message = "unknown format '" + value + "'";
       return false;
     }},
    {"--method",
     [](const std::string& value, CreateRequest& request, std::string& message) {
       if (Pick(kMethods, value, request.options.method)) return true;
       message = "unknown method '" + value + "'";
       return false;
     }},
    {"--align",
     [](const std::string& value, CreateRequest& request, std::string& message) {
       unsigned long number = 0;
       if (!ParseNumber(value, 0xFFFFFFFFul, number)) {
         message = "invalid alignment '" + value + "'";
         return false;
       }
       request.options.alignment = static_cast<std::uint32_t>(number);
       request.align_given = true;
       return true;
     }},
    {"--level",
     [](const std::string& value, CreateRequest& request, std::string& message) {
       unsigned long number = 0;
       if (!ParseNumber(value, 9, number)) {
         message = "invalid level '" + value + "' (0 to 9)";
         return false;
       }
       request.options.level = static_cast<int>(number);
       return true;
     }},
};

const OptionSpec* FindCreateOption(const std::string& name) {
  for (const OptionSpec& spec : kCreateOptions) {
    if (name == spec.name) return &spec;
  }
  return nullptr;
}

// Fills `options`, `output` and `folder`; a usage message on false.
bool ParseCreate(const std::vector<std::string>& args, CreateOptions& options, std::string& output,
                 std::string& folder, std::string& message) {
  CreateRequest request;
  std::vector<std::string> operands;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg.rfind("--", 0) != 0 || arg == "--") {
      operands.push_back(arg);
      continue;
    }
    const std::size_t equals = arg.find('=');
    const std::string name = arg.substr(0, equals);
    const OptionSpec* spec = FindCreateOption(name);
    if (!spec) {
      message = "unknown option '" + arg + "'";
      return false;
    }
    std::string value;
    if (equals != std::string::npos) {
      value = arg.substr(equals + 1);
    } else if (i + 1 < args.size()) {
      value = args[++i];
    } else {
      message = "option '" + name + "' needs a value";
      return false;
    }
    if (!spec->apply(value, request, message)) return false;
  }
  if (request.align_given && request.options.format != Format::kEnhanced) {
    message = "--align needs --format enhanced";
    return false;
  }
  if (request.options.format == Format::kZip && request.options.method == Method::kLzma) {
    message = "ZIP archives are read only stored or deflated; use --method zlib";
    return false;
  }
  if (operands.size() != 2) {
    message = "create needs OUTPUT and DIR";
    return false;
  }
  options = request.options;
  output = operands[0];
  folder = operands[1];
  return true;
}

int Create(const std::vector<std::string>& args) {
  if (WantsHelp(args)) {
    std::fputs(kCreateHelp, stdout);
    return kOk;
  }
  CreateOptions options;
  std::string output;
  std::string folder;
  std::string message;
  if (!ParseCreate(args, options, output, folder, message)) return Usage(message, "create");

  std::vector<SourceFile> files;
  std::vector<std::string> problems;
  if (!CollectSourceFiles(folder, output, files, problems)) {
    for (const std::string& problem : problems) std::fprintf(stderr, "zr-pack: %s\n", problem.c_str());
    return Fail("nothing written: " + std::to_string(problems.size()) + " problem(s) in '" + folder + "'");
  }
  OutputFile out;
  std::string error;
  if (!out.Create(output, error)) return Fail(error);
  const bool written = options.format == Format::kZip ? WriteZipArchive(out, files, ReadSourceFile, options, error)
                                                      : WriteLegacyArchive(out, files, ReadSourceFile, options, error);
  if (!written || !out.Commit(error)) return Fail(error);
  return kOk;
}

const char* ZipMethodName(std::uint16_t method) {
  switch (method) {
    case kZipStored: return "stored";
    case kZipDeflate: return "deflate";
    case kZipLzma: return "lzma";
    default: return nullptr;
  }
}

// The entries of a ZIP archive in central-directory order, as the launcher
// reads them.
bool ListZipArchive(const std::string& path, std::vector<ListedEntry>& entries, std::string& error) {
  std::string cause;
  std::unique_ptr<ByteSource> source = OpenFileSource(path, cause);
  if (!source) {
    error = "file open failed: " + cause;
    return false;
  }
  ZipDirectory directory;
  const ZipError code = directory.Read(*source);
  if (code != ZipError::kNone) {
    error = ZipErrorText(code);
    if (code == ZipError::kRead) error += ": " + source->FailureCause();
    return false;
  }
  for (const ZipEntry& e : directory.entries()) {
    const char* method = ZipMethodName(e.method);
    entries.push_back({std::string(directory.Name(e)), method ? method : "method " + std::to_string(e.method), e.size,
                       e.comp_size, static_cast<std::int64_t>(e.local_header), e.directory});
  }
  return true;
}

const char* LegacyMethodName(int method) {
  static const char* const kNames[] = {"stored", "zlib", "lzma"};
  return method >= 0 && method <= 2 ? kNames[method] : "unknown";
}

// The entries of either kind of archive, in file order.
bool ListEntries(const std::string& path, std::vector<ListedEntry>& entries, std::string& error) {
  const ArchiveKind kind = RecogniseArchive(path, error);
  if (kind == ArchiveKind::kUnrecognised) return false;
  if (kind == ArchiveKind::kZip) return ListZipArchive(path, entries, error);
  std::vector<LegacyListedEntry> legacy;
  if (!ListLegacyArchive(path, legacy, error)) return false;
  for (const LegacyListedEntry& e : legacy) {
    entries.push_back({e.name, LegacyMethodName(e.method), e.size, e.compressed_size, e.offset, false});
  }
  return true;
}

// A name as one tab-separated field: the backslash, tabs, line ends and the
// other control bytes escaped, so every entry stays on one line of its own.
std::string EscapeListedName(const std::string& name) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(name.size());
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\n') {
      out += "\\n";
    } else if (byte < 0x20 || byte == 0x7F) {
      out += {'\\', 'x', kHex[byte >> 4], kHex[byte & 0xF]};
    } else {
      out += c;
    }
  }
  return out;
}

int List(const std::vector<std::string>& args) {
  if (WantsHelp(args)) {
    std::fputs(kListHelp, stdout);
    return kOk;
  }
  if (args.size() != 1) return Usage("list needs one ARCHIVE", "list");
  std::vector<ListedEntry> entries;
  std::string error;
  if (!ListEntries(args[0], entries, error)) return Fail(args[0] + ": " + error);
  for (const ListedEntry& e : entries) {
    const std::string line = EscapeListedName(e.name) + "\t" + e.method + "\t" + std::to_string(e.size) + "\t" +
                             std::to_string(e.compressed_size) + "\t" + std::to_string(e.offset) + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
  }
  return kOk;
}

int Verify(const std::vector<std::string>& args) {
  if (WantsHelp(args)) {
    std::fputs(kVerifyHelp, stdout);
    return kOk;
  }
  if (args.size() != 1) return Usage("verify needs one ARCHIVE", "verify");
  const std::string& path = args[0];
  std::shared_ptr<AssetContainer> container;
  std::string error;
  ArchiveKind kind = ArchiveKind::kUnrecognised;
  if (!OpenArchive(path, container, error, &kind)) return Fail(path + ": " + error);
  std::vector<ListedEntry> entries;
  if (!ListEntries(path, entries, error)) return Fail(path + ": " + error);

  std::size_t failures = 0;
  std::size_t checked = 0;
  std::vector<std::string> seen;
  for (const ListedEntry& entry : entries) {
    if (entry.directory) continue;
    ++checked;
    std::string data;
    error.clear();
    if (!container->ReadEntry(entry.name, data, &error)) {
      ++failures;
      std::printf("%s: %s\n", container->DescribeEntry(entry.name).c_str(),
                  error.empty() ? "entry not found" : error.c_str());
    }
    seen.push_back(entry.name);
    const std::string why = WhyNeverFound(entry.name);
    if (!why.empty()) {
      // Written whole: a NUL in the name must not end the line early.
      const std::string line = container->DescribeEntry(entry.name) + ": warning: can never be found: " + why + "\n";
      std::fwrite(line.data(), 1, line.size(), stdout);
    }
  }
  // The launcher reads the first of two equal names; the second is unreachable.
  std::sort(seen.begin(), seen.end());
  for (std::size_t i = 1; i < seen.size(); ++i) {
    if (seen[i] == seen[i - 1] && (i == 1 || seen[i] != seen[i - 2])) {
      ++failures;
      std::printf("%s: duplicate entry name; only the first can be read\n", container->DescribeEntry(seen[i]).c_str());
    }
  }
  if (failures > 0) return Fail(path + ": " + std::to_string(failures) + " of " + std::to_string(checked) +
                                " entries failed");
  std::printf("%s: %zu entries ok\n", path.c_str(), checked);
  return kOk;
}

}  // namespace
}  // namespace zr::pack

int main(int argc, char** argv) {
  using namespace zr::pack;
  const std::vector<std::string> args(argv + (argc > 1 ? 2 : argc), argv + argc);
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "create") return Create(args);
  if (command == "list") return List(args);
  if (command == "verify") return Verify(args);
  if (command == "--help" || command == "-h" || command == "help") {
    std::fputs(kMainHelp, stdout);
    return kOk;
  }
  if (command.empty()) return Usage("no command given", nullptr);
  return Usage("unknown command '" + command + "'", nullptr);
}
