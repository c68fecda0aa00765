// zr-pack release. Everything is checked and built in memory first (the
// application as a ZIP archive, each platform's fused launcher, each
// archive); only then is anything written. Every time, mode and order in
// what is written is fixed, so the same inputs give the same bytes.
#include "tools/pack/release.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <system_error>

#include "archives/appended_archive.h"
#include "archives/byte_source.h"
#include "archives/container.h"
#include "archives/zip_directory.h"
#include "foundation/path.h"
#include "foundation/platform.h"
#include "foundation/portable_name.h"
#include "tools/pack/app_check.h"
#include "tools/pack/launcher_identity.h"
#include "tools/pack/pack.h"
#include "tools/pack/pe_resources.h"
#include "tools/pack/tar_gz.h"
#include "zr/version.h"

namespace zr::pack {

// The defaults and limits in this text are repeated by hand: "dist" and "0.0.0" are set in
// ReleaseRequest, both platforms in ParseReleaseArgs, the slug rule in DefaultSlug and runtimes/
// in DefaultRuntimes. Change both places together.
const char kReleaseHelp[] =
    "Usage: zr-pack release --name NAME [OPTIONS] SOURCE\n"
    "       zr-pack release --from-folders DIR [--out DIR] [--force]\n"
    "Writes the archives a player downloads: for Linux\n"
    "OUT/SLUG-VERSION-linux-x86_64.tar.gz, for Windows\n"
    "OUT/SLUG-VERSION-windows-x86_64.zip, each with one folder SLUG/ holding the\n"
    "game (the launcher fused to the application in SOURCE: a folder, a ZIP\n"
    "archive or a fused executable) and what it needs to run. The same inputs\n"
    "give the same bytes, on Linux and on Windows.\n"
    "\n"
    "Options:\n"
    "  --name NAME        the game's name as players see it (required)\n"
    "  --slug SLUG        file and folder names (default: NAME in lower case,\n"
    "                     spaces as '-', only a-z 0-9 . _ - kept)\n"
    "  --version V        N[.N[.N[.N]]][-suffix] (default 0.0.0)\n"
    "  --icon PNG         the game's icon, a PNG of at most 256x256\n"
    "  --company TEXT     the company named in the Windows version resource\n"
    "  --copyright TEXT   the copyright line there\n"
    "  --platform P       linux-x86_64 or windows-x86_64 (repeatable;\n"
    "                     default both)\n"
    "  --runtimes DIR     the player-side files (default: runtimes/ beside\n"
    "                     zr-pack)\n"
    "  --out DIR          where the archives go (default dist)\n"
    "  --force            replace archives or folders that exist\n"
    "  --folders          write the unpacked folders instead of archives, to\n"
    "                     sign what they hold\n"
    "  --from-folders DIR pack the folders --folders wrote into DIR (signed or\n"
    "                     not) into the archives\n"
    "  --help             show this text\n";

namespace {

constexpr int kOk = 0;
// Both limits count bytes, not characters, so a name with non-ASCII letters in UTF-8 reaches them
// sooner. The messages in CheckRequest spell out 100 and 64 themselves.
constexpr std::size_t kMaxNameBytes = 100;
constexpr std::size_t kMaxSlugBytes = 64;
constexpr std::uint32_t kFileMode = 0644, kProgramMode = 0755;

// Filled by ParseReleaseArgs. An empty string means "not given", so `--slug=` is the same as no
// --slug. CheckRequest later fills in an empty slug and runtimes; the --from-folders path skips
// that step and uses neither.
struct ReleaseRequest {
  std::string source;
  std::string name, slug, version = "0.0.0", icon, company, copyright;
  std::vector<std::string> platforms;
  std::string runtimes, out = "dist", from_folders;
  bool force = false, folders = false;
};

// "--name value" or "--name=value"; a usage message on false.
bool ParseReleaseArgs(const std::vector<std::string>& args, ReleaseRequest& r, std::string& message) {
  // The maps point into `r`, so storing through them sets the request directly. A string option
  // given twice keeps its last value.
  const std::map<std::string, std::string*> values = {
      {"--name", &r.name},         {"--slug", &r.slug},           {"--version", &r.version},
      {"--icon", &r.icon},         {"--company", &r.company},     {"--copyright", &r.copyright},
      {"--runtimes", &r.runtimes}, {"--out", &r.out},             {"--from-folders", &r.from_folders}};
  const std::map<std::string, bool*> flags = {{"--force", &r.force}, {"--folders", &r.folders}};
  std::vector<std::string> operands;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Only two dashes make an option: "-x" is taken as an operand, while a bare "--" ends up as an
    // unknown option.
    if (arg.rfind("--", 0) != 0) {
      operands.push_back(arg);
      continue;
    }
    // The first '=' splits name from value, so "--name=a=b" gives "a=b". Without one, `equals` is
    // npos and substr takes the whole argument as the name.
    const std::size_t equals = arg.find('=');
    const std::string name = arg.substr(0, equals);
    // A flag takes no value: "--force=1" does not match here, is not in `values` either, and is
    // refused below as unknown.
    if (const auto flag = flags.find(name); flag != flags.end() && equals == std::string::npos) {
      *flag->second = true;
      continue;
    }
    // --platform collects a list and so has no entry in `values`. For it `value` is end() and must
    // not be dereferenced, which the test on `name` further down ensures.
    const auto value = values.find(name);
    if (value == values.end() && name != "--platform") {
      message = "unknown option '" + arg + "'";
      return false;
    }
    std::string text;
    if (equals != std::string::npos) {
      text = arg.substr(equals + 1);
    } else if (i + 1 < args.size()) {
      // The next argument is the value whatever it looks like: "--name --force" names the game
      // "--force" and sets no flag.
      text = args[++i];
    } else {
      message = "option '" + name + "' needs a value";
      return false;
    }
    if (name == "--platform") {
      if (text != kLinuxPlatform && text != kWindowsPlatform) {
        message = "unknown platform '" + text + "' (linux-x86_64 or windows-x86_64)";
        return false;
      }
      // A platform given twice is kept once; otherwise the same archive would be built and written
      // twice.
      if (std::find(r.platforms.begin(), r.platforms.end(), text) == r.platforms.end()) r.platforms.push_back(text);
    } else {
      *value->second = text;
    }
  }
  if (r.platforms.empty()) r.platforms = {kLinuxPlatform, kWindowsPlatform};
  // The order of the --platform options has no effect on the work or its messages: Linux comes
  // before Windows.
  std::sort(r.platforms.begin(), r.platforms.end());
  // Returns before the checks for SOURCE and --name, since ReleaseFromFolders takes every name
  // from the folders it finds.
  if (!r.from_folders.empty()) {
    if (!operands.empty() || r.folders) {
      message = "--from-folders takes no SOURCE and no --folders";
      return false;
    }
    return true;
  }
  if (operands.size() != 1) {
    message = "release needs one SOURCE";
    return false;
  }
  r.source = operands[0];
  if (r.name.empty()) {
    message = "release needs --name, the game's name as players see it";
    return false;
  }
  return true;
}

// NAME in lower case, spaces as '-', only [a-z0-9._-] kept.
std::string DefaultSlug(const std::string& name) {
  std::string slug;
  for (char c : name) {
    // Only ASCII letters are lowered, by hand, so the locale plays no part. Bytes outside the kept
    // set vanish: "My Game 2!" becomes "my-game-2", and a name with no kept character gives an
    // empty slug, which CheckRequest refuses.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c == ' ') c = '-';
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-') slug += c;
  }
  return slug;
}

// True for an empty string too, as all_of is on an empty range; CheckRequest calls it only for a
// slug that is not empty.
bool IsSlug(const std::string& slug) {
  return std::all_of(slug.begin(), slug.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
  });
}

