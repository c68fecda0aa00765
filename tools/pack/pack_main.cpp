// zr-pack: makes, lists, verifies and extracts the archives the launcher reads.
// Exit status: 0 success, 1 failure, 2 wrong usage.
#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "archives/appended_archive.h"
#include "archives/container.h"
#include "foundation/path.h"
#include "foundation/platform.h"
#include "tools/pack/launcher_identity.h"
#include "tools/pack/pack.h"
#include "tools/pack/release.h"
#include "zr/version.h"

namespace zr::pack {
namespace {

// Fail and Usage return the other two statuses, 1 and 2, themselves, so a command's result can be
// passed straight on as the exit status of the process.
constexpr int kOk = 0;

const char kMainHelp[] =
    "Usage: zr-pack COMMAND [OPTIONS] ...\n"
    "Makes, lists, verifies and extracts the archives the launcher reads.\n"
    "\n"
    "Commands:\n"
    "  create   pack a folder into an archive\n"
    "  list     show the entries of an archive\n"
    "  verify   decode every entry of an archive as the launcher would\n"
    "  extract  write the entries of an archive into a folder\n"
    "  fuse     join the launcher and an application into one executable\n"
    "  release  write the archives players download, for Linux and Windows\n"
    "\n"
    "Run 'zr-pack COMMAND --help' for the options of a command,\n"
    "'zr-pack --version' for the version.\n";

const char kCreateHelp[] =
    "Usage: zr-pack create [OPTIONS] OUTPUT DIR\n"
    "Packs the files under DIR into the archive OUTPUT, named relative to DIR.\n"
    "The same folder always gives the same bytes. OUTPUT is replaced only by a\n"
    "complete archive; nothing is written if any file cannot be packed.\n"
    "\n"
    "Options:\n"
    "  --format plain|enhanced|zip  archive format (default: from OUTPUT's name,\n"
    "                               .zip zip, .nac enhanced, else plain)\n"
    "  --align N                    enhanced only: align every field to N bytes\n"
    "                               (default 8)\n"
    "  --method stored|zlib|lzma|auto\n"
    "                               how entries are encoded (default: zlib, for\n"
    "                               zip deflate, where it makes a file smaller,\n"
    "                               else stored; auto also tries LZMA for plain\n"
    "                               and enhanced and keeps the smallest; zip uses\n"
    "                               LZMA only when asked)\n"
    "  --level N                    compression level 0 to 9 (zip: 0 stores)\n"
    "  --jobs N                     files compressed at once (default: one per\n"
    "                               usable core; the archive is the same for any N)\n"
    "  --exclude GLOB               leave out files whose name in the archive\n"
    "                               matches GLOB ('*' stays within a folder); a\n"
    "                               GLOB ending in '/' leaves out folders\n"
    "                               (repeatable)\n"
    "  --include-vcs                pack .git/, .hg/ and .svn/ folders too\n"
    "  --force                      replace OUTPUT even if it is not an archive\n"
    "  --help                       show this text\n";

// Four backslashes in this source print as two, which is how ListedName writes a backslash within
// a name. Keep this text in step with what ListedName does.
const char kListHelp[] =
    "Usage: zr-pack list ARCHIVE\n"
    "Prints one line per entry of a Legacy or ZIP archive, tab-separated:\n"
    "name, method, size, compressed size, offset (Legacy: of the payload;\n"
    "ZIP: of the local header). In names, a backslash, tab, line end and\n"
    "other control byte reads \\\\, \\t, \\n and \\xNN, as does each byte that\n"
    "is not part of valid UTF-8.\n";

const char kVerifyHelp[] =
    "Usage: zr-pack verify ARCHIVE\n"
    "Opens ARCHIVE as the launcher does and decodes every entry. Each failure\n"
    "is printed with the launcher's message; the exit status is 1 if any.\n"
    "A program with an application appended is also checked as the launcher\n"
    "would take it (configuration, entry script, Lua files compiling).\n"
    "Also warns about every entry the launcher can never find, because its\n"
    "name is not in normal form (a backslash, a leading './', '..', an\n"
    "absolute name).\n";

const char kExtractHelp[] =
    "Usage: zr-pack extract [--force] ARCHIVE DIR\n"
    "Writes every entry of a Legacy or ZIP archive that the launcher can find\n"
    "into DIR, under its name, decoded and checked as the launcher reads it.\n"
    "Nothing is written outside DIR and no symbolic link is followed. Entries\n"
    "the launcher can never find are left out, each named on standard error.\n"
    "\n"
    "Options:\n"
    "  --force  replace files that exist (never a folder)\n"
    "  --help   show this text\n";

const char kFuseHelp[] =
    "Usage: zr-pack fuse [OPTIONS] OUTPUT SOURCE\n"
    "Writes the launcher followed by the application as a ZIP archive to\n"
    "OUTPUT, an executable that runs the application from anywhere. SOURCE is\n"
    "a folder, packed as 'create --format zip' packs it, or a ZIP archive made\n"
    "by any tool, whose entries are copied as they are stored. The archive's\n"
    "offsets count from the start of OUTPUT, so ZIP tools read OUTPUT too.\n"
    "Fuse after stripping the launcher: strip drops what follows a program.\n"
    "\n"
    "Options:\n"
    "  --launcher PATH  the launcher to use (default: zr-launcher beside zr-pack)\n"
    "  --method, --level, --exclude, --include-vcs, --jobs\n"
    "                   for a folder, as for create\n"
    "  --force          replace OUTPUT even if it holds no archive\n"
    "  --help           show this text\n";

// Each line of `problems`, then the failure.
int FailWith(const std::vector<std::string>& problems, const std::string& message) {
  for (const std::string& problem : problems) Say(problem);
  return Fail(message);
}

// Looks at every argument before any parsing, so a request for help wins over mistakes elsewhere
// on the line. It also wins where an option's value would stand: "create --exclude -h" shows the
// help.
bool WantsHelp(const std::vector<std::string>& args) {
  for (const std::string& arg : args) {
    if (arg == "--help" || arg == "-h") return true;
  }
  return false;
}

bool ParseNumber(const std::string& text, unsigned long max, unsigned long& value) {
  // Digits only, because std::stoul by itself would skip leading spaces and accept a sign, turning
  // "-1" into a huge number. Ten digits are enough for 4294967295, the largest `max` a caller here
  // passes.
  if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  value = std::stoul(text);
  // `value` is already overwritten when the number is too large: "10" with a `max` of 9 leaves 10
  // behind and returns false. Callers may use it only after true.
  return value <= max;
}

// 1 gives "1 byte", 0 gives "0 bytes" and 142805 gives "142,805 bytes".
std::string Counted(std::uint64_t count, const char* one, const char* many) {
  return Grouped(count) + " " + (count == 1 ? one : many);
}

// What the options of a command set, and its operands.
struct Request {
  CreateOptions options;
  Selection selection;
  // The value alone cannot show that --align was used, since 8 is also the default. ParseCreate
  // needs to know, to refuse the option for the other formats.
  bool align_given = false;
  // Tells a typed "plain" from the default kPlain. Only when this is false may ParseCreate take
  // the format from OUTPUT's name.
  bool format_given = false;
  bool force = false;
  // Empty means the launcher beside zr-pack, so "--launcher=" has the same effect as leaving the
  // option out.
  std::string launcher;
  // In the order given. Options may stand before, between or after them.
  std::vector<std::string> operands;
};

template <typename T>
struct Choice {
  const char* text;
  T value;
};
constexpr Choice<Format> kFormats[] = {{"plain", Format::kPlain}, {"enhanced", Format::kEnhanced}, {"zip", Format::kZip}};
// Method::kDefault has no word here: it is what remains when --method is not given.
constexpr Choice<Method> kMethods[] = {
    {"stored", Method::kStored}, {"zlib", Method::kZlib}, {"lzma", Method::kLzma}, {"auto", Method::kAuto}};

// `N` is deduced from the table itself, so a row added to a table is searched without a count to
// update. `value` keeps its old content when no row matches, which leaves the default in place.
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

// Applies an option's value ("" for a flag); a usage message on false.
using ApplyOption = bool (*)(const std::string& value, Request& request, std::string& message);

struct OptionSpec {
  const char* name;
  bool takes_value;  // as "--name value" or "--name=value"; else a flag
  ApplyOption apply;
};

// One table serves all commands that use ParseArgs. A row makes an option known, but a command
// accepts it only if its own `allowed` list names it too, so a new option needs both. The lambdas
// capture nothing, which is what lets them convert to the plain function pointer ApplyOption;
// state has to travel through `request`.
const OptionSpec kOptions[] = {
    {"--format", true,
     [](const std::string& value, Request& request, std::string& message) {
       if (Pick(kFormats, value, request.options.format)) {
         request.format_given = true;
         return true;
       }
       message = "unknown format '" + value + "'";
       return false;
     }},
    {"--method", true,
     [](const std::string& value, Request& request, std::string& message) {
       if (Pick(kMethods, value, request.options.method)) return true;
       message = "unknown method '" + value + "'";
       return false;
     }},
    {"--align", true,
     [](const std::string& value, Request& request, std::string& message) {
       unsigned long number = 0;
       // The limit is the largest 32-bit value, so the cast to std::uint32_t below loses nothing.
       if (!ParseNumber(value, 0xFFFFFFFFul, number)) {
         message = "invalid alignment '" + value + "'";
         return false;
       }
       request.options.alignment = static_cast<std::uint32_t>(number);
       request.align_given = true;
       return true;
     }},
    {"--level", true,
     [](const std::string& value, Request& request, std::string& message) {
       unsigned long number = 0;
       // The default of -1 cannot be typed, as ParseNumber refuses the sign. Leaving the option
       // out is the way to get each encoder's own level.
       if (!ParseNumber(value, 9, number)) {
         message = "invalid level '" + value + "' (0 to 9)";
         return false;
       }
       request.options.level = static_cast<int>(number);
       return true;
     }},
    {"--exclude", true,
     [](const std::string& value, Request& request, std::string& message) {
       // A trailing '/' marks a folder pattern, so "/" alone would be a folder pattern with
       // nothing in it. It is refused like the empty one.
       if (value.empty() || value == "/") {
         message = "empty --exclude pattern";
         return false;
       }
       // Repeated --exclude options add up, whereas for the other options that take a value the
       // last one given wins.
       request.selection.excludes.push_back(value);
       return true;
     }},
    {"--include-vcs", false,
     [](const std::string&, Request& request, std::string&) {
       request.selection.include_vcs = true;
       return true;
     }},
    {"--force", false,
     [](const std::string&, Request& request, std::string&) {
       request.force = true;
       return true;
     }},
    {"--jobs", true,
     [](const std::string& value, Request& request, std::string& message) {
       unsigned long number = 0;
       // In CreateOptions a `threads` of 0 means every core, so a typed 0 is refused rather than
       // taken for that. Leaving the option out keeps the 0.
       if (!ParseNumber(value, 1024, number) || number == 0) {
         message = "invalid number of jobs '" + value + "' (1 to 1024)";
         return false;
       }
       request.options.threads = static_cast<unsigned>(number);
       return true;
     }},
    {"--launcher", true,
     [](const std::string& value, Request& request, std::string&) {
       request.launcher = value;
       return true;
     }},
};

// Fills `request` from `args`, taking only the options named in `allowed`;
// a usage message on false.
bool ParseArgs(const std::vector<std::string>& args, const std::vector<std::string>& allowed, Request& request,
               std::string& message) {
  // Options are applied as they are met, so after false `request` may hold those that came before
  // the bad one. The callers here give it up at that point.
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Only a leading "--" followed by something makes an option. An argument such as "-x" counts
    // as an operand and is caught, if at all, by the command's check of how many operands it got.
    if (arg.rfind("--", 0) != 0 || arg == "--") {
      request.operands.push_back(arg);
      continue;
    }
    // The first '=' splits, so later ones belong to the value: "--exclude=a=b" gives the name
    // "--exclude" and the value "a=b". Without any '=', `equals` is npos and substr returns the
    // whole argument as the name.
    const std::size_t equals = arg.find('=');
    const std::string name = arg.substr(0, equals);
    const OptionSpec* spec = nullptr;
    for (const OptionSpec& option : kOptions) {
      // An option that exists but is not for this command leaves `spec` null, so it is reported as
      // unknown, just like a misspelt one.
      if (name == option.name && std::find(allowed.begin(), allowed.end(), name) != allowed.end()) spec = &option;
    }
    if (!spec) {
      message = "unknown option '" + arg + "'";
      return false;
    }
    std::string value;
    if (!spec->takes_value) {
      // Even "--force=" with nothing after the sign is refused, since the '=' itself is what is
      // tested.
      if (equals != std::string::npos) {
        message = "option '" + name + "' takes no value";
        return false;
      }
    } else if (equals != std::string::npos) {
      value = arg.substr(equals + 1);
    } else if (i + 1 < args.size()) {
      // The next argument is taken whatever it looks like, and the increment keeps the loop from
      // reading it again. In "--exclude --force" the pattern is "--force" and nothing is forced.
      value = args[++i];
    } else {
      message = "option '" + name + "' needs a value";
      return false;
    }
    if (!spec->apply(value, request, message)) return false;
  }
  return true;
}

// The format an archive's name asks for when --format does not say: .zip,
// .gsa (plain Legacy), .nac (enhanced Legacy), in any letter case; plain
// Legacy for every other name.
Format FormatForName(const std::string& output) {
  const std::size_t dot = output.rfind('.');
  const std::size_t slash = output.find_last_of("/\\");
  // A dot before the last slash belongs to a folder's name: in "v1.2/game" the dot is at 2 and the
  // slash at 4, so the file has no suffix. Both kinds of slash count on every platform.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return Format::kPlain;
  std::string suffix = output.substr(dot + 1);
  // Only A to Z are changed, by arithmetic, so the result does not depend on the locale: "ZIP"
  // becomes "zip".
  for (char& c : suffix) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  if (suffix == "zip") return Format::kZip;
  if (suffix == "nac") return Format::kEnhanced;
  return Format::kPlain;
}

// Checks `create`'s options against each other and its operands.
bool ParseCreate(const std::vector<std::string>& args, Request& request, std::string& message) {
  if (!ParseArgs(args,
                 {"--format", "--method", "--align", "--level", "--exclude", "--include-vcs", "--force", "--jobs"},
                 request, message)) {
    return false;
  }
  // Has to come before the format is chosen, because FormatForName reads the first operand.
  if (request.operands.size() != 2) {
    message = "create needs OUTPUT and DIR";
    return false;
  }
  // The format must be settled before --align is judged. With "--align 16 game.nac dir" the name
  // alone gives the enhanced format, and the check below then passes.
  if (!request.format_given) request.options.format = FormatForName(request.operands[0]);
  if (request.align_given && request.options.format != Format::kEnhanced) {
    message = "--align needs --format enhanced";
    return false;
  }
  return true;
}

// Writes what comes before the archive: nothing, or a launcher's bytes.
using Prelude = std::function<bool(OutputFile& out, std::string& error)>;

// `size` is the whole output, including a launcher in front, while `before` adds up only the
// entries' uncompressed sizes. For a fused program of small files the first can therefore be much
// the larger.
void PrintSummary(const std::string& output, std::size_t entries, std::uint64_t size, std::uint64_t before) {
  WriteLine(stdout, "zr-pack: wrote " + output + ": " + Counted(entries, "entry", "entries") + ", " +
                        Counted(size, "byte", "bytes") + " (" + Grouped(before) + " before compression)");
}

// Packs `folder` into `output` as `request` says, after `prelude`, with the
// summary line.
int PackFolder(const std::string& output, const std::string& folder, const Request& request, const Prelude& prelude) {
  std::string error;
  // Asked before the folder is walked, so a refused OUTPUT costs no work and leaves no temporary
  // file.
  if (!CheckOutputTarget(output, request.force, error)) return Fail(error);
  std::vector<SourceFile> files;
  std::vector<std::string> problems;
  std::vector<std::string> left_out_vcs;
  const bool collected = CollectSourceFiles(folder, output, request.selection, files, problems, left_out_vcs);
  // Said before the result is looked at, so the user learns of these folders even when the
  // collection failed.
  for (const std::string& vcs : left_out_vcs) {
    Say("left out " + vcs + " (--include-vcs packs it)");
  }
  if (!collected) {
    return FailWith(problems, "nothing written: " + std::to_string(problems.size()) + " problem(s) in '" + folder + "'");
  }
  // Created only once the whole folder was accepted. From here on each failure just returns: the
  // destructor of `out` discards the pending file, and what was at `output` stays as it was.
  OutputFile out;
  if (!out.Create(output, error)) return Fail(error);
  // The prelude must be written first, because its bytes are the start of the file. Create passes
  // nullptr, which makes an empty std::function that tests false, so a plain archive skips this
  // step.
  if (prelude && !prelude(out, error)) return Fail(error);
  const CreateOptions& options = request.options;
  // Plain and enhanced share the Legacy writer, which is told them apart by `options`.
  const bool written = options.format == Format::kZip ? WriteZipArchive(out, files, ReadSourceFile, options, error)
                                                      : WriteLegacyArchive(out, files, ReadSourceFile, options, error);
  const std::uint64_t size = out.position();
  // The order matters: each step runs only if the one before succeeded, so `error` is that of the
  // first failure, and the file is made executable before Commit gives it its final name. Only an
  // output with a prelude is a program.
  if (!written || (prelude && !out.MakeExecutable(error)) || !out.Commit(error)) return Fail(error);
  std::uint64_t before = 0;
  // These sizes date from the walk of the folder, but they still hold: ReadSourceFile fails for a
  // file whose size has changed since.
  for (const SourceFile& file : files) before += file.size;
  PrintSummary(output, files.size(), size, before);
  return kOk;
}

int Create(const std::vector<std::string>& args) {
  Request request;
  std::string message;
  if (!ParseCreate(args, request, message)) return Usage(message, "create");
  return PackFolder(request.operands[0], request.operands[1], request, nullptr);
}

// The launcher beside this zr-pack.
std::string DefaultLauncher() {
#if defined(_WIN32)
  // The name follows the system zr-pack was built for, not the one the program is meant for.
  // Fusing for the other system takes --launcher.
  const char* const kName = "zr-launcher.exe";
#else
  const char* const kName = "zr-launcher";
#endif
  // Built from the path of the running executable, so the folder zr-pack is started from makes no
  // difference.
  return JoinPathParts(DirectoryPart(platform::ExecutablePath()), kName);
}

// Opens the launcher to fuse: a zr-launcher that holds no application yet.
std::shared_ptr<ByteSource> OpenLauncher(const std::string& path, LauncherIdentity& identity, std::string& error) {
  std::string cause;
  std::shared_ptr<ByteSource> source = OpenFileSource(path, cause);
  if (!source) {
    error = "cannot open the launcher '" + path + "': " + cause;
    return nullptr;
  }
  // Also fills `identity`, which the version check below and CheckProgramName in the caller rely
  // on. It is meaningful only when this function returns a source.
  if (!ReadLauncherIdentity(*source, identity)) {
    error = "'" + path + "' is not a zr-launcher executable";
    return nullptr;
  }
  ZipDirectory directory;
  std::shared_ptr<ByteSource> archive;
  // Here kNone is the bad case: it means an archive was found at the end. `directory` and
  // `archive` are needed only for the call and are dropped.
  if (ReadAppendedDirectory(source, directory, archive) == ZipError::kNone) {
    error = "the launcher '" + path + "' already ends in an archive; fuse a launcher without one";
    return nullptr;
  }
  // A different version is only a warning, and the launcher is still returned and used.
  if (identity.version != ZR_VERSION) {
    std::fprintf(stderr, "zr-pack: warning: the launcher '%s' is version %s, this zr-pack is version %s\n",
                 path.c_str(), identity.version.c_str(), ZR_VERSION);
  }
  return source;
}

// Windows runs a program only by a name that ends in .exe; on Linux that
// name would only mislead.
bool CheckProgramName(const std::string& output, const std::string& launcher, const LauncherIdentity& identity,
                      std::string& error) {
  const bool windows = identity.platform == kWindowsPlatform;
  // Passes when both are true or both are false. A Windows launcher with "game" gives true against
  // false, a Linux one with "game.exe" false against true, and each is refused with its own
  // message.
  if (windows == HasExeSuffix(output)) return true;
  error = windows ? "the launcher '" + launcher + "' is for Windows: OUTPUT must end in .exe"
                  : "the launcher '" + launcher + "' is for " + identity.platform + ": OUTPUT may not end in .exe";
  return false;
}

// Fuses the entries of the ZIP archive `zip`, copied as they are stored.
int FuseZip(const std::string& output, const std::string& zip, ByteSource& launcher, const std::string& launcher_path,
            const Request& request) {
  std::string error;
  if (!CheckOutputTarget(output, request.force, error)) return Fail(error);
  std::string cause;
  std::shared_ptr<ByteSource> source = OpenFileSource(zip, cause);
  if (!source) return Fail("cannot open '" + zip + "': " + cause);
  ZipDirectory directory;
  ZipError code = directory.Read(*source);
  // Or a program with an archive appended (signed or not): its entries then
  // move to the new launcher.
  std::shared_ptr<ByteSource> archive = std::move(source);
  // `source` has been moved from and is null by now, so only `archive` may be used. If the second
  // attempt fails too, `code` still holds the first error, and the message says why the file could
  // not be read as a plain ZIP archive.
  if (code != ZipError::kNone) {
    ZipDirectory appended;
    std::shared_ptr<ByteSource> part;
    if (ReadAppendedDirectory(archive, appended, part) == ZipError::kNone) {
      // Directory and bytes are exchanged together, because CopyZipArchive looks up the entries of
      // the one in the other. Changing only one would pair the entries with the wrong bytes.
      directory = std::move(appended);
      archive = std::move(part);
      code = ZipError::kNone;
    }
  }
  if (code != ZipError::kNone) return Fail(zip + ": not a ZIP archive zr-pack reads: " + ZipErrorText(code));
  OutputFile out;
  // The launcher goes first, since a program has to begin at the start of the file. CopyZipArchive
  // then writes offsets that count the launcher's bytes already in `out`, so swapping the two
  // copies would give neither a program nor the right offsets.
  if (!out.Create(output, error) || !CopyBytes(launcher, launcher_path, 0, launcher.size(), out, error) ||
      !CopyZipArchive(out, *archive, zip, directory, error)) {
    return Fail(error);
  }
  const std::uint64_t size = out.position();
  if (!out.MakeExecutable(error) || !out.Commit(error)) return Fail(error);
  std::uint64_t before = 0;
  for (const ZipEntry& entry : directory.entries()) before += entry.size;
  PrintSummary(output, directory.entries().size(), size, before);
  return kOk;
}

int Fuse(const std::vector<std::string>& args) {
  Request request;
  std::string message;
  // --format and --align are not accepted, as a fused application is always a ZIP archive.
  if (!ParseArgs(args, {"--launcher", "--method", "--level", "--exclude", "--include-vcs", "--force", "--jobs"},
                 request, message)) {
    return Usage(message, "fuse");
  }
  if (request.operands.size() != 2) return Usage("fuse needs OUTPUT and SOURCE", "fuse");
  const std::string& output = request.operands[0];
  const std::string& source = request.operands[1];
  const std::string launcher_path = request.launcher.empty() ? DefaultLauncher() : request.launcher;
  std::string error;
  LauncherIdentity identity;
  const std::shared_ptr<ByteSource> launcher = OpenLauncher(launcher_path, identity, error);
  // CheckProgramName needs the identity that OpenLauncher filled, so it runs only when a launcher
  // was opened. Whichever of the two fails has set `error`.
  if (!launcher || !CheckProgramName(output, launcher_path, identity, error)) return Fail(error);
  // FuseZip and PackFolder ask this again. Asking here as well means that a refused OUTPUT is
  // reported before the application is examined.
  if (!CheckOutputTarget(output, request.force, error)) return Fail(error);
  // Work in progress may be fused; what a player would meet is only said.
  WarnAboutApplication(source);
  // Everything but a folder goes this way, a missing SOURCE included; FuseZip then reports that it
  // cannot be opened.
  if (platform::QueryFileStatus(source).type != platform::ObjectType::kDirectory) {
    return FuseZip(output, source, *launcher, launcher_path, request);
  }
  // The default is plain Legacy, so without this line PackFolder would append a Legacy archive to
  // the launcher.
  request.options.format = Format::kZip;
  // The lambda refers to locals of this function, which is fine because PackFolder calls it before
  // returning. Passing a prelude at all is also what makes PackFolder mark the output as
  // executable.
  return PackFolder(output, source, request, [&](OutputFile& out, std::string& copy_error) {
    return CopyBytes(*launcher, launcher_path, 0, launcher->size(), out, copy_error);
  });
}

int Extract(const std::vector<std::string>& args) {
  Request request;
  std::string message;
  if (!ParseArgs(args, {"--force"}, request, message)) return Usage(message, "extract");
  if (request.operands.size() != 2) return Usage("extract needs ARCHIVE and DIR", "extract");
  const std::string& archive = request.operands[0];
  const std::string& folder = request.operands[1];
  ExtractResult result;
  std::vector<std::string> problems;
  const bool extracted = ExtractArchive(archive, folder, request.force, result, problems);
  // Entries left out are named whether or not the extraction succeeded, and they do not count as a
  // failure: the status can still be 0.
  for (const std::string& skipped : result.skipped) Say("left out " + skipped);
  if (!extracted) return FailWith(problems, "extract of '" + archive + "' failed");
  WriteLine(stdout, "zr-pack: extracted " + archive + " into " + folder + ": " +
                        Counted(result.entries, "entry", "entries") + ", " + Counted(result.bytes, "byte", "bytes"));
  return kOk;
}

int List(const std::vector<std::string>& args) {
  // No options are parsed here, so an argument such as "--force" would be taken for the archive's
  // name.
  if (args.size() != 1) return Usage("list needs one ARCHIVE", "list");
  std::vector<ListedEntry> entries;
  std::string error;
  if (!ListEntries(args[0], entries, error)) return Fail(args[0] + ": " + error);
  for (const ListedEntry& e : entries) {
    // ListedName escapes tabs and line ends, so a line always has its name in one field whatever
    // the archive holds. That is what lets scripts split the output on tabs.
    const std::string line = ListedName(e.name) + "\t" + e.method + "\t" + std::to_string(e.size) + "\t" +
                             std::to_string(e.compressed_size) + "\t" + std::to_string(e.offset) + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
  }
  return kOk;
}

int Verify(const std::vector<std::string>& args) {
  if (args.size() != 1) return Usage("verify needs one ARCHIVE", "verify");
  const std::string& path = args[0];
  std::shared_ptr<AssetContainer> container;
  std::string error;
  if (!OpenAnyArchive(path, container, error)) return Fail(path + ": " + error);
  std::vector<ListedEntry> entries;
  if (!ListEntries(path, entries, error)) return Fail(path + ": " + error);
  // An archive inside a program is an application: what the launcher would
  // refuse of it is said (a plain archive may be a mount, with no configuration).
  std::string kind_error;
  // OpenAnyArchive has already succeeded, so a file whose own signature is not recognised must
  // have its archive appended. The warnings do not change the exit status.
  if (RecogniseArchive(path, kind_error) == ArchiveKind::kUnrecognised) WarnAboutApplication(path);

  std::size_t failures = 0;
  std::size_t checked = 0;
  std::vector<std::string> seen;
  for (const ListedEntry& entry : entries) {
    if (entry.directory) continue;
    ++checked;
    std::string data;
    // ReadEntry may fail without a message, which is shown as "entry not found". A text left from
    // an earlier entry would be printed in its place.
    error.clear();
    // A failure is printed and the loop goes on, so one run shows all the bad entries.
    if (!container->ReadEntry(entry.name, data, &error)) {
      ++failures;
      WriteLine(stdout, container->DescribeEntry(entry.name) + ": " + (error.empty() ? "entry not found" : error));
    }
    seen.push_back(entry.name);
    const std::string why = WhyNeverFound(entry.name);
    if (!why.empty()) {
      WriteLine(stdout, container->DescribeEntry(entry.name) + ": warning: can never be found: " + why);
    }
  }
  // The launcher reads the first of two equal names; the second is unreachable.
  std::sort(seen.begin(), seen.end());
  for (std::size_t i = 1; i < seen.size(); ++i) {
    // Reports a name once however often it occurs. For "a", "a", "a" the pair at 1 is reported,
    // while at 2 the name two places back is equal as well and it is skipped. The test for 1 comes
    // first so that `i - 2` is never taken below zero.
    if (seen[i] == seen[i - 1] && (i == 1 || seen[i] != seen[i - 2])) {
      ++failures;
      WriteLine(stdout, container->DescribeEntry(seen[i]) + ": duplicate entry name; only the first can be read");
    }
  }
  // `failures` adds duplicated names to entries that did not decode, while `checked` counts files
  // without folders. Three readable files of which two share a name give "1 of 3 entries failed".
  if (failures > 0) return Fail(path + ": " + std::to_string(failures) + " of " + std::to_string(checked) +
                                " entries failed");
  WriteLine(stdout, path + ": " + std::to_string(checked) + " entries ok");
  return kOk;
}

// What `run` returns becomes the exit status of the process.
struct Command {
  const char* name;
  const char* help;  // shown for --help anywhere among its arguments
  int (*run)(const std::vector<std::string>& args);
};
const Command kCommands[] = {{"create", kCreateHelp, Create},   {"list", kListHelp, List},
                             {"verify", kVerifyHelp, Verify},   {"extract", kExtractHelp, Extract},
                             {"fuse", kFuseHelp, Fuse},         {"release", kReleaseHelp, Release}};

}  // namespace
}  // namespace zr::pack