// N(.N){0,3} with an optional -suffix of [A-Za-z0-9.]; each N at most 65535.
bool ParseVersion(const std::string& text, std::uint16_t numbers[4]) {
  // The first dash ends the numbers: "1.2-rc.1" splits into "1.2" and "rc.1". A second dash would
  // fall into the suffix, where it is not allowed, so "1.2-rc-1" is refused.
  const std::size_t dash = text.find('-');
  const std::string core = text.substr(0, dash);
  if (dash != std::string::npos) {
    const std::string suffix = text.substr(dash + 1);
    if (suffix.empty() || !std::all_of(suffix.begin(), suffix.end(), [](char c) {
          return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.';
        })) {
      return false;
    }
  }
  // Only the parts present are stored: "1.2" sets numbers[0] to 1 and numbers[1] to 2 and leaves
  // the other two as the caller had them. On false, some parts may already have been stored.
  std::size_t part = 0, start = 0;
  while (true) {
    const std::size_t dot = core.find('.', start);
    const std::string digits = core.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    // The order of these tests matters. part == 4 stops a fifth number before it is stored past
    // the array, an empty part covers "1..2" and "1.", and the length and digit tests run before
    // std::stoul, which would throw on text without digits or on a number too large for it.
    if (part == 4 || digits.empty() || digits.size() > 5 ||
        digits.find_first_not_of("0123456789") != std::string::npos || std::stoul(digits) > 65535) {
      return false;
    }
    numbers[part++] = static_cast<std::uint16_t>(std::stoul(digits));
    if (dot == std::string::npos) return true;
    start = dot + 1;
  }
}

// Takes the file into memory in one read. `data` is resized before that read, so after a failed
// read it holds no usable content.
bool ReadWhole(const std::string& path, std::string& data, std::string& error) {
  std::string cause;
  std::unique_ptr<ByteSource> source = OpenFileSource(path, cause);
  if (!source) {
    error = "cannot open '" + path + "': " + cause;
    return false;
  }
  data.resize(static_cast<std::size_t>(source->size()));
  if (const SourceRead read = source->Read(0, data.data(), data.size()); !read) {
    error = "cannot read '" + path + "': " + read.Text();
    return false;
  }
  return true;
}

// One file of an archive being made, by its name in the archive.
using Files = std::map<std::string, std::string>;

// The player-side files of one platform.
struct Runtime {
  std::string platform;
  std::string launcher;  // its bytes
  // As a std::map it is walked in byte order of the names, whatever order the folder listing had;
  // the fixed order of the archives rests on this. Names use '/' on both systems.
  Files files;           // the rest, by their names beside the game (LICENSES/x.txt, ...)
};

// Reads all of <root>/<platform>/ into `runtime`. On false `runtime` may be partly filled, and the
// caller gives up the release.
bool LoadRuntime(const std::string& root, const std::string& platform, Runtime& runtime, std::string& error) {
  const bool windows = platform == kWindowsPlatform;
  const std::string dir = JoinPathParts(root, platform);
  const std::string launcher = JoinPathParts(dir, windows ? "zr-launcher.exe" : "zr-launcher");
  runtime.platform = platform;
  if (platform::QueryFileStatus(launcher).type != platform::ObjectType::kFile) {
    error = "no " + platform + " runtime in '" + root + "': '" + launcher + "' is missing (give --runtimes, or " +
            "--platform for the other platform only)";
    return false;
  }
  if (!ReadWhole(launcher, runtime.launcher, error)) return false;
  LauncherIdentity identity;
  const std::unique_ptr<ByteSource> bytes = MakeMemorySource(runtime.launcher.data(), runtime.launcher.size());
  // The platform comes from the identity inside the launcher, not from its folder, so a Linux
  // launcher put under windows-x86_64/ is refused here. A version that differs only draws the
  // warning below.
  if (!ReadLauncherIdentity(*bytes, identity) || identity.platform != platform) {
    error = "'" + launcher + "' is not a zr-launcher executable for " + platform;
    return false;
  }
  if (identity.version != ZR_VERSION) {
    Say("warning: the launcher '" + launcher + "' is version " + identity.version + ", this zr-pack is version " +
        ZR_VERSION);
  }
  const std::vector<std::string> required = windows ? std::vector<std::string>{"corvane.dll", "lua54.dll"}
                                                    : std::vector<std::string>{"libcorvane.so"};
  // `names` holds the required files and then the optional one. A missing file is an error only if
  // it is also found in `required`; a missing zr/window.so is passed over, and PlayerReadme then
  // leaves out the line about libglfw3.
  std::vector<std::string> names = required;
  if (!windows) names.push_back("zr/window.so");  // only where GLFW was there to build it
  for (const std::string& name : names) {
    const std::string path = JoinPathParts(dir, name);
    if (platform::QueryFileStatus(path).type != platform::ObjectType::kFile) {
      if (std::find(required.begin(), required.end(), name) == required.end()) continue;
      error = "the " + platform + " runtime in '" + root + "' lacks '" + name + "'";
      return false;
    }
    if (!ReadWhole(path, runtime.files[name], error)) return false;
  }
  std::vector<platform::DirectoryEntry> licences;
  int error_number = 0;
  const std::string licence_dir = JoinPathParts(dir, "LICENSES");
  // The folder must exist, but its contents are not checked, so an empty one passes. Only plain
  // files directly inside are taken; subfolders are skipped.
  if (!platform::ListDirectory(licence_dir, licences, error_number)) {
    error = "the " + platform + " runtime in '" + root + "' lacks LICENSES/: " + platform::ErrorText(error_number);
    return false;
  }
  for (const platform::DirectoryEntry& licence : licences) {
    if (licence.type != platform::ObjectType::kFile) continue;
    if (!ReadWhole(JoinPathParts(licence_dir, licence.name), runtime.files["LICENSES/" + licence.name], error)) {
      return false;
    }
  }
  return true;
}

// Gives paths one spelling, so that BuildApplication can compare them as text: "game", "game/" and
// "./game" must all count as the same folder.
std::string Absolute(const std::string& path) {
  return IsAbsolutePath(path) ? NormalizePath(path) : JoinPathParts(platform::WorkingDirectory(), path);
}