int main(int argc, char** argv) {
  using namespace zr::pack;
  const std::vector<std::string> line = zr::platform::CommandLineArguments(argc, argv);
  // Skips the program's name and the command. The minimum keeps the start within the vector when
  // no command was given: with one element it starts at the end, and `args` is empty.
  const std::vector<std::string> args(line.begin() + std::min<std::size_t>(line.size(), 2), line.end());
  const std::string command = line.size() > 1 ? line[1] : "";
  for (const Command& known : kCommands) {
    if (command != known.name) continue;
    // Help is decided here, before the command runs, so commands need no --help option of their
    // own and nothing is written when it is asked for.
    if (!WantsHelp(args)) return known.run(args);
    std::fputs(known.help, stdout);
    return kOk;
  }
  if (command == "--version") {
    // The two texts are joined by the compiler, so ZR_VERSION has to be a string literal.
    std::puts("zr-pack " ZR_VERSION);
    return kOk;
  }
  if (command == "--help" || command == "-h" || command == "help") {
    std::fputs(kMainHelp, stdout);
    return kOk;
  }
  // An empty first argument ends up here too, as it looks the same as none. The null command makes
  // Usage point to zr-pack's general help.
  if (command.empty()) return Usage("no command given", nullptr);
  return Usage("unknown command '" + command + "'", nullptr);
}