// The application as a ZIP archive whose offsets count from its start. A
// folder's files are packed as fuse packs them, but for `out` when it lies
// inside: earlier releases are not part of the game.
bool BuildApplication(const std::string& source, const std::string& out_dir, std::string& zip, std::string& error) {
  OutputFile out;
  out.CreateInMemory();
  if (platform::QueryFileStatus(source).type == platform::ObjectType::kDirectory) {
    std::vector<SourceFile> files;
    std::vector<std::string> problems, left_out_vcs;
    Selection selection;
    const std::string folder = Absolute(source), releases = Absolute(out_dir);
    // Every earlier release in the folder would become part of the game.
    if (releases == folder) {
      error = "--out '" + out_dir + "' is the folder being released: its archives would be packed into the game; " +
              "give another --out";
      return false;
    }
    // With source /w/game and --out /w/game/dist this excludes "dist/". An --out elsewhere
    // excludes nothing. The equal case was refused above, so the relative path here names a real
    // subfolder.
    if (IsWithinPath(releases, folder)) {
      selection.excludes.push_back(RelativeToPath(releases, folder) + "/");
      Say("left out " + RelativeToPath(releases, folder) + "/ (the releases are written there)");
    }
    const bool collected = CollectSourceFiles(source, std::string(), selection, files, problems, left_out_vcs);
    for (const std::string& vcs : left_out_vcs) {
      Say("left out " + vcs + " (zr-pack fuse --include-vcs packs it)");
    }
    if (!collected) {
      // Prints all problems but the last, which goes back in `error` for the caller to report, so
      // each appears once. The test i + 1 < size() also holds up when the list is empty, where
      // size() - 1 would wrap around.
      for (std::size_t i = 0; i + 1 < problems.size(); ++i) Say(problems[i]);
      error = problems.empty() ? "cannot pack '" + source + "'" : problems.back();
      return false;
    }
    CreateOptions options;
    options.format = Format::kZip;
    if (!WriteZipArchive(out, files, ReadSourceFile, options, error)) return false;
  } else {
    std::string cause;
    std::shared_ptr<ByteSource> file = OpenFileSource(source, cause);
    if (!file) {
      error = "cannot open '" + source + "': " + cause;
      return false;
    }
    ZipDirectory directory;
    // Tries the file as a plain ZIP archive first, then as a fused executable with the archive
    // behind a launcher. `directory` and `archive` must change together, because CopyZipArchive
    // reads the entries that `directory` lists from `archive`. If both tries fail, the message
    // gives the error of the first.
    ZipError code = directory.Read(*file);
    std::shared_ptr<ByteSource> archive = file;
    if (code != ZipError::kNone) {
      ZipDirectory appended;
      if (ReadAppendedDirectory(file, appended, archive) == ZipError::kNone) {
        directory = std::move(appended);
        code = ZipError::kNone;
      }
    }
    if (code != ZipError::kNone) {
      error = source + ": not a ZIP archive zr-pack reads: " + ZipErrorText(code);
      return false;
    }
    // Even a plain ZIP archive is copied, not passed through, so Fuse gets the same kind of input
    // whichever form SOURCE had.
    if (!CopyZipArchive(out, *archive, source, directory, error)) return false;
  }
  zip = out.memory();
  return true;
}

// `launcher` followed by the application, its offsets moved to count from
// the start of the result.
bool Fuse(const std::string& launcher, const std::string& application, std::string& fused, std::string& error) {
  const std::unique_ptr<ByteSource> source = MakeMemorySource(application.data(), application.size());
  ZipDirectory directory;
  if (directory.Read(*source) != ZipError::kNone) {
    error = "the application's archive cannot be read back";
    return false;
  }
  OutputFile out;
  out.CreateInMemory();
  // The launcher has to be written first, because the copy places its entries after what `out`
  // already holds. With a launcher of 1000 bytes, an entry at offset 0 in `application` is
  // recorded at 1000.
  if (!out.Write(launcher, error) || !CopyZipArchive(out, *source, "application", directory, error)) return false;
  fused = out.memory();
  return true;
}

// The newest glibc symbol version the ELF files in `files` ask for
// ("2.34"), found as the GLIBC_2.N strings their dynamic sections hold.
std::string GlibcFloor(const Files& files) {
  // The lowest answer given, 2.2.5, is the oldest symbol version of glibc on x86-64. Versions are
  // compared as lists of numbers, so {2, 34} beats both {2, 4} and {2, 2, 5}; as text, "2.4" would
  // beat "2.34".
  std::vector<int> best = {2, 2, 5};
  for (const auto& [name, bytes] : files) {
    // Skips files that are not ELF, such as licence texts. The literal is split because "\x7fELF"
    // would read the E as another hex digit of the escape.
    if (bytes.compare(0, 4, "\x7f" "ELF") != 0) continue;
    for (std::size_t at = bytes.find("GLIBC_2."); at != std::string::npos; at = bytes.find("GLIBC_2.", at + 1)) {
      std::vector<int> version = {2};
      // 8 is the length of "GLIBC_2.", so `i` starts at the first digit after it. "GLIBC_2.2.5" is
      // read as {2, 2, 5}: a dot continues the loop, and anything else ends it.
      std::size_t i = at + 8;
      while (true) {
        int n = 0;
        const std::size_t start = i;
        while (i < bytes.size() && bytes[i] >= '0' && bytes[i] <= '9') n = n * 10 + (bytes[i++] - '0');
        if (i == start) break;
        version.push_back(n);
        if (i >= bytes.size() || bytes[i] != '.') break;
        ++i;
      }
      // Counts a match only if at least one number followed and the string ends there, at a zero
      // byte or the end of the file. "GLIBC_2.x" and "GLIBC_2.34x" are passed over.
      if (version.size() > 1 && (i >= bytes.size() || bytes[i] == '\0')) best = std::max(best, version);
    }
  }
  std::string text;
  for (int n : best) text += (text.empty() ? "" : ".") + std::to_string(n);
  return text;
}

// `files` must already hold the fused game, or GlibcFloor would miss what the launcher asks for;
// PlatformFiles therefore calls this last.
std::string PlayerReadme(const ReleaseRequest& r, const Runtime& runtime, const Files& files) {
  std::string text = r.name + " " + r.version + " for Linux (x86-64)\n\n";
  text += "To play, start " + r.slug + " in this folder (double-click it, or run ./" + r.slug + ").\n\n";
  text += "What the game needs:\n";
  text += "- glibc " + GlibcFloor(files) + " or later ('ldd --version' shows yours).\n";
  if (runtime.files.count("zr/window.so") != 0) {
    text += "- libglfw3, for its window: 'sudo apt install libglfw3' on Debian and Ubuntu, 'sudo dnf install glfw'\n"
            "  on Fedora.\n";
  }
  if (!r.icon.empty()) {
    text += "\nTo add the game to your desktop's menu, run this in this folder:\n";
    // The player's shell expands $PWD, and '|' separates the parts of the sed command because the
    // path is full of slashes. The slug needs no quoting, as IsSlug and DefaultSlug allow only
    // a-z, 0-9, '.', '_' and '-'.
    text += "  sed \"s|@DIR@|$PWD|g\" " + r.slug + ".desktop > ~/.local/share/applications/" + r.slug + ".desktop\n";
  }
  text += "\nLICENSES/ holds the licences of the software the game runs on.\n";
  return text;
}

// The entry needs absolute paths, which are known only once the player has unpacked the archive.
// @DIR@ stands in for them until the sed command in PlayerReadme replaces it. The name goes in
// unescaped; CheckRequest has refused control characters, so it cannot begin a new line.
std::string DesktopEntry(const ReleaseRequest& r) {
  return "[Desktop Entry]\nType=Application\nName=" + r.name + "\nExec=\"@DIR@/" + r.slug + "\"\nPath=@DIR@\nIcon=@DIR@/" +
         r.slug + ".png\nTerminal=false\nCategories=Game;\n";
}

// What one platform's archive holds, by name under the top folder.
bool PlatformFiles(const ReleaseRequest& r, const Runtime& runtime, const std::string& application,
                   const std::string& png, Files& files, std::string& error) {
  // Starts from the runtime's files without the launcher, which is added below only in fused form,
  // under the game's name.
  files = runtime.files;
  std::string fused;
  if (runtime.platform == kLinuxPlatform) {
    for (const auto& [name, data] : runtime.files) {
      // The Linux game is a file named like the slug, so slug "libcorvane.so" would overwrite the
      // engine and slug "zr" would be both a file and the folder of zr/window.so. The Windows game
      // is called NAME.exe, so it needs no such test.
      if (name == r.slug || name.starts_with(r.slug + "/")) {
        error = "the slug '" + r.slug + "' names a file the game needs beside it; give another --slug";
        return false;
      }
    }
    if (!Fuse(runtime.launcher, application, fused, error)) return false;
    files[r.slug] = fused;
    if (!png.empty()) {
      files[r.slug + ".png"] = png;
      files[r.slug + ".desktop"] = DesktopEntry(r);
    }
    files["README.txt"] = PlayerReadme(r, runtime, files);
    return true;
  }
  VersionStrings version;
  version.product_name = version.file_description = r.name;
  version.file_version = version.product_version = r.version;
  version.original_filename = r.name + ".exe";
  version.company_name = r.company;
  version.legal_copyright = r.copyright;
  // The result can be ignored: CheckRequest has already accepted this same text.
  ParseVersion(r.version, version.numbers);
  // A copy, since SetPeResources changes the image in place and `runtime` is const.
  std::string image = runtime.launcher;
  // The resources go in before Fuse. They can change the size of the launcher, and the offsets
  // Fuse records count from its first byte. `png` is empty when no --icon was given.
  if (!SetPeResources(image, JoinPathParts(JoinPathParts(r.runtimes, runtime.platform), "zr-launcher.exe"), png,
                      version, error) ||
      !Fuse(image, application, fused, error)) {
    return false;
  }
  // Has to come last: a PE checksum covers the whole file, the appended application included, so
  // any later change would make it stale.
  UpdatePeChecksum(fused);
  files[r.name + ".exe"] = fused;
  return true;
}

// Folders 0755; the Linux game and shared objects 0755; the rest 0644.
std::uint32_t ModeFor(const std::string& name, const std::string& top) {
  // `name` includes the top folder. With top "g", "g/g", "g/zr/" and "g/libcorvane.so" get 0755
  // and "g/README.txt" gets 0644. Modes follow from names alone, not from the disk, so a release
  // packed on Windows has the same ones.
  if (name.ends_with('/') || name == top + "/" + top || name.ends_with(".so")) return kProgramMode;
  return kFileMode;
}

// `files` under the folder `top`, with their folders, sorted by name.
std::vector<TarEntry> TarEntries(const std::string& top, const Files& files) {
  std::map<std::string, const std::string*> named;
  // Folder entries carry no data but still need a string to point to, and it has to outlive the
  // map.
  static const std::string kNone;
  named[top + "/"] = &kNone;
  for (const auto& [name, data] : files) {
    const std::string full = top + "/" + name;
    named[full] = &data;
    // Adds every folder on the way to the file. For "g/zr/window.so" the search starts at index 2,
    // past "g/", finds the slash at 4 and adds "g/zr/". Repeats fall together in the map, and
    // since a folder's name is a prefix of its contents' names, it sorts before them.
    for (std::size_t slash = full.find('/', top.size() + 1); slash != std::string::npos; slash = full.find('/', slash + 1)) {
      named[full.substr(0, slash + 1)] = &kNone;
    }
  }
  std::vector<TarEntry> entries;
  for (const auto& [name, data] : named) entries.push_back({name, *data, ModeFor(name, top)});
  return entries;
}

// The counterpart of TarEntries and WriteTarGz for Windows. It lists files only, with no entries
// for folders, and sets no modes.
bool ZipBytes(const std::string& top, const Files& files, std::string& out, std::string& error) {
  std::vector<SourceFile> sources;
  std::map<std::string, const std::string*> by_name;
  for (const auto& [name, data] : files) {
    sources.push_back({top + "/" + name, std::string(), data.size()});
    by_name[top + "/" + name] = &data;
  }
  std::sort(sources.begin(), sources.end(), [](const SourceFile& a, const SourceFile& b) { return a.name < b.name; });
  // The sources have an empty path because nothing is read from disk: this reader finds the bytes
  // by the name in the archive. `by_name` points into `files`, which must stay unchanged until
  // WriteZipArchive returns.
  const SourceReader read = [&by_name](const SourceFile& file, std::string& data, std::string&) {
    data = *by_name.at(file.name);
    return true;
  };
  OutputFile zip;
  zip.CreateInMemory();
  CreateOptions options;
  options.format = Format::kZip;
  options.threads = 1;
  if (!WriteZipArchive(zip, sources, read, options, error)) return false;
  out = zip.memory();
  return true;
}

// One archive (or folder) to write.
struct Output {
  std::string path;
  // Also the name of the game's file on Linux, which is how ModeFor recognises it. The names in
  // `files` do not include it; it is put in front on writing.
  std::string top;  // the folder inside
  std::string platform;
  Files files;
};

// Callers run this for every output before the first one is written, so one existing target stops
// the whole release.
bool CheckTarget(const std::string& path, bool force, std::string& error) {
  const platform::FileStatus status = platform::QueryFileStatus(path);
  if (status.type == platform::ObjectType::kMissing || force) return true;
  error = "'" + path + "' exists; --force replaces it";
  return false;
}

bool WriteFileWhole(const std::string& path, const std::string& data, bool program, std::string& error) {
  OutputFile out;
  // Stops at the first step that fails, so Commit is reached only once all bytes are written and
  // the executable bit, if wanted, is set.
  return out.Create(path, error) && out.Write(data, error) && (!program || out.MakeExecutable(error)) &&
         out.Commit(error);
}

bool WriteArchive(const Output& output, std::string& error) {
  std::string bytes;
  if (output.platform == kLinuxPlatform) {
    // The archive is complete in memory before the target is created, so a failure to build it
    // leaves an existing file as it was.
    if (!WriteTarGz(TarEntries(output.top, output.files), bytes, error)) return false;
  } else if (!ZipBytes(output.top, output.files, bytes, error)) {
    return false;
  }
  if (!WriteFileWhole(output.path, bytes, false, error)) return false;
  WriteLine(stdout, "zr-pack: wrote " + output.path + ": " + std::to_string(output.files.size()) + " files, " +
                        Grouped(bytes.size()) + " bytes");
  return true;
}

bool WriteFolder(const Output& output, std::string& error) {
  namespace fs = std::filesystem;
  std::error_code ec;
  // Removes the old folder whole, so files of an earlier release that this one lacks do not stay
  // behind. Without --force, CheckTarget has already refused an existing path.
  fs::remove_all(FsPath(output.path), ec);
  for (const auto& [name, data] : output.files) {
    const std::string path = JoinPathParts(JoinPathParts(output.path, output.top), name);
    // Runs for each file, as `files` has no entries for folders; a folder that already exists is
    // no error. A licence lands in, say, dist/g-1.0-linux-x86_64/g/LICENSES/lua.txt.
    fs::create_directories(FsPath(DirectoryPart(path)), ec);
    if (ec) {
      error = "cannot create '" + DirectoryPart(path) + "': " + ec.message();
      return false;
    }
    // ModeFor expects the name with the top folder in front; with the bare name it would not
    // recognise the game.
    const std::string full = output.top + "/" + name;
    if (!WriteFileWhole(path, data, ModeFor(full, output.top) == kProgramMode, error)) return false;
  }
  WriteLine(stdout, "zr-pack: wrote " + output.path + ": " + std::to_string(output.files.size()) + " files");
  return true;
}

bool MakeFolder(const std::string& path, std::string& error) {
  std::error_code ec;
  std::filesystem::create_directories(FsPath(path), ec);
  // Tests `ec` and not the return value, because create_directories also returns false when the
  // folder already exists.
  if (!ec) return true;
  error = "cannot create '" + path + "': " + ec.message();
  return false;
}

// The runtimes beside this zr-pack.
std::string DefaultRuntimes() { return JoinPathParts(DirectoryPart(platform::ExecutablePath()), "runtimes"); }

std::string ArchiveSuffix(const std::string& platform) { return platform == kLinuxPlatform ? ".tar.gz" : ".zip"; }

// The second half of a --folders release: turns each folder back into the Output that Release
// would have built, then writes it with WriteArchive. All folders are read and checked before
// anything is written.
int ReleaseFromFolders(const ReleaseRequest& r) {
  std::vector<platform::DirectoryEntry> entries;
  int error_number = 0;
  if (!platform::ListDirectory(r.from_folders, entries, error_number)) {
    return Fail("cannot read '" + r.from_folders + "': " + platform::ErrorText(error_number));
  }
  // The listing's order may differ between systems; sorting makes the output lines, and which
  // error is met first, the same everywhere.
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  std::vector<Output> outputs;
  std::string error;
  for (const platform::DirectoryEntry& entry : entries) {
    if (entry.type != platform::ObjectType::kDirectory) continue;
    std::string platform;
    for (const std::string& p : r.platforms) {
      // The platform is read from the end of the folder's name, as in "g-1.0-linux-x86_64". Other
      // folders, and those of a platform not asked for, are skipped without a message.
      if (entry.name.ends_with("-" + p)) platform = p;
    }
    if (platform.empty()) continue;
    // <slug>-<version>-<platform>/<slug>/...
    const std::string folder = JoinPathParts(r.from_folders, entry.name);
    std::vector<platform::DirectoryEntry> tops;
    // Exactly one folder may be inside, since its name becomes the archive's top folder. A file
    // added beside it, such as a separate signature, is refused and not dropped unnoticed.
    if (!platform::ListDirectory(folder, tops, error_number) || tops.size() != 1 ||
        tops[0].type != platform::ObjectType::kDirectory) {
      return Fail("'" + folder + "' must hold one folder, as zr-pack release --folders writes it");
    }
    Output output{JoinPathParts(r.out, entry.name + ArchiveSuffix(platform)), tops[0].name, platform, {}};
    std::vector<SourceFile> files;
    std::vector<std::string> problems, left_out;
    Selection selection;
    // These folders hold a finished release, so they are packed with any version control data they
    // contain. `left_out` is therefore not reported.
    selection.include_vcs = true;
    // Collects from inside the top folder, so the names are relative to it, as PlatformFiles makes
    // them and TarEntries and ZipBytes expect.
    if (!CollectSourceFiles(JoinPathParts(folder, output.top), std::string(), selection, files, problems, left_out)) {
      return Fail(problems.empty() ? "cannot pack '" + folder + "'" : problems.front());
    }
    for (const SourceFile& file : files) {
      if (!ReadSourceFile(file, output.files[file.name], error)) return Fail(error);
    }
    if (!CheckTarget(output.path, r.force, error)) return Fail(error);
    outputs.push_back(std::move(output));
  }
  if (outputs.empty()) return Fail("no release folders in '" + r.from_folders + "'");
  if (!MakeFolder(r.out, error)) return Fail(error);
  for (const Output& output : outputs) {
    if (!WriteArchive(output, error)) return Fail(error);
  }
  return kOk;
}

// Checks the request's own values; a message on false.
bool CheckRequest(ReleaseRequest& r, std::string& error) {
  // The name is checked first because the default slug is made from it, and because it becomes a
  // file name itself, NAME.exe, on Windows.
  if (!IsPortableName(r.name, kMaxNameBytes)) {
    error = "--name '" + r.name + "' must be a single folder name: at most 100 bytes, none of / \\ : * ? \" < > | " +
            "or control characters, not starting with '.', not ending in '.' or ' ', not a device name";
    return false;
  }
  if (r.slug.empty()) {
    // A name such as "!!!" leaves nothing here. "." and ".." pass the character rule but mean a
    // folder itself and its parent, so they are refused for a default and a given slug alike.
    r.slug = DefaultSlug(r.name);
    if (r.slug.empty() || r.slug == "." || r.slug == "..") {
      error = "--name '" + r.name + "' leaves no file name of a-z, 0-9, '.', '_' and '-'; give --slug";
      return false;
    }
  } else if (!IsSlug(r.slug) || r.slug == "." || r.slug == "..") {
    error = "--slug '" + r.slug + "' may hold only a-z, 0-9, '.', '_' and '-'; give --slug";
    return false;
  }
  if (r.slug.size() > kMaxSlugBytes) {
    error = "the slug '" + r.slug + "' is longer than 64 bytes; give a shorter --slug";
    return false;
  }
  // Only the verdict counts here; PlatformFiles parses the text again for the numbers.
  std::uint16_t numbers[4];
  if (!ParseVersion(r.version, numbers)) {
    error = "--version '" + r.version + "' must be N, N.N, N.N.N or N.N.N.N (each N at most 65535), with an " +
            "optional -suffix of letters, digits and dots";
    return false;
  }
  if (r.runtimes.empty()) r.runtimes = DefaultRuntimes();
  return true;
}

}  // namespace

// Goes from arguments to request, icon, runtimes and application, then builds every output, and
// only then writes. A wrong command line goes to Usage, every later failure to Fail.
int Release(const std::vector<std::string>& args) {
  ReleaseRequest r;
  std::string error;
  if (!ParseReleaseArgs(args, r, error)) return Usage(error, "release");
  // Must come before CheckRequest, which would refuse the missing --name.
  if (!r.from_folders.empty()) return ReleaseFromFolders(r);
  if (!CheckRequest(r, error)) return Fail(error);
  std::string png;
  // The icon is checked only if it could be read. Without --icon `png` stays empty, which
  // PlatformFiles takes as no icon.
  if (!r.icon.empty() && (!ReadWhole(r.icon, png, error) || !CheckIconPng(png, r.icon, error))) return Fail(error);
  std::vector<Runtime> runtimes(r.platforms.size());
  for (std::size_t i = 0; i < r.platforms.size(); ++i) {
    if (!LoadRuntime(r.runtimes, r.platforms[i], runtimes[i], error)) return Fail(error);
  }
  // The same check only warns in WarnAboutApplication; here any problem ends the release, since
  // the archives are meant for players.
  const std::vector<std::string> problems = CheckApplication(r.source);
  if (!problems.empty()) {
    for (const std::string& problem : problems) Say(problem);
    return Fail("nothing written: the launcher would not start '" + r.source + "'");
  }
  std::string application;
  // Built once and fused to each launcher, so all platforms carry the same application.
  if (!BuildApplication(r.source, r.out, application, error)) return Fail(error);
  std::vector<Output> outputs;
  for (const Runtime& runtime : runtimes) {
    const std::string base = r.slug + "-" + r.version + "-" + runtime.platform;
    // With --out dist, slug "g" and the default version this gives
    // dist/g-0.0.0-linux-x86_64.tar.gz. With --folders the suffix is left off; ReleaseFromFolders
    // adds it to the folder's name later and arrives at the same archive name.
    Output output{JoinPathParts(r.out, r.folders ? base : base + ArchiveSuffix(runtime.platform)), r.slug,
                  runtime.platform, {}};
    if (!CheckTarget(output.path, r.force, error) ||
        !PlatformFiles(r, runtime, application, png, output.files, error)) {
      return Fail(error);
    }
    outputs.push_back(std::move(output));
  }
  if (!MakeFolder(r.out, error)) return Fail(error);
  for (const Output& output : outputs) {
    // If an output fails here, those written before it stay in place.
    if (!(r.folders ? WriteFolder(output, error) : WriteArchive(output, error))) return Fail(error);
  }
  return kOk;
}

void WarnAboutApplication(const std::string& source) {
  bool readable = false;
  const std::vector<std::string> problems = CheckApplication(source, &readable);
  // For a source that could not be read, the problems would only repeat the error of the calling
  // command.
  if (!readable) return;  // the command says why itself
  for (const std::string& problem : problems) {
    Say("warning: " + problem);
  }
}

}  // namespace zr::pack
