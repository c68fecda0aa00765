// Runs the built zr-pack on folders made here and reads its archives back
// through the launcher's own containers.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <new>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "archives/byte_source.h"
#include "archives/archive_cache.h"
#include "archives/container.h"
#include "foundation/platform_test_hooks.h"
#include "archives/zip_directory.h"
#include "tools/pack/pack.h"
#include "tests/support/deep_tree.h"
#include "tests/support/legacy_writer.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip_writer.h"
#include "zr/version.h"

namespace zr {
namespace {

namespace fs = std::filesystem;

// The outcome of one shell command as Run fills it. A status of -1 means the shell did not exit
// normally, so it can't be mistaken for a status the tool returns itself: 0 for success, 1 for a
// failure, 2 for a usage error.
struct ToolRun {
  int status = -1;
  std::string out;
  std::string err;
};

// Nothing is special to the shell inside single quotes except the quote itself, so each one closes
// the string, adds an escaped quote and opens it again: it's becomes 'it'\''s'. An empty text
// becomes '' and so still counts as an argument.
std::string ShellQuote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// The name goes into the command line unquoted, so pass a plain command word. The command -v
// builtin only looks the name up and does not start the program.
bool HasCommand(const std::string& name) {
  return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

// Lists a ZIP archive as Python's zipfile reads it, one "name<TAB>size" line
// per entry, after testzip has read every entry and checked its CRC-32.
const char kPythonZipCheck[] =
    "import sys, zipfile\n"
    "with zipfile.ZipFile(sys.argv[1]) as z:\n"
    "    bad = z.testzip()\n"
    "    if bad is not None: sys.exit('bad entry: ' + bad)\n"
    "    for i in z.infolist():\n"
    "        sys.stdout.buffer.write((i.filename + '\\t' + str(i.file_size) + '\\n').encode('utf-8'))\n";

// What the Python check above prints for `files`.
std::string PythonListing(const std::map<std::string, std::string>& files) {
  // The map iterates in byte order of the names, so comparing this text with a reader's output
  // also checks that the archive holds its entries in that order. The size is that of the
  // uncompressed bytes: a file a.lua holding "xyz" gives the line "a.lua<TAB>3".
  std::string listing;
  for (const auto& [name, bytes] : files) listing += name + "\t" + std::to_string(bytes.size()) + "\n";
  return listing;
}

// Each test gets its own fixture object, so folder names such as src can be used again from test
// to test. Tests build their inputs and archives under dirs_, run the tool through Pack, and check
// the result with ExpectReadsBack, List or the captured output. The captured streams live in
// scratch_, so they never turn up in a folder a test packs or lists.
class PackTest : public ::testing::Test {
 protected:
  // `shell` runs before the tool in the same shell, to set limits, or is a
  // command that runs the tool.
  ToolRun Pack(const std::vector<std::string>& args, const std::string& shell = "") {
    // A sanitizer report must not pass for the tool's own failure status.
    std::string command = shell + "env ASAN_OPTIONS=exitcode=86 UBSAN_OPTIONS=exitcode=86 " + ShellQuote(ZR_PACK_PATH);
    // Arguments are quoted one by one, while the prefix in `shell` is passed as it stands because
    // it may hold shell syntax. The prefix has to end in a space or a separator, as in "ulimit -f
    // 8; " or "cd x && ", since the env command follows directly.
    for (const std::string& arg : args) command += " " + ShellQuote(arg);
    return Run(command);
  }

  // The redirections are appended to the end of the text, so in a list such as "umask 077; unzip
  // ..." they cover only the last command. Both capture files are overwritten by the next call,
  // which is why they are read into the result before returning. Input comes from /dev/null, so a
  // program that asks a question meets end of file instead of waiting.
  ToolRun Run(std::string command) {
    const std::string out = scratch_.Join("stdout");
    const std::string err = scratch_.Join("stderr");
    command += " >" + ShellQuote(out) + " 2>" + ShellQuote(err) + " </dev/null";
    const int raw = std::system(command.c_str());
    ToolRun run;
    // std::system returns a wait status and not an exit code, so it has to be taken apart first. A
    // shell ended by a signal, or one that could not be started, gives -1.
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    run.out = testing::ReadFileBytes(out);
    run.err = testing::ReadFileBytes(err);
    return run;
  }

  // A folder of files that exercise every encoding decision: empty,
  // compressible, incompressible, binary, nested, and non-ASCII names.
  std::map<std::string, std::string> MakeFixture(const std::string& folder) {
    std::string noise(100000, '\0');
    // A fixed seed makes the same bytes on every run. The unsigned arithmetic wraps at 32 bits,
    // and the top byte is taken because the low bits of such a generator repeat after short
    // periods (the lowest just alternates), which would leave a pattern for a compressor to find.
    std::uint32_t seed = 7;
    for (char& c : noise) {
      seed = seed * 1664525u + 1013904223u;
      c = static_cast<char>(seed >> 24);
    }
    std::string every_byte;
    // Holds NUL, CR, LF and the bytes above 0x7F, so a step that treated contents as a C string or
    // as text would change this file.
    for (int i = 0; i < 256; ++i) every_byte += static_cast<char>(i);
    std::string text;
    // The lines repeat after every 17, so the 97,058 bytes of this text shrink strongly under
    // either compression method.
    for (int i = 0; i < 5000; ++i) text += "line " + std::to_string(i % 17) + " of the text\n";
    std::map<std::string, std::string> files = {
        {"main.lua", "print('hello')\n"},
        {"empty.txt", ""},
        {"scripts/lib/util.lua", text},
        {"data/noise.bin", noise},
        {"data/bytes.bin", every_byte},
        {"données/été.txt", "accents"},
        {"with space.txt", std::string(70000, 'x')},
    };
    // The map that is returned is the reference for what was written: tests compare names, sizes
    // and contents with it. Its sizes add up to 267,336 bytes in seven files.
    for (const auto& [name, bytes] : files) dirs_.WriteFile(folder + "/" + name, bytes);
    return files;
  }

  // Every file of `files` reads back byte for byte from the archive.
  void ExpectReadsBack(const std::string& archive, const std::map<std::string, std::string>& files) {
    // The ASSERT macros return from this helper only, so after a failure here the calling test is
    // marked as failed but still runs on. Only the names in `files` are looked up, and an extra
    // entry in the archive would go unnoticed. Tests that care about this compare the number of
    // rows from List as well.
    std::shared_ptr<AssetContainer> container;
    std::string error;
    ArchiveKind kind = ArchiveKind::kUnrecognised;
    ASSERT_TRUE(OpenArchive(archive, container, error, &kind)) << archive << ": " << error;
    for (const auto& [name, bytes] : files) {
      std::string data;
      // Cleared for each entry, so that a failure message never shows text left by an earlier one.
      error.clear();
      EXPECT_TRUE(container->HasEntry(name)) << archive << ": " << name;
      ASSERT_TRUE(container->ReadEntry(name, data, &error)) << archive << ": " << name << ": " << error;
      EXPECT_EQ(data, bytes) << archive << ": " << name;
    }
  }

  // Lines of `zr-pack list`, split into fields.
  std::vector<std::vector<std::string>> List(const std::string& archive) {
    // The fields of a row are the name, the method, the size, the compressed size and the offset.
    // For a Legacy archive the offset is that of the payload, for a ZIP that of the local header.
    // The status is checked with EXPECT because ASSERT can't be used in a function that returns a
    // value, so callers assert the number of rows before they index into them.
    const ToolRun run = Pack({"list", archive});
    EXPECT_EQ(run.status, 0) << run.err;
    std::vector<std::vector<std::string>> rows;
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);) {
      std::vector<std::string> fields;
      std::istringstream cells(line);
      // Splitting at tabs is reliable because the tool escapes a tab inside a name, so every raw
      // tab separates two fields.
      for (std::string cell; std::getline(cells, cell, '\t');) fields.push_back(cell);
      rows.push_back(fields);
    }
    return rows;
  }

  testing::TempDir dirs_;
  testing::TempDir scratch_;
};

// Makes twelve archives from one folder, three formats by four methods, and checks each one three
// ways: through the launcher's containers, through list and through verify.
TEST_F(PackTest, EveryFormatAndMethodReadsBack) {
  const auto files = MakeFixture("src");
  const std::map<std::string, std::vector<std::string>> allowed = {
      {"stored", {"stored"}}, {"zlib", {"zlib", "deflate"}}, {"lzma", {"lzma"}},
      {"auto", {"stored", "zlib", "lzma", "deflate"}}};
  for (const char* format : {"plain", "enhanced", "zip"}) {
    for (const char* method : {"stored", "zlib", "lzma", "auto"}) {
      const std::string archive = dirs_.Join(std::string("out-") + format + "-" + method);
      const ToolRun run = Pack({"create", "--format", format, "--method", method, archive, dirs_.Join("src")});
      ASSERT_EQ(run.status, 0) << format << "/" << method << ": " << run.err;
      ExpectReadsBack(archive, files);
      const auto rows = List(archive);
      // Together with the read-back above, which finds every expected name, an equal count shows
      // that the archive holds nothing else.
      ASSERT_EQ(rows.size(), files.size()) << archive;
      for (const auto& row : rows) {
        ASSERT_EQ(row.size(), 5u) << archive;
        // A method named on the command line is kept for every file, even for the empty one and
        // the noise that it can't shrink, so stored is accepted only for "stored" and "auto". The
        // zlib method may be listed as either zlib or deflate.
        const auto& ok = allowed.at(method);
        EXPECT_NE(std::find(ok.begin(), ok.end(), row[1]), ok.end()) << archive << ": " << row[0] << " " << row[1];
        EXPECT_EQ(row[2], std::to_string(files.at(row[0]).size())) << archive << ": " << row[0];
      }
      const ToolRun verified = Pack({"verify", archive});
      EXPECT_EQ(verified.status, 0) << verified.out << verified.err;
    }
  }
}

TEST_F(PackTest, ArchivesOfManyMegabytesReadBackWhole) {
  // Large enough that the archive is handed to the disk in several steps
  // while it is still being written.
  std::string noise(9u << 20, '\0');
  std::uint32_t seed = 11;
  for (char& c : noise) {
    seed = seed * 1664525u + 1013904223u;
    c = static_cast<char>(seed >> 24);
  }
  const std::map<std::string, std::string> files = {
      {"a.bin", noise}, {"b/c.bin", noise.substr(12345, 7u << 20)}, {"d.lua", "return 1\n"}};
  for (const auto& [name, bytes] : files) dirs_.WriteFile("src/" + name, bytes);
  for (const char* format : {"plain", "zip"}) {
    const std::string archive = dirs_.Join(std::string("big.") + format);
    const ToolRun run = Pack({"create", "--format", format, "--method", "stored", archive, dirs_.Join("src")});
    ASSERT_EQ(run.status, 0) << format << ": " << run.err;
    ExpectReadsBack(archive, files);
    const ToolRun verified = Pack({"verify", archive});
    EXPECT_EQ(verified.status, 0) << format << ": " << verified.out << verified.err;
  }
}

TEST_F(PackTest, LegacyDefaultIsZlibAndAutoAlsoTriesLzma) {
  MakeFixture("src");
  const std::string by_default = dirs_.Join("default.gsa");
  const std::string automatic = dirs_.Join("auto.gsa");
  // No format and no method are given here, so this run fixes both defaults: a Legacy archive,
  // with zlib for files that shrink and stored for those that don't.
  ASSERT_EQ(Pack({"create", by_default, dirs_.Join("src")}).status, 0);
  ASSERT_EQ(Pack({"create", "--method", "auto", automatic, dirs_.Join("src")}).status, 0);
  std::map<std::string, std::string> methods;
  for (const auto& row : List(by_default)) methods[row[0]] = row[1];
  EXPECT_EQ(methods.at("scripts/lib/util.lua"), "zlib");
  EXPECT_EQ(methods.at("data/noise.bin"), "stored");
  for (const auto& [name, method] : methods) EXPECT_NE(method, "lzma") << name;
  for (const auto& row : List(automatic)) {
    if (row[0] == "scripts/lib/util.lua") {
      EXPECT_EQ(row[1], "lzma") << "LZMA packs repetitive text smaller";
    }
  }
}

TEST_F(PackTest, AutoStoresWhatCompressionDoesNotShrink) {
  const auto files = MakeFixture("src");
  for (const char* format : {"plain", "zip"}) {
    const std::string archive = dirs_.Join(std::string("auto.") + format);
    // The method is left out, so this covers the default of both formats. The short files stay
    // stored because the overhead of a compressed stream outweighs a saving on 15 or 7 bytes.
    ASSERT_EQ(Pack({"create", "--format", format, archive, dirs_.Join("src")}).status, 0);
    // Whether each file shrinks under compression; data/bytes.bin may go either way.
    const std::map<std::string, bool> shrinks = {{"data/noise.bin", false}, {"empty.txt", false},
                                                 {"main.lua", false},       {"données/été.txt", false},
                                                 {"scripts/lib/util.lua", true}, {"with space.txt", true}};
    for (const auto& row : List(archive)) {
      const auto expected = shrinks.find(row[0]);
      if (expected != shrinks.end()) {
        EXPECT_EQ(row[1] != "stored", expected->second) << format << ": " << row[0] << " " << row[1];
      }
      // This applies to every compressed row, including data/bytes.bin, which the table above
      // leaves open. The comparison is strict: a file whose compressed form is just as long must
      // be stored.
      if (row[1] != "stored") {
        EXPECT_LT(std::stoull(row[3]), std::stoull(row[2])) << row[0];
      }
    }
  }
}

TEST_F(PackTest, EnhancedAlignmentPlacesEveryPayload) {
  const auto files = MakeFixture("src");
  for (const char* align : {"0", "1", "8", "4096"}) {
    const std::string archive = dirs_.Join(std::string("aligned-") + align);
    const ToolRun run = Pack({"create", "--format", "enhanced", "--align", align, archive, dirs_.Join("src")});
    ASSERT_EQ(run.status, 0) << run.err;
    ExpectReadsBack(archive, files);
    const long long a = std::stoll(align);
    for (const auto& row : List(archive)) {
      // Alignments 0 and 1 both ask for no padding, so there is nothing to check for them, and
      // skipping them also avoids a division by zero in the remainder.
      if (a > 1) {
        EXPECT_EQ(std::stoll(row[4]) % a, 0) << align << ": " << row[0];
      }
    }
  }
  // Without alignment, plain and enhanced payloads differ only by the 8 header bytes.
  const ToolRun plain = Pack({"create", "--method", "stored", dirs_.Join("p"), dirs_.Join("src")});
  const ToolRun flat = Pack({"create", "--format", "enhanced", "--align", "1", "--method", "stored", dirs_.Join("e"),
                         dirs_.Join("src")});
  ASSERT_EQ(plain.status, 0);
  ASSERT_EQ(flat.status, 0);
  // The plain body starts after the four-byte mark and the enhanced one after twelve header bytes.
  // From there on the two files must match byte for byte, which holds only while an alignment of 1
  // inserts no padding at all.
  EXPECT_EQ(testing::ReadFileBytes(dirs_.Join("p")).substr(4), testing::ReadFileBytes(dirs_.Join("e")).substr(12));
}

TEST_F(PackTest, SameFolderGivesSameBytes) {
  MakeFixture("src");
  for (const char* format : {"plain", "enhanced", "zip"}) {
    const std::string first = dirs_.Join(std::string("first.") + format);
    const std::string second = dirs_.Join(std::string("second.") + format);
    ASSERT_EQ(Pack({"create", "--format", format, first, dirs_.Join("src")}).status, 0);
    // Time stamps and permissions of the sources must not reach the archive.
    for (const auto& entry : fs::recursive_directory_iterator(dirs_.Join("src"))) {
      // Moves every file and folder 400 days back, so a time stamp that found its way into an
      // archive would show as a difference between the two packs.
      fs::last_write_time(entry.path(), fs::file_time_type::clock::now() - std::chrono::hours(24 * 400));
      // Only files are limited to reading and writing by the owner. A folder without its execute
      // bit could no longer be entered, neither by this walk nor by the second pack.
      if (entry.is_regular_file()) fs::permissions(entry.path(), fs::perms::owner_read | fs::perms::owner_write);
    }
    ASSERT_EQ(Pack({"create", "--format", format, second, dirs_.Join("src")}).status, 0);
    EXPECT_EQ(testing::ReadFileBytes(first), testing::ReadFileBytes(second)) << format;
  }
}

// Puts all the offenders into one folder, since create is expected to collect every problem and
// report them together instead of stopping at the first. One run therefore has to print all ten
// lines.
TEST_F(PackTest, RefusesWhatTheLauncherCouldNotRead) {
  MakeFixture("src");
  dirs_.WriteFile("src/c:evil.lua", "x");           // a drive-like component
  dirs_.WriteFile("src/a\\b.lua", "1");             // becomes a/b.lua ...
  dirs_.WriteFile("src/a/b.lua", "2");              // ... which exists as well
  dirs_.WriteFile("src/aux.lua", "x");              // Windows' devices, never files in a folder there
  dirs_.WriteFile("src/Con.Quest/x.lua", "x");
  dirs_.WriteFile("src/lib/com\xc2\xb9.txt", "x");
  // Each component stays below the 255 bytes that common file systems allow for one name, so the
  // file can be created, and only the whole name passes the limit of 511.
  const std::string deep = std::string(200, 'd') + "/" + std::string(200, 'e') + "/" + std::string(120, 'f');
  dirs_.WriteFile("src/" + deep, "deep");           // 522 bytes of name
  fs::create_symlink("/etc/hostname", dirs_.Join("src/outside"));
  // A relative target counts from the folder that holds the link: from src/data, "../.." is the
  // parent of src, just one level outside.
  fs::create_symlink("../..", dirs_.Join("src/data/up"));  // leaves the folder too
  // The target is an ancestor of the link itself and lies inside the packed folder, so this must
  // be reported as a loop and not as a link that leads outside. Followed blindly, the walk would
  // never end.
  fs::create_symlink(dirs_.Join("src/scripts"), dirs_.Join("src/scripts/lib/loop"));
  {
    const std::string big = dirs_.WriteFile("src/big.bin", "");
    // 0x20000001 is 512 MiB plus one byte, the smallest size that is refused. Growing the file
    // this way leaves a hole, so the test does not write half a gigabyte.
    fs::resize_file(big, 0x20000001);  // sparse
  }
  const std::string archive = dirs_.Join("out.gsa");
  const ToolRun run = Pack({"create", archive, dirs_.Join("src")});
  EXPECT_EQ(run.status, 1);
  for (const std::string& offender :
       {std::string("'c:evil.lua': not a valid entry name"), std::string("'a/b.lua' and 'a\\b.lua' both become entry 'a/b.lua'"),
        "'" + deep + "': name longer than 511 bytes", std::string("'outside': symbolic link leads outside the folder"),
        std::string("'data/up': symbolic link leads outside the folder"),
        std::string("'scripts/lib/loop': symbolic link loop"), std::string("'big.bin': larger than 512 MiB"),
        std::string("'aux.lua': 'aux.lua' is a device name on Windows, where no folder holds it"),
        std::string("'Con.Quest/x.lua': 'Con.Quest' is a device name on Windows, where no folder holds it"),
        std::string("'lib/com\xc2\xb9.txt': 'com\xc2\xb9.txt' is a device name on Windows, where no folder holds it")}) {
    // The search includes the prefix and the newline, so each message has to end its line exactly
    // as given, while the order of the lines is left open.
    EXPECT_NE(run.err.find("zr-pack: " + offender + "\n"), std::string::npos) << offender << "\n" << run.err;
  }
  EXPECT_FALSE(fs::exists(archive));

  // The archive may not be written into the folder it packs, however it is spelt.
  dirs_.WriteFile("clean/sub/x.lua", "x");
  // Both spellings name the same file, so the single existence check after the loop covers both
  // runs.
  for (const char* output : {"clean/out.gsa", "clean/sub/../out.gsa"}) {
    const ToolRun inside = Pack({"create", dirs_.Join(output), dirs_.Join("clean")});
    EXPECT_EQ(inside.status, 1) << output;
    EXPECT_NE(inside.err.find("inside the folder being packed"), std::string::npos) << inside.err;
  }
  EXPECT_FALSE(fs::exists(dirs_.Join("clean/out.gsa")));
}

TEST_F(PackTest, FailureLeavesTheOldArchiveAndNoTemporaryFile) {
  MakeFixture("src");
  dirs_.WriteFile("src/c:bad.lua", "x");
  // The old content starts with CRAN so that it passes for an archive. Otherwise create would
  // refuse to replace it without --force, and the failures this test is about would never be
  // reached.
  const std::string archive = dirs_.WriteFile("out/data.gsa", "CRAN the old archive");
  for (const char* format : {"plain", "zip"}) {
    EXPECT_EQ(Pack({"create", "--format", format, archive, dirs_.Join("src")}).status, 1);
  }
  EXPECT_EQ(Pack({"create", dirs_.Join("missing/data.gsa"), dirs_.Join("src")}).status, 1);
  fs::remove(dirs_.Join("src/c:bad.lua"));
  // Writes that fail half-way: the file size limit stops them at 8 KiB
  // (the signal it raises is ignored, so the write itself reports the error).
  for (const char* format : {"plain", "zip"}) {
    // Both settings are inherited by the programs the shell starts: the size limit, and the
    // ignored signal, which stays ignored across exec. The write then returns an error that the
    // tool must handle, where the signal's default action would have ended it at once.
    const ToolRun run = Pack({"create", "--format", format, archive, dirs_.Join("src")}, "trap '' XFSZ; ulimit -f 8; ");
    EXPECT_EQ(run.status, 1) << format << ": " << run.err;
  }
  EXPECT_EQ(testing::ReadFileBytes(archive), "CRAN the old archive");
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(dirs_.Join("out"))) left.push_back(entry.path().filename());
  // The folder must hold the old archive and nothing else, so this also catches a temporary file
  // under whatever name it might have had.
  EXPECT_EQ(left, std::vector<std::string>{"data.gsa"});

  // A good pack replaces it whole.
  ASSERT_EQ(Pack({"create", archive, dirs_.Join("src")}).status, 0);
  EXPECT_EQ(testing::ReadFileBytes(archive).substr(0, 4), "CRAN");
}

// A link is stored as what it points to. The linked file and each file in the linked folder become
// entries of their own, so the one file on disk is found under three names.
TEST_F(PackTest, SymbolicLinksInsideTheFolderAreFollowed) {
  dirs_.WriteFile("src/real/a.lua", "A");
  fs::create_symlink("real/a.lua", dirs_.Join("src/alias.lua"));
  fs::create_symlink("real", dirs_.Join("src/linked"));
  const std::string archive = dirs_.Join("links.gsa");
  const ToolRun run = Pack({"create", archive, dirs_.Join("src")});
  ASSERT_EQ(run.status, 0) << run.err;
  ExpectReadsBack(archive, {{"real/a.lua", "A"}, {"alias.lua", "A"}, {"linked/a.lua", "A"}});
}

TEST_F(PackTest, ListShowsWhereEachPayloadLies) {
  dirs_.WriteFile("src/main.lua", "print(1)");
  dirs_.WriteFile("src/b/c.txt", std::string(1000, 'c'));
  const std::string archive = dirs_.Join("small.gsa");
  ASSERT_EQ(Pack({"create", "--method", "zlib", archive, dirs_.Join("src")}).status, 0);
  const auto rows = List(archive);
  ASSERT_EQ(rows.size(), 2u);
  // Sorted by name. Each payload follows "CRAN" or the previous payload, then
  // the alias length, the alias, the method, the size and the compressed size.
  const std::string first_offset = std::to_string(4 + 4 + 7 + 1 + 4 + 4);
  EXPECT_EQ(rows[0], (std::vector<std::string>{"b/c.txt", "zlib", "1000", rows[0][3], first_offset}));
  // The second entry starts where the first payload ends, and its header takes 4 + 8 + 1 + 4 + 4 =
  // 21 bytes, as "main.lua" has eight. If the first payload were 17 bytes long, the second would
  // start at 24 + 17 + 21 = 62. The compressed sizes are taken from the listing because they
  // depend on the zlib in use.
  const long long second = std::stoll(first_offset) + std::stoll(rows[0][3]) + 4 + 8 + 1 + 4 + 4;
  EXPECT_EQ(rows[1], (std::vector<std::string>{"main.lua", "zlib", "8", rows[1][3], std::to_string(second)}));
}

TEST_F(PackTest, VerifyReportsTheLaunchersMessages) {
  dirs_.WriteFile("src/main.lua", std::string(3000, 'm'));
  dirs_.WriteFile("src/ok.lua", "fine");
  const std::string archive = dirs_.Join("damaged.gsa");
  ASSERT_EQ(Pack({"create", "--method", "zlib", archive, dirs_.Join("src")}).status, 0);
  const auto rows = List(archive);
  // The byte changed below is found through row 0, so this makes sure that the row belongs to
  // main.lua before its payload is damaged.
  ASSERT_EQ(rows[0][0], "main.lua");
  std::string bytes = testing::ReadFileBytes(archive);
  // Offset plus compressed size minus one is the last byte of the payload. The compressed data
  // before it stays intact, so it is the checksum comparison at the very end that fails.
  bytes[std::stoull(rows[0][4]) + std::stoull(rows[0][3]) - 1] ^= 0x55;  // the stream's Adler-32
  dirs_.WriteFile("damaged.gsa", bytes);
  const ToolRun run = Pack({"verify", archive});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, archive + ":main.lua: zlib decompression failed\n");
  EXPECT_NE(run.err.find("1 of 2 entries failed"), std::string::npos) << run.err;

  // ok.lua comes last, so its payload ends with the file, and dropping one byte makes it reach
  // past the end. The archive then fails to open as a whole, and the message goes to the error
  // stream instead of appearing as a line for one entry.
  dirs_.WriteFile("cut.gsa", bytes.substr(0, bytes.size() - 1));
  const ToolRun cut = Pack({"verify", dirs_.Join("cut.gsa")});
  EXPECT_EQ(cut.status, 1);
  EXPECT_EQ(cut.err, "zr-pack: " + dirs_.Join("cut.gsa") + ": entry 'ok.lua' payload exceeds archive bounds\n");
}

TEST_F(PackTest, UsageErrorsAndHelp) {
  dirs_.WriteFile("src/a.lua", "a");
  const std::string out = dirs_.Join("o.gsa");
  const std::string src = dirs_.Join("src");
  // Covers no command, an unknown command, too few and too many operands, bad values, an option
  // without its value, a value given to a flag, and --align with a format that has none. Each of
  // them must give status 2, which keeps a mistyped command line apart from an operation that
  // failed.
  const std::vector<std::vector<std::string>> wrong = {
      {},
      {"pack"},
      {"create", out},
      {"create", "--format", "rar", out, src},
      {"create", "--method", "bzip2", out, src},
      {"create", "--align", "8", out, src},
      {"create", "--level", "10", out, src},
      {"create", "--format", "enhanced", "--align", "-1", out, src},
      {"create", "--bogus", out, src},
      {"create", "--format"},
      {"create", "--level=10", out, src},
      {"create", "--force=1", out, src},
      {"create", "--bogus=1", out, src},
      {"list"},
      {"verify", out, out},
  };
  for (const auto& args : wrong) {
    const ToolRun run = Pack(args);
    EXPECT_EQ(run.status, 2) << (args.empty() ? "(none)" : args[0]) << " " << run.err;
    // rfind with position 0 tests only the start of the text, so this reads as "begins with".
    EXPECT_EQ(run.err.rfind("zr-pack: ", 0), 0u) << run.err;
  }
  EXPECT_FALSE(fs::exists(out));
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"--help"}, {"create", "--help"}, {"list", "--help"}, {"verify", "--help"}}) {
    const ToolRun run = Pack(args);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out.rfind("Usage: zr-pack", 0), 0u) << run.out;
  }
  // Every option also as --name=value.
  const ToolRun joined = Pack({"create", "--format=enhanced", "--align=16", "--method=lzma", "--level=1", out, src});
  ASSERT_EQ(joined.status, 0) << joined.err;
  const auto rows = List(out);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][1], "lzma");
  EXPECT_EQ(std::stoll(rows[0][4]) % 16, 0);
  // The length is passed because the expected text holds NUL bytes, at which a plain literal would
  // end. After the mark come four bytes with the alignment in little-endian order, so 16 is 10 00
  // 00 00.
  EXPECT_EQ(testing::ReadFileBytes(out).substr(0, 8), std::string("DRAN\x10\0\0\0", 8));

  const ToolRun missing = Pack({"list", dirs_.Join("none.gsa")});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err.rfind("zr-pack: ", 0), 0u);
}

TEST_F(PackTest, OtherReadersAcceptOurZipArchives) {
  const bool python = HasCommand("python3");
  const bool seven_zip = HasCommand("7z");
  // The test is skipped only when none of the three readers is there. Otherwise each reader that
  // is installed gets its turn, and the others are passed over without a message.
  if (!HasCommand("unzip") && !python && !seven_zip) GTEST_SKIP() << "none of unzip, python3 and 7z is installed";
  const auto files = MakeFixture("src");
  for (const std::string method : {"stored", "zlib", "auto", "lzma"}) {
    const std::string archive = dirs_.Join("readers-" + method + ".zip");
    ASSERT_EQ(Pack({"create", "--format", "zip", "--method", method, archive, dirs_.Join("src")}).status, 0);
    // Info-ZIP's unzip 6.00 reads no LZMA.
    const bool unzip = method != "lzma" && HasCommand("unzip");
    if (method == "lzma") {
      // Method 14 with the end-marker flag, and the SDK version and properties size before the properties.
      const std::string bytes = testing::ReadFileBytes(archive);
      const testing::ZipLayout layout = testing::ReadZipLayout(bytes);
      for (const std::uint64_t local : layout.local_header_offsets) {
        EXPECT_EQ(testing::GetU16(bytes, local + 8), 14);
        EXPECT_EQ(testing::GetU16(bytes, local + 6) & 2, 2);
        // The fixed part of a local header has 30 bytes, with the name's length at 26 and the
        // extra field's length at 28, and the payload follows both. For "main.lua" without an
        // extra field it begins at local + 38. Its first two bytes are the SDK version and the
        // next two the size of the properties, which is 5 for LZMA.
        const std::uint64_t payload = local + 30 + testing::GetU16(bytes, local + 26) + testing::GetU16(bytes, local + 28);
        EXPECT_EQ(testing::GetU16(bytes, payload + 2), 5);
      }
    }
    if (seven_zip) {
      const ToolRun tested = Run("7z t " + ShellQuote(archive));
      EXPECT_EQ(tested.status, 0) << method << ": " << tested.out << tested.err;
    }
    if (unzip) {
      const ToolRun tested = Run("unzip -tq " + ShellQuote(archive));
      EXPECT_EQ(tested.status, 0) << method << ": " << tested.out << tested.err;
      // Extracted under a strict umask, the files take the mode the archive records, not the umask's.
      const std::string extracted = dirs_.Join(std::string("unzipped-") + method);
      // With this umask a file created in the usual way would end up as 0600, so 0644 can only
      // come from the mode stored in the archive.
      const ToolRun unpacked = Run("umask 077; unzip -q " + ShellQuote(archive) + " -d " + ShellQuote(extracted));
      ASSERT_EQ(unpacked.status, 0) << unpacked.out << unpacked.err;
      for (const auto& [name, bytes] : files) {
        const fs::perms mode = fs::status(testing::FsPath(extracted + "/" + name)).permissions();
        EXPECT_EQ(mode & fs::perms::mask, fs::perms(0644)) << method << ": " << name;
        EXPECT_EQ(testing::ReadFileBytes(extracted + "/" + name), bytes) << method << ": " << name;
      }
    }
    if (python) {
      const ToolRun listed = Run("python3 -c " + ShellQuote(kPythonZipCheck) + " " + ShellQuote(archive));
      EXPECT_EQ(listed.status, 0) << method << ": " << listed.err;
      // Names decode as UTF-8 only when the archive says they are.
      EXPECT_EQ(listed.out, PythonListing(files)) << method;
    }
  }
}

TEST_F(PackTest, MoreThan65535EntriesGetZip64Records) {
  // Fed from memory: 65,536 files on disk would cost seconds of every run.
  std::map<std::string, std::string> files;
  std::vector<pack::SourceFile> sources;
  // 0x10000 is 65,536 entries, one more than a 16-bit count can express. The files are spread over
  // 64 folders, so number 65 becomes "d1/65.txt".
  for (int i = 0; i < 0x10000; ++i) {
    const std::string name = "d" + std::to_string(i % 64) + "/" + std::to_string(i) + ".txt";
    files[name] = std::to_string(i);
  }
  // Built from the map, so the sources arrive sorted by name, the order in which PythonListing
  // prints them. The path stays empty because the reader below never opens a file. The size has to
  // match what that reader delivers, since the writers refuse a file whose length differs from the
  // one recorded.
  for (const auto& [name, bytes] : files) sources.push_back({name, "", bytes.size()});
  const pack::SourceReader from_memory = [&files](const pack::SourceFile& file, std::string& data, std::string&) {
    data = files.at(file.name);
    return true;
  };
  const std::string archive = dirs_.Join("many.zip");
  // Three steps in a fixed order: Create opens the output, a writer fills it, and only Commit puts
  // it in place under its final name. An OutputFile that goes out of scope without Commit leaves
  // whatever stood there before.
  pack::OutputFile out;
  std::string error;
  ASSERT_TRUE(out.Create(archive, error)) << error;
  pack::CreateOptions options;
  options.format = pack::Format::kZip;
  ASSERT_TRUE(pack::WriteZipArchive(out, sources, from_memory, options, error)) << error;
  ASSERT_TRUE(out.Commit(error)) << error;

  // ZIP64 end record (56 bytes), its locator (20) and the classic end record (22).
  const std::string bytes = testing::ReadFileBytes(archive);
  // 56 + 20 + 22 = 98 bytes close the file when there is no archive comment. Counted from the end,
  // the ZIP64 record starts at 98 and its locator at 20 + 22 = 42. The total count sits at byte 10
  // of the classic record, so 12 from the end, and holds 0xFFFF as a sign to look in the ZIP64
  // record.
  ASSERT_GT(bytes.size(), 98u);
  EXPECT_EQ(bytes.substr(bytes.size() - 98, 4), std::string("PK\x06\x06", 4));
  EXPECT_EQ(bytes.substr(bytes.size() - 42, 4), std::string("PK\x06\x07", 4));
  EXPECT_EQ(testing::GetU16(bytes, bytes.size() - 12), 0xFFFF) << "the classic count says: see ZIP64";

  const ToolRun verified = Pack({"verify", archive});
  EXPECT_EQ(verified.out, archive + ": 65536 entries ok\n") << verified.err;
  if (HasCommand("unzip")) {
    EXPECT_EQ(Run("unzip -tq " + ShellQuote(archive)).status, 0);
  }
  if (HasCommand("python3")) {
    const ToolRun listed = Run("python3 -c " + ShellQuote(kPythonZipCheck) + " " + ShellQuote(archive));
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_EQ(listed.out, PythonListing(files));
  }
}

TEST_F(PackTest, FileThatChangesWhilePackingIsRefused) {
  // The change is made by the reader the writers are handed, just before the
  // file is read: after the folder was walked, as a writer elsewhere would.
  const std::vector<std::pair<const char*, std::function<void(const std::string&)>>> changes = {
      {"grows", [](const std::string& path) { std::ofstream(path, std::ios::app) << "more\n"; }},
      {"shrinks", [](const std::string& path) { fs::resize_file(path, 2); }},
  };
  for (const auto& [label, change] : changes) {
    const std::string src = dirs_.Join(std::string("src-") + label);
    dirs_.WriteFile(std::string("src-") + label + "/a.lua", "a");
    const std::string log = dirs_.WriteFile(std::string("src-") + label + "/log.txt", "start\n");
    std::vector<pack::SourceFile> files;
    std::vector<std::string> problems, vcs;
    // The walk records each file's size, and the change made later is noticed against that record.
    // The files come sorted, so log.txt is the last of the two, which the checks on files.back()
    // rely on.
    ASSERT_TRUE(pack::CollectSourceFiles(src, dirs_.Join("out/data"), {}, files, problems, vcs));
    const pack::SourceReader changing = [&](const pack::SourceFile& file, std::string& data, std::string& error) {
      // Runs for every archive written, while the recorded size stays at the 6 bytes of "start\n".
      // The growing file has 11 bytes for the first format and 16 for the second, and the shrunk
      // one has 2 both times, so every read disagrees with the record.
      if (file.name == "log.txt") change(file.path);
      return pack::ReadSourceFile(file, data, error);
    };
    const std::string archive = dirs_.WriteFile("out/data", "CRAN the old archive");
    for (const pack::Format format : {pack::Format::kPlain, pack::Format::kZip}) {
      pack::OutputFile out;
      std::string error;
      ASSERT_TRUE(out.Create(archive, error)) << error;
      pack::CreateOptions options;
      options.format = format;
      options.threads = 1;
      const bool written = format == pack::Format::kZip ? pack::WriteZipArchive(out, files, changing, options, error)
                                                        : pack::WriteLegacyArchive(out, files, changing, options, error);
      EXPECT_FALSE(written) << label;
      EXPECT_EQ(error, "'" + files.back().path + "' changed while it was being packed") << label;
      EXPECT_EQ(files.back().path, log) << "the path as the folder was named";
    }
    EXPECT_EQ(testing::ReadFileBytes(archive), "CRAN the old archive");
    // One entry in the folder is the old archive itself. By now both OutputFile objects are gone
    // without a Commit, and neither may have left a temporary file behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(dirs_.Join("out")), fs::directory_iterator()), 1);
  }
}

TEST_F(PackTest, UnreadableInputIsNamed) {
  // Root reads every file unless the capabilities that let it are dropped.
  std::string wrapper;
  if (geteuid() == 0) {
    if (!HasCommand("setpriv")) GTEST_SKIP() << "running as root without setpriv";
    // Taking these two capabilities out of the bounding set means that a program started from here
    // does not get them back, even as root, so the file mode counts again. The text ends in a
    // space because the command that runs the tool follows it.
    wrapper = "setpriv --bounding-set -dac_override,-dac_read_search ";
  }
  MakeFixture("src");
  const std::string secret = dirs_.WriteFile("src/secret.lua", "x");
  fs::permissions(secret, fs::perms::none);
  for (const char* format : {"plain", "zip"}) {
    const std::string archive = dirs_.Join(std::string("out.") + format);
    const ToolRun run = Pack({"create", "--format", format, "--method", "stored", archive, dirs_.Join("src")}, wrapper);
    EXPECT_EQ(run.status, 1) << format;
    EXPECT_EQ(run.err, "zr-pack: cannot open '" + secret + "': Permission denied\n") << format;
    EXPECT_FALSE(fs::exists(archive));
  }
}

// Whether the file system under `folder` has unnamed temporary files.
bool HasUnnamedFiles(const std::string& folder) {
  // Opens a file that has no name in the folder, so closing the descriptor is all the cleaning up
  // there is. Every kind of failure counts as "no", be it a file system without support or a
  // folder that can't be written.
  const int fd = open(folder.c_str(), O_TMPFILE | O_WRONLY, 0600);
  if (fd < 0) return false;
  close(fd);
  return true;
}

// Whether process `pid` holds a file open in `folder`.
bool HoldsFileIn(pid_t pid, const std::string& folder) {
  std::error_code ec;
  // Walks the links under /proc, where each open descriptor points to its file. An unnamed file
  // also shows up there with the path of its folder, though no directory listing has it. When the
  // process is gone the listing fails, `ec` is set, and the answer is false.
  for (fs::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", ec), end; !ec && it != end;
       it.increment(ec)) {
    // A descriptor may be closed between being listed and being read. Its error is skipped by the
    // next test and then overwritten by the increment, so it does not end the scan. The slash
    // added to the folder keeps "out" from matching a neighbour such as "out-zip".
    const fs::path target = fs::read_symlink(it->path(), ec);
    if (!ec && target.string().rfind(folder + "/", 0) == 0) return true;
  }
  return false;
}

TEST_F(PackTest, KilledPackLeavesNothingBehind) {
  const std::string out = dirs_.MakeDir("out");
  if (!HasUnnamedFiles(out)) GTEST_SKIP() << "no O_TMPFILE on this file system: a named temporary is used";
  MakeFixture("src");
  // Four MiB of noise at level 9 keep the tool busy long enough for the polling loop below to
  // catch it with its output file open.
  std::string noise(4 << 20, '\0');
  std::uint32_t seed = 11;
  for (char& c : noise) c = static_cast<char>((seed = seed * 1664525u + 1013904223u) >> 24);
  dirs_.WriteFile("src/noise-big.bin", noise);
  const std::string archive = dirs_.WriteFile("out/data", "CRAN the old archive");
  for (const char* format : {"plain", "zip"}) {
    // The tool is started directly and not through Run, because the test needs the process id of
    // the tool itself to watch and kill it.
    const pid_t pid = fork();
    if (pid == 0) {
      const int null = open("/dev/null", O_RDWR);
      dup2(null, 1);
      dup2(null, 2);
      execl(ZR_PACK_PATH, ZR_PACK_PATH, "create", "--format", format, "--level", "9", archive.c_str(),
            dirs_.Join("src").c_str(), static_cast<char*>(nullptr));
      // Reached only when exec fails. _exit ends the child without running the exit handlers or
      // flushing the buffers it copied from the test process, which would otherwise repeat the
      // test's output.
      _exit(127);
    }
    ASSERT_GT(pid, 0);
    // Stop it while the archive is being written.
    bool writing = false;
    int status = 0;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // waitpid returns 0 while the child is still running, so the loop ends when the output file is
    // seen, when the tool has finished on its own, or after 60 seconds. In the last two cases
    // `writing` stays false and the assertion below reports it.
    while (!writing && waitpid(pid, &status, WNOHANG) == 0 && std::chrono::steady_clock::now() < give_up) {
      writing = HoldsFileIn(pid, out);
    }
    // SIGKILL can't be caught, so the tool has no chance to tidy up. Nothing stays behind because
    // the kernel drops an unnamed file once its last descriptor is closed.
    kill(pid, SIGKILL);
    // Waits until the process is really gone, and its descriptors with it, before the folder is
    // inspected. It also collects the child, so that no zombie is left.
    waitpid(pid, &status, 0);
    ASSERT_TRUE(writing) << format << ": the pack ended before it could be stopped";
    EXPECT_EQ(testing::ReadFileBytes(archive), "CRAN the old archive") << format;
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(out)) left.push_back(entry.path().filename());
    EXPECT_EQ(left, std::vector<std::string>{"data"}) << format;
  }
}

TEST_F(PackTest, VerifyWarnsAboutNamesThatCanNeverBeFound) {
  // Each stored name, and why a look-up can never reach it ("" when it can).
  const std::vector<std::pair<std::string, std::string>> names = {
      {"main.lua", ""},
      {"lib\\util.lua", "the name holds a backslash"},
      {"./conf.lua", "the name begins with './'"},
      {"a/../b.lua", "the name holds a '..' component"},
      {"../up.lua", "the name holds a '..' component"},
      {"/abs.lua", "the name is absolute"},
      {"c:/drive.lua", "the name is absolute"},
      {"a//b.lua", "the name is not in the form the launcher looks up"},
      {"sub/", ""},
  };
  std::vector<testing::ZipEntrySpec> specs;
  std::string expected;
  for (const auto& [name, why] : names) {
    const bool directory = name.back() == '/';
    specs.push_back({name, directory ? "" : "x", false, directory});
    // The warnings are expected in the order of the archive, and they change neither the exit
    // status nor the count. Of the nine names, "sub/" is a folder and is not counted, which leaves
    // 8 entries ok.
    if (!why.empty()) expected += dirs_.Join("names.zip") + ":" + name + ": warning: can never be found: " + why + "\n";
  }
  const std::string archive = dirs_.WriteFile("names.zip", testing::MakeZipBytes(specs));
  const ToolRun run = Pack({"verify", archive});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, expected + archive + ": 8 entries ok\n");

  // A Legacy archive's names are normalised as it opens, so the same names are found.
  testing::LegacyArchiveSpec legacy;
  for (const char* alias : {"lib\\util.lua", "./conf.lua", "a/../b.lua"}) legacy.entries.push_back({alias, 0, "x"});
  const std::string legacy_archive = dirs_.WriteFile("names.gsa", testing::MakeLegacyBytes(legacy));
  const ToolRun legacy_run = Pack({"verify", legacy_archive});
  EXPECT_EQ(legacy_run.status, 0) << legacy_run.err;
  EXPECT_EQ(legacy_run.out, legacy_archive + ": 3 entries ok\n");
}

TEST_F(PackTest, ListEscapesNamesThatWouldBreakItsLines) {
  // Each stored name and its field in the listing; bytes beyond ASCII pass as they are.
  const std::vector<std::pair<std::string, std::string>> names = {
      {"plain.lua", "plain.lua"},
      {"tab\there.lua", "tab\\there.lua"},
      {"line\nend.lua", "line\\nend.lua"},
      {"back\\slash.lua", "back\\\\slash.lua"},
      {std::string("nul\0name.lua", 12), "nul\\x00name.lua"},
      {"cr\r\x01\x1f\x7f.lua", "cr\\x0d\\x01\\x1f\\x7f.lua"},
      {"\\x41.lua", "\\\\x41.lua"},  // an escape's own text stays apart from an escape
      {"été.lua", "été.lua"},
      // Bytes that are not UTF-8: stray, overlong, a surrogate, cut short.
      {"bad\xff\x80.lua", "bad\\xff\\x80.lua"},
      {"\xc0\xaf\xed\xa0\x80.lua", "\\xc0\\xaf\\xed\\xa0\\x80.lua"},
      {"cut\xe2\x82", "cut\\xe2\\x82"},
  };
  // Made with placeholder names, then renamed: the ZIP writer refuses some of these.
  std::vector<testing::ZipEntrySpec> specs;
  for (std::size_t i = 0; i < names.size(); ++i) {
    // Each placeholder is as long as the name that replaces it, so no length or offset in the
    // archive has to change. A letter of its own for each entry, from 'a' on, keeps placeholders
    // of equal length distinct.
    specs.push_back({std::string(names[i].first.size(), static_cast<char>('a' + i)), "x", false, false});
  }
  std::string bytes = testing::MakeZipBytes(specs);
  for (std::size_t i = 0; i < names.size(); ++i) testing::RenameZipEntry(bytes, i, names[i].first);
  const std::string archive = dirs_.WriteFile("names.zip", bytes);

  const ToolRun list = Pack({"list", archive});
  ASSERT_EQ(list.status, 0) << list.err;
  std::vector<std::string> lines;
  std::istringstream stream(list.out);
  // Cuts off the last field, the offset, so that the expected text needs only the name, the method
  // and the two sizes. Taking the last tab is right because a tab in a name is escaped.
  for (std::string line; std::getline(stream, line);) lines.push_back(line.substr(0, line.rfind('\t')));
  ASSERT_EQ(lines.size(), names.size()) << list.out;
  for (std::size_t i = 0; i < names.size(); ++i) EXPECT_EQ(lines[i], names[i].second + "\tstored\t1\t1");

  // Names reach the launcher as C strings, so one holding a NUL is never found.
  const ToolRun verify = Pack({"verify", archive});
  EXPECT_EQ(verify.status, 0) << verify.err;
  EXPECT_NE(verify.out.find(archive + ":nul\\x00name.lua: warning: can never be found: the name holds a NUL byte\n"),
            std::string::npos)
      << verify.out;
}

TEST_F(PackTest, EveryMessageEscapesTheNamesItHolds) {
  // Entry names that would break, cut or garble a line: verify's failure and
  // warning and extract's left-out line show them escaped, and whole.
  const std::string colour = "\x1b[31mred\xff.lua";
  const std::string shown = "\\x1b[31mred\\xff.lua";
  std::vector<testing::ZipEntrySpec> specs = {{std::string(colour.size(), 'a'), "payload", false, false},
                                              {std::string(colour.size() + 3, 'b'), "x", false, false}};
  std::string bytes = testing::MakeZipBytes(specs);
  testing::RenameZipEntry(bytes, 0, colour);
  testing::RenameZipEntry(bytes, 1, "../" + colour);
  const testing::ZipLayout layout = testing::ReadZipLayout(bytes);
  // The payload follows the 30 fixed bytes and the name, as these entries carry no extra field.
  // Changing one bit of its first byte leaves all the lengths right, so only the checksum can give
  // it away.
  bytes[layout.local_header_offsets[0] + 30 + colour.size()] ^= 1;  // the stored payload: its CRC-32 fails
  const std::string archive = dirs_.WriteFile("names.zip", bytes);
  const ToolRun verify = Pack({"verify", archive});
  EXPECT_EQ(verify.out, archive + ":" + shown + ": CRC-32 check failed\n" +
                        archive + ":../" + shown + ": warning: can never be found: the name holds a '..' component\n");
  const ToolRun extract = Pack({"extract", archive, dirs_.Join("out")});
  // Only the first line is compared, since more may follow for the damaged entry. If there were no
  // newline at all, npos + 1 would wrap to 0 and the empty text would fail the comparison.
  EXPECT_EQ(extract.err.substr(0, extract.err.find('\n') + 1),
            "zr-pack: left out '../" + shown + "': can never be found: the name holds a '..' component\n");

  // A file on disk named so, which create refuses by name.
  dirs_.WriteFile("src/ok.lua", "ok");
  dirs_.WriteFile("src/c:\x01\xfe.lua", "x");
  const ToolRun create = Pack({"create", dirs_.Join("out.gsa"), dirs_.Join("src")});
  EXPECT_EQ(create.status, 1);
  EXPECT_EQ(create.err.substr(0, create.err.find('\n') + 1), "zr-pack: 'c:\\x01\\xfe.lua': not a valid entry name\n");
}

// Entry names of an archive, in listing order.
std::vector<std::string> Names(const std::vector<std::vector<std::string>>& rows) {
  std::vector<std::string> names;
  for (const auto& row : rows) names.push_back(row.at(0));
  return names;
}

TEST_F(PackTest, ExcludedFilesAndVersionControlFoldersAreLeftOut) {
  for (const char* name : {"main.lua", "lib/a.lua", "lib/a.tmp", "x.tmp", "build/out.bin", "lib/build/keep.lua",
                           ".git/HEAD", "lib/.svn/entries", ".hg/store", ".gitignore", "lib/.git"}) {
    dirs_.WriteFile(std::string("src/") + name, name);
  }
  // A subtree left out is not walked: what it holds raises no problem.
  fs::create_symlink("/etc", dirs_.Join("src/build/outside"));
  const std::string archive = dirs_.Join("sel.zip");
  const ToolRun run = Pack({"create", "--format", "zip", "--exclude", "*.tmp", "--exclude=build/", "--exclude",
                            "lib/*.tmp", archive, dirs_.Join("src")});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err,
            "zr-pack: left out .git/ (--include-vcs packs it)\n"
            "zr-pack: left out .hg/ (--include-vcs packs it)\n"
            "zr-pack: left out lib/.svn/ (--include-vcs packs it)\n");
  // A file named like a version-control folder is packed; '*' stays within its folder.
  EXPECT_EQ(Names(List(archive)),
            (std::vector<std::string>{".gitignore", "lib/.git", "lib/a.lua", "lib/build/keep.lua", "main.lua"}));
  // Every file holds its own name, so the size before compression is the sum of the name lengths:
  // 8 + 9 + 18 + 10 + 8 = 53 bytes. The archive's size is printed here without separators, which
  // fits the tool's output only because it stays below 1,000.
  const std::uint64_t before = std::string("main.lua").size() + std::string("lib/a.lua").size() +
                               std::string("lib/build/keep.lua").size() + std::string(".gitignore").size() +
                               std::string("lib/.git").size();
  EXPECT_EQ(run.out, "zr-pack: wrote " + archive + ": 5 entries, " + std::to_string(fs::file_size(archive)) +
                         " bytes (" + std::to_string(before) + " before compression)\n");

  const ToolRun with_vcs = Pack({"create", "--include-vcs", "--exclude", "build/", archive, dirs_.Join("src")});
  ASSERT_EQ(with_vcs.status, 0) << with_vcs.err;
  EXPECT_EQ(with_vcs.err, "");
  // Only build/out.bin is left out now, so 10 of the 11 files remain, among them the two .tmp
  // files, as their patterns are not given this time.
  EXPECT_EQ(Names(List(archive)).size(), 10u);
}

TEST_F(PackTest, SummaryGroupsThousands) {
  // Seven digits need two separators, and the archive adds a header of only 20 bytes, so the two
  // numbers in the summary differ just in their last group. A stored entry has no compressed size
  // field, which is why the header is four bytes shorter than for zlib.
  dirs_.WriteFile("src/big.txt", std::string(1234567, 'z'));
  const std::string archive = dirs_.Join("big.gsa");
  const ToolRun run = Pack({"create", "--method", "stored", archive, dirs_.Join("src")});
  ASSERT_EQ(run.status, 0) << run.err;
  // "CRAN", the name's length and the name, method, size: 4 + 4 + 7 + 1 + 4.
  EXPECT_EQ(run.out, "zr-pack: wrote " + archive + ": 1 entry, 1,234,587 bytes (1,234,567 before compression)\n");
}

TEST_F(PackTest, OutputIsReplacedOnlyWhenItIsAnArchive) {
  dirs_.WriteFile("src/main.lua", "print(1)");
  const std::string src = dirs_.Join("src");
  const std::string notes = dirs_.WriteFile("notes.txt", "my notes");
  const std::string empty = dirs_.WriteFile("empty", "");
  // An empty file is treated like any other file that is not an archive, so it too needs --force.
  for (const std::string& target : {notes, empty}) {
    for (const char* format : {"plain", "zip"}) {
      const ToolRun run = Pack({"create", "--format", format, target, src});
      EXPECT_EQ(run.status, 1) << target;
      EXPECT_EQ(run.err, "zr-pack: '" + target + "' exists and is not an archive; --force replaces it\n");
    }
  }
  EXPECT_EQ(testing::ReadFileBytes(notes), "my notes");
  ASSERT_EQ(Pack({"create", "--force", notes, src}).status, 0);
  EXPECT_EQ(testing::ReadFileBytes(notes).substr(0, 4), "CRAN");
  // An archive of either kind is replaced without asking.
  ASSERT_EQ(Pack({"create", "--format", "zip", notes, src}).status, 0);
  ASSERT_EQ(Pack({"create", notes, src}).status, 0);

  // A folder never, not even with --force; nothing is left beside it.
  const std::string folder = dirs_.MakeDir("out/data.zip");
  dirs_.WriteFile("out/data.zip/inside.txt", "kept");
  for (const bool force : {false, true}) {
    std::vector<std::string> args = {"create", "--format", "zip", folder, src};
    // The option goes directly after the command word, in front of the operands.
    if (force) args.insert(args.begin() + 1, "--force");
    const ToolRun run = Pack(args);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "zr-pack: cannot replace '" + folder + "': Is a directory\n");
  }
  EXPECT_EQ(testing::ReadFileBytes(folder + "/inside.txt"), "kept");
  EXPECT_EQ(std::distance(fs::directory_iterator(dirs_.Join("out")), fs::directory_iterator()), 1);
}

TEST_F(PackTest, ExtractWritesWhatTheLauncherReads) {
  const auto files = MakeFixture("src");
  for (const char* format : {"plain", "zip"}) {
    const std::string archive = dirs_.Join(std::string("x.") + format);
    ASSERT_EQ(Pack({"create", "--format", format, archive, dirs_.Join("src")}).status, 0);
    const std::string out = dirs_.Join(std::string("out-") + format);
    const ToolRun run = Pack({"extract", archive, out});
    ASSERT_EQ(run.status, 0) << run.err;
    std::uint64_t total = 0;
    for (const auto& [name, bytes] : files) {
      EXPECT_EQ(testing::ReadFileBytes(out + "/" + name), bytes) << format << ": " << name;
      total += bytes.size();
    }
    std::size_t count = 0;
    for (const auto& entry : fs::recursive_directory_iterator(out)) count += entry.is_regular_file() ? 1 : 0;
    EXPECT_EQ(count, files.size());
    // The formatting below puts in exactly one separator, so it is right only for totals of four
    // to six digits. The total here is 267,336, and %03d keeps the zeros of a last group such as
    // 007.
    ASSERT_TRUE(total >= 1000 && total < 1000000);
    char grouped[16];
    std::snprintf(grouped, sizeof grouped, "%d,%03d", static_cast<int>(total / 1000), static_cast<int>(total % 1000));
    EXPECT_EQ(run.out, "zr-pack: extracted " + archive + " into " + out + ": 7 entries, " + grouped + " bytes\n");

    // Again: every file exists, and nothing changes without --force.
    dirs_.WriteFile(std::string("out-") + format + "/main.lua", "edited");
    const ToolRun again = Pack({"extract", archive, out});
    EXPECT_EQ(again.status, 1);
    EXPECT_NE(again.err.find("zr-pack: '" + out + "/main.lua' exists; --force replaces it\n"), std::string::npos)
        << again.err;
    EXPECT_EQ(testing::ReadFileBytes(out + "/main.lua"), "edited");
    ASSERT_EQ(Pack({"extract", "--force", archive, out}).status, 0);
    EXPECT_EQ(testing::ReadFileBytes(out + "/main.lua"), files.at("main.lua"));
  }
}

TEST_F(PackTest, ExtractStaysInsideItsFolder) {
  // Stored names no tool of ours writes; the launcher can find none of the first four.
  std::vector<testing::ZipEntrySpec> specs = {{"../up.lua", "u", false, false},
                                              {"/abs.lua", "a", false, false},
                                              {"lib\\win.lua", "w", false, false},
                                              {"a/../../b.lua", "b", false, false},
                                              {"sub/ok.lua", "ok", false, false},
                                              {"sub/ok.lux", "second", false, false},
                                              {"empty/", "", false, true}};
  std::string bytes = testing::MakeZipBytes(specs);
  testing::RenameZipEntry(bytes, 5, "sub/ok.lua");
  const std::string archive = dirs_.WriteFile("hostile.zip", bytes);
  const std::string out = dirs_.Join("box/out");
  const ToolRun run = Pack({"extract", archive, out});
  // Names that are left out are reported but are no failure, so the status is still 0 and the
  // other entries are written.
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err,
            "zr-pack: left out '../up.lua': can never be found: the name holds a '..' component\n"
            "zr-pack: left out '/abs.lua': can never be found: the name is absolute\n"
            "zr-pack: left out 'lib\\win.lua': can never be found: the name holds a backslash\n"
            "zr-pack: left out 'a/../../b.lua': can never be found: the name holds a '..' component\n");
  EXPECT_EQ(testing::ReadFileBytes(out + "/sub/ok.lua"), "ok") << "the first of equal names, as the launcher reads";
  EXPECT_TRUE(fs::is_directory(out + "/empty"));
  std::vector<std::string> written;
  // Lists the parent of the output folder, so that a file written one level too high, such as
  // box/up.lua, would appear too. The result is sorted because the iterator gives no fixed order.
  for (const auto& entry : fs::recursive_directory_iterator(dirs_.Join("box"))) written.push_back(entry.path());
  std::sort(written.begin(), written.end());
  EXPECT_EQ(written, (std::vector<std::string>{out, out + "/empty", out + "/sub", out + "/sub/ok.lua"}));

  // A link in the way is not followed, with or without --force, and nothing is written.
  const std::string elsewhere = dirs_.MakeDir("elsewhere");
  const std::string linked = dirs_.Join("linked");
  dirs_.MakeDir("linked");
  fs::create_symlink(elsewhere, linked + "/sub");
  for (const bool force : {false, true}) {
    const ToolRun refused =
        Pack(force ? std::vector<std::string>{"extract", "--force", archive, linked} : std::vector<std::string>{"extract", archive, linked});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("zr-pack: '" + linked + "/sub': a symbolic link, which extract does not follow\n"),
              std::string::npos)
        << refused.err;
  }
  EXPECT_TRUE(fs::is_empty(elsewhere));
  // The folder empty/ has nothing to do with the link, so finding it absent shows that the refusal
  // comes before the first thing is made.
  EXPECT_FALSE(fs::exists(linked + "/empty"));
}

TEST_F(PackTest, AFolderSwappedForALinkDuringExtractLeadsNoWriteElsewhere) {
  // Files alternate between two folders, so every write walks down again;
  // half-way, one folder is moved away and a link to elsewhere takes its name.
  std::vector<testing::ZipEntrySpec> specs;
  for (int i = 0; i < 200; ++i) {
    for (const char* folder : {"a", "b"}) specs.push_back({std::string(folder) + "/f" + std::to_string(i), "x", false});
  }
  const std::string archive = dirs_.WriteFile("many.zip", testing::MakeZipBytes(specs));
  const std::string out = dirs_.Join("out");
  const std::string elsewhere = dirs_.MakeDir("elsewhere");
  int creates = 0;
  // The hook works only inside this process, which is why the test calls ExtractArchive itself
  // instead of running the tool. Returning 0 lets the step go ahead, so the hook causes no error
  // itself and only swaps the folder.
  platform::SetWriteFault([&](platform::WriteStep step, std::string_view) {
    // The entries alternate a/f0, b/f0, a/f1 and so on, so the first 100 creations cover f0 to f49
    // in both folders, and number 101 is a/f50. That is the name in the expected message, and 100
    // is the number of entries reported as written.
    if (step == platform::WriteStep::kCreate && ++creates == 101) {
      fs::rename(out + "/a", out + "/a.moved");
      fs::create_symlink(elsewhere, out + "/a");
    }
    return 0;
  });
  pack::ExtractResult result;
  std::vector<std::string> problems;
  const bool extracted = pack::ExtractArchive(archive, out, false, result, problems);
  // The hook refers to local variables of this test and stays set until it is replaced, so it must
  // be cleared before they go out of scope.
  platform::SetWriteFault({});
  EXPECT_FALSE(extracted);
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_EQ(problems[0], "cannot write '" + out + "/a/f50': Too many levels of symbolic links");
  EXPECT_TRUE(fs::is_empty(elsewhere));
  EXPECT_EQ(result.entries, 100u);
}

// A stand-in launcher: a script that runs before the archive fused after it.
// A script that passes for a Linux launcher: it carries the identity text
// (after its exit, where the shell never reads).
const std::string kFakeLauncher =
    std::string("#!/bin/sh\necho the launcher ran\nexit 0\n@(#)zr-launcher ") + ZR_VERSION + " linux-x86_64" + '\0';

// Python's zipfile writing `folder` with an archive comment and entry
// comments, neither of which fusing carries over.
const char kPythonZipWrite[] =
    "import os, sys, zipfile\n"
    "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
    "    z.comment = b'made by python'\n"
    "    for root, dirs, files in sorted(os.walk(sys.argv[2])):\n"
    "        for f in sorted(files):\n"
    "            path = os.path.join(root, f)\n"
    "            info = zipfile.ZipInfo.from_file(path, os.path.relpath(path, sys.argv[2]))\n"
    "            info.comment = b'entry comment'\n"
    "            info.compress_type = zipfile.ZIP_DEFLATED\n"
    "            with open(path, 'rb') as data: z.writestr(info, data.read())\n";

// A socket bound at `path`, which stays on disk once the descriptor is closed.
bool MakeSocketFile(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The address holds the path in an array of fixed size. A path that would leave no room for the
  // closing NUL is refused here, because the copy below takes that byte along.
  if (path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  const bool bound = fd >= 0 && bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  if (fd >= 0) close(fd);
  return bound;
}

TEST_F(PackTest, NothingButARegularFileIsEverReplaced) {
  dirs_.WriteFile("src/main.lua", "print(1)");
  const std::string src = dirs_.Join("src");
  const std::string launcher = dirs_.WriteFile("launcher.sh", kFakeLauncher);
  const std::string archive = dirs_.Join("data.zip");
  ASSERT_EQ(Pack({"create", "--format", "zip", archive, src}).status, 0);
  // Opening a FIFO in the usual way waits for the other end, so a tool that looked into its target
  // before checking the type would hang here instead of failing.
  const std::string fifo = dirs_.Join("special/fifo");
  const std::string socket_file = dirs_.Join("special/socket");
  dirs_.MakeDir("special");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  ASSERT_TRUE(MakeSocketFile(socket_file)) << socket_file;
  for (const std::string& target : {fifo, socket_file}) {
    const std::vector<std::vector<std::string>> commands = {
        {"create", target, src},
        {"create", "--force", "--format", "zip", target, src},
        {"fuse", "--force", "--launcher", launcher, target, src},
        {"fuse", "--force", "--launcher", launcher, target, archive},
    };
    for (const auto& args : commands) {
      const ToolRun run = Pack(args);
      EXPECT_EQ(run.status, 1) << args[0] << " " << target;
      EXPECT_EQ(run.err, "zr-pack: cannot replace '" + target + "': not a regular file\n") << args[0];
    }
  }
  EXPECT_TRUE(fs::is_fifo(fifo));
  EXPECT_TRUE(fs::is_socket(socket_file));
  // Nor as a file extract would write, with or without --force; nothing else is written.
  const std::string out = dirs_.MakeDir("out");
  ASSERT_EQ(mkfifo((out + "/main.lua").c_str(), 0644), 0);
  for (const bool force : {false, true}) {
    const ToolRun run = force ? Pack({"extract", "--force", archive, out}) : Pack({"extract", archive, out});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "zr-pack: cannot replace '" + out + "/main.lua': not a regular file\n"
                       "zr-pack: extract of '" + archive + "' failed\n");
  }
  EXPECT_TRUE(fs::is_fifo(out + "/main.lua"));
  // The FIFO and the socket are still the only two things in the folder, so no refused command has
  // left a temporary file beside them.
  EXPECT_EQ(std::distance(fs::directory_iterator(dirs_.Join("special")), fs::directory_iterator()), 2);
}

TEST_F(PackTest, ExtractRefusesAReadOnlyFileBeforeReplacingAny) {
  dirs_.WriteFile("src/a.lua", "new a");
  dirs_.WriteFile("src/b.lua", "new b");
  const std::string archive = dirs_.Join("x.zip");
  ASSERT_EQ(Pack({"create", "--format", "zip", archive, dirs_.Join("src")}).status, 0);
  dirs_.WriteFile("out/a.lua", "old a");
  const std::string locked = dirs_.WriteFile("out/b.lua", "old b");
  // b.lua is the locked one because it comes second. If the files were checked one at a time while
  // writing, a.lua would already hold its new content when b.lua is refused.
  fs::permissions(locked, fs::perms::owner_read);
  const ToolRun run = Pack({"extract", "--force", archive, dirs_.Join("out")});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "zr-pack: cannot replace '" + locked + "': Permission denied\n"
                     "zr-pack: extract of '" + archive + "' failed\n");
  EXPECT_EQ(testing::ReadFileBytes(dirs_.Join("out/a.lua")), "old a") << "checked before anything was written";
  EXPECT_EQ(testing::ReadFileBytes(locked), "old b");
}

TEST_F(PackTest, FoldersArePackedFromAWorkingDirectoryPastThePathLimit) {
  // 22 folders of 200 bytes: the working directory's path is longer than any
  // path the system takes, so the shell enters it one folder at a time.
  const std::string step(200, 'w');
  const std::string deep = testing::MakeDeepTree(dirs_.path(), step, 22, "", "");
  // 22 folders add 22 * 201 = 4,422 bytes, slashes included, which is past the 4,096 bytes that
  // Linux accepts in one path.
  ASSERT_GT(deep.size(), 4400u);
  ASSERT_FALSE(testing::MakeDeepTree(deep, "data", 1, "main.lua", "print(1)").empty());
  // Removes the trees on every way out, including an ASSERT that returns early. The inner data
  // folder has to go first, since the chain of folders above it can be removed only once it is
  // empty. The members refer to values declared before the object, which therefore outlive it.
  struct Cleanup {
    const std::string& root;
    const std::string& deep;
    const std::string& step;
    ~Cleanup() {
      testing::RemoveDeepTree(deep, "data", 1);
      testing::RemoveDeepTree(root, step, 22);
    }
  } cleanup{dirs_.path(), deep, step};
  std::string enter = "cd " + ShellQuote(dirs_.path()) + " && ";
  // With -P the shell changes into the one relative name it is given. The logical form would work
  // from the full path it keeps in PWD, which is too long by the last folders.
  for (int i = 0; i < 22; ++i) enter += "cd -P " + step + " && ";
  const std::string launcher = dirs_.WriteFile("launcher.sh", kFakeLauncher);
  const std::string zip = dirs_.Join("long.zip");
  const std::string fused = dirs_.Join("long-fused");
  // The source is given as the relative name "data", because no full path could reach it. The
  // outputs and the launcher lie near the top of the tree and are named in full.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"create", "--format", "zip", zip, "data"},
        std::vector<std::string>{"fuse", "--launcher", launcher, fused, "data"}}) {
    const ToolRun run = Pack(args, enter);
    ASSERT_EQ(run.status, 0) << args[0] << ": " << run.err;
  }
  ExpectReadsBack(zip, {{"main.lua", "print(1)"}});
  EXPECT_EQ(Pack({"verify", fused}).out, fused + ": 1 entries ok\n");
}

TEST_F(PackTest, FusedExecutablesAreReadByEveryZipTool) {
  const auto files = MakeFixture("src");
  const std::string src = dirs_.Join("src");
  const std::string launcher = dirs_.WriteFile("launcher.sh", kFakeLauncher);
  // What each source is made by; every one is a folder or a ZIP from another tool.
  std::vector<std::pair<std::string, std::string>> sources = {{"folder", ""}};
  if (HasCommand("zip")) {
    sources.push_back({"info-zip.zip", "cd " + ShellQuote(src) + " && zip -qr -X ../info-zip.zip ."});
    // Sizes and CRC-32 after each payload, in data descriptors.
    sources.push_back({"descriptors.zip", "cd " + ShellQuote(src) + " && zip -qr -fd ../descriptors.zip ."});
  }
  if (HasCommand("python3")) {
    sources.push_back({"python.zip", "python3 -c " + ShellQuote(kPythonZipWrite) + " python.zip src"});
  }
  if (HasCommand("7z")) sources.push_back({"7z.zip", "cd " + ShellQuote(src) + " && 7z a -tzip -bd ../7z.zip . >/dev/null"});
  for (const auto& [name, make] : sources) {
    if (!make.empty()) {
      ASSERT_EQ(Run("cd " + ShellQuote(dirs_.path()) + " && " + make).status, 0) << name;
    }
    const std::string source = name == "folder" ? src : dirs_.Join(name);
    const std::string fused = dirs_.Join("fused-" + name);
    const ToolRun run = Pack({"fuse", "--launcher", launcher, fused, source});
    ASSERT_EQ(run.status, 0) << name << ": " << run.err;
    EXPECT_EQ(run.out.rfind("zr-pack: wrote " + fused + ": ", 0), 0u) << run.out;

    const std::string bytes = testing::ReadFileBytes(fused);
    // The launcher must stand unchanged at the front of the result. Running the file below also
    // shows that it was made executable, and the script's exit keeps the shell from reading on
    // into the archive.
    EXPECT_EQ(bytes.substr(0, kFakeLauncher.size()), kFakeLauncher) << name;
    const ToolRun ran = Run(ShellQuote(fused));
    EXPECT_EQ(ran.status, 0) << name;
    EXPECT_EQ(ran.out, "the launcher ran\n") << name;
    // Fused again, the same bytes; and the earlier result is replaced without --force.
    ASSERT_EQ(Pack({"fuse", "--launcher", launcher, fused, source}).status, 0) << name;
    EXPECT_EQ(testing::ReadFileBytes(fused), bytes) << name;

    // The launcher's own directory reader, with offsets counted from the start of the file.
    ZipDirectory directory;
    const auto memory = MakeMemorySource(bytes.data(), bytes.size());
    ASSERT_EQ(directory.Read(*memory), ZipError::kNone) << name;
    std::map<std::string, std::string> found;
    for (const ZipEntry& entry : directory.entries()) {
      // Folder entries are passed over because some of the tools add them and others don't. The
      // map then holds each file name once, and its size is compared with the number of packed
      // files.
      if (!entry.directory) found[std::string(directory.Name(entry))] = "";
    }
    EXPECT_EQ(found.size(), files.size()) << name;
    if (HasCommand("unzip")) {
      const ToolRun tested = Run("unzip -tq " + ShellQuote(fused));
      EXPECT_EQ(tested.status, 0) << name << ": " << tested.out << tested.err;
    }
    if (HasCommand("python3")) {
      const ToolRun listed = Run("python3 -c " + ShellQuote(kPythonZipCheck) + " " + ShellQuote(fused));
      EXPECT_EQ(listed.status, 0) << name << ": " << listed.err;
      // In the other tools' order, and names that are not flagged UTF-8 decode otherwise.
      std::size_t listed_files = 0;
      std::istringstream lines(listed.out);
      // The check prints the name, a tab and the size, and a folder's name ends in a slash, so
      // "/<TAB>" marks a folder and every other line counts as a file.
      for (std::string line; std::getline(lines, line);) listed_files += line.find("/\t") == std::string::npos ? 1 : 0;
      EXPECT_EQ(listed_files, files.size()) << name;
    }
    if (HasCommand("7z")) {
      const ToolRun tested = Run("7z t " + ShellQuote(fused));
      EXPECT_EQ(tested.status, 0) << name << ": " << tested.out << tested.err;
    }
  }
}

TEST_F(PackTest, FusedExecutableIsExecutableAndFollowsTheOutputRules) {
  dirs_.WriteFile("src/main.lua", "print(1)");
  const std::string src = dirs_.Join("src");
  const std::string launcher = dirs_.WriteFile("launcher.sh", kFakeLauncher);
  const std::string fused = dirs_.Join("game");
  ASSERT_EQ(Run("umask 027; " + ShellQuote(ZR_PACK_PATH) + " fuse --launcher " + ShellQuote(launcher) + " " +
                ShellQuote(fused) + " " + ShellQuote(src))
                .status,
            0);
  // A new file of mode 0666 becomes 0640 under the umask 027. Adding the execute right wherever
  // there is a read right gives 0750, while others, who can't read it, get nothing.
  EXPECT_EQ(fs::status(fused).permissions() & fs::perms::mask, fs::perms(0750)) << "x beside each r the umask left";
  // The tools read a program's appended archive as the launcher does, whether fused or simply concatenated.
  ASSERT_EQ(Pack({"create", "--format", "zip", dirs_.Join("plain.zip"), src}).status, 0);
  // Here the offsets inside the ZIP still count from its own start and not from that of the file.
  // The same checks run on both programs, so the reader has to allow for the bytes in front, and
  // list must give the same position for both.
  const std::string catted = dirs_.WriteFile("catted", kFakeLauncher + testing::ReadFileBytes(dirs_.Join("plain.zip")));
  for (const std::string& program : {fused, catted}) {
    const ToolRun verified = Pack({"verify", program});
    EXPECT_EQ(verified.out, program + ": 1 entries ok\n") << verified.err;
    const auto rows = List(program);
    ASSERT_EQ(rows.size(), 1u);
    // There is a single entry and its local header comes first in the archive, so its offset is
    // exactly the length of the launcher.
    EXPECT_EQ(std::stoull(rows[0][4]), kFakeLauncher.size()) << "the local header's offset in the file";
    ASSERT_EQ(Pack({"extract", program, program + "-out"}).status, 0);
    EXPECT_EQ(testing::ReadFileBytes(program + "-out/main.lua"), "print(1)");
    // Its archive moves to another launcher.
    const std::string again = program + "-again";
    ASSERT_EQ(Pack({"fuse", "--launcher", launcher, again, program}).status, 0);
    EXPECT_EQ(Pack({"verify", again}).out, again + ": 1 entries ok\n");
  }
  const ToolRun not_archive = Pack({"list", launcher});
  EXPECT_EQ(not_archive.err, "zr-pack: " + launcher + ": unsupported archive format\n");

  const std::string legacy = dirs_.Join("data.gsa");
  ASSERT_EQ(Pack({"create", legacy, src}).status, 0);
  const std::string notes = dirs_.WriteFile("notes.txt", "my notes");
  const std::vector<std::pair<std::vector<std::string>, std::string>> refused = {
      {{"fuse", "--launcher", dirs_.Join("none"), fused, src},
       "zr-pack: cannot open the launcher '" + dirs_.Join("none") + "': No such file or directory\n"},
      {{"fuse", "--launcher", fused, dirs_.Join("again"), src},
       "zr-pack: the launcher '" + fused + "' already ends in an archive; fuse a launcher without one\n"},
      {{"fuse", "--launcher", launcher, dirs_.Join("g2"), legacy},
       "zr-pack: " + legacy + ": not a ZIP archive zr-pack reads: failed finding central directory\n"},
      {{"fuse", "--launcher", launcher, notes, src},
       "zr-pack: '" + notes + "' exists and is not an archive; --force replaces it\n"},
  };
  for (const auto& [args, message] : refused) {
    const ToolRun run = Pack(args);
    EXPECT_EQ(run.status, 1) << message;
    EXPECT_EQ(run.err, message);
  }
  EXPECT_EQ(testing::ReadFileBytes(notes), "my notes");
  EXPECT_FALSE(fs::exists(dirs_.Join("again")));
  // The launcher beside zr-pack when none is named.
  const std::string beside = fs::path(ZR_PACK_PATH).parent_path() / "zr-launcher";
  if (fs::exists(beside)) {
    // This target holds plain notes, so --force is needed. The block runs only when a launcher has
    // been built beside the tool.
    ASSERT_EQ(Pack({"fuse", "--force", notes, src}).status, 0);
    const std::string expected = testing::ReadFileBytes(beside);
    EXPECT_EQ(testing::ReadFileBytes(notes).substr(0, expected.size()), expected);
  }
}

TEST_F(PackTest, EveryNumberOfThreadsGivesTheSameBytes) {
  MakeFixture("src");
  // Many files of mixed sizes and kinds, so that threads finish out of order.
  std::uint32_t seed = 3;
  for (int i = 0; i < 300; ++i) {
    std::string bytes;
    // Gives sizes from 0 to 19,999 in a scattered order: 0 for the first file, 7,919 for the
    // second, 3,757 for the fourth. Every third file is noise and the rest are runs of 13 equal
    // letters, so the work for neighbouring files differs a lot.
    const int size = (i * 7919) % 20000;
    for (int j = 0; j < size; ++j) {
      seed = seed * 1664525u + 1013904223u;
      bytes += i % 3 == 0 ? static_cast<char>(seed >> 24) : static_cast<char>('a' + (j / 13 + i) % 7);
    }
    dirs_.WriteFile("src/many/" + std::to_string(i) + ".bin", bytes);
  }
  const std::vector<std::vector<std::string>> settings = {
      {"--format", "plain"}, {"--format", "enhanced", "--align", "16", "--method", "auto"},
      {"--format", "zip"},   {"--format", "zip", "--method", "lzma", "--level", "1"}};
  for (const auto& setting : settings) {
    std::string first;
    // The run with one thread comes first and sets the bytes the others are compared with. The
    // empty text stands for leaving --jobs out, so that the tool picks the number itself.
    for (const char* jobs : {"1", "3", ""}) {
      std::vector<std::string> args = {"create"};
      args.insert(args.end(), setting.begin(), setting.end());
      if (*jobs != '\0') args.insert(args.end(), {"--jobs", jobs});
      const std::string archive = dirs_.Join(std::string("jobs-") + jobs);
      args.insert(args.end(), {archive, dirs_.Join("src")});
      const ToolRun run = Pack(args);
      ASSERT_EQ(run.status, 0) << setting[1] << " " << jobs << ": " << run.err;
      const std::string bytes = testing::ReadFileBytes(archive);
      if (first.empty()) {
        first = bytes;
      } else {
        // Compared inside EXPECT_TRUE, so that a failure prints one line and not two whole
        // archives.
        EXPECT_TRUE(bytes == first) << setting[1] << ": --jobs " << jobs << " differs from --jobs 1";
      }
    }
  }
}

TEST_F(PackTest, FirstFailureInOrderIsReportedOnAnyNumberOfThreads) {
  std::vector<pack::SourceFile> sources;
  for (int i = 0; i < 40; ++i) sources.push_back({"f" + std::to_string(100 + i), "", 10});
  // f105 fails last in time but first in order; f110 runs out of memory.
  const pack::SourceReader read = [](const pack::SourceFile& file, std::string& data, std::string& error) {
    // On several threads the delay lets f110, f120 and f130 fail before f105 does. The error
    // reported must still be that of f105, the first in the order of the list.
    if (file.name == "f105") std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Thrown where the writer may be running the reader on a thread of its own, from which an
    // exception that escaped would end the whole process. It has to arrive as an ordinary error
    // that names the file.
    if (file.name == "f110") throw std::bad_alloc();
    if (file.name == "f105" || file.name == "f120" || file.name == "f130") {
      error = "cannot read " + file.name;
      return false;
    }
    data = std::string(10, 'x');
    return true;
  };
  for (const pack::Format format : {pack::Format::kPlain, pack::Format::kZip}) {
    for (const unsigned threads : {1u, 8u}) {
      for (const bool fail_first : {true, false}) {
        std::vector<pack::SourceFile> files = sources;
        // The list starts at f100, so index 5 is f105. Without it f110 is the first in order to
        // fail, which brings out the message about memory.
        if (!fail_first) files.erase(files.begin() + 5);  // f110 is then the first to fail
        pack::OutputFile out;
        std::string error;
        ASSERT_TRUE(out.Create(dirs_.Join("out"), error)) << error;
        pack::CreateOptions options;
        options.format = format;
        options.threads = threads;
        const bool written = format == pack::Format::kZip ? pack::WriteZipArchive(out, files, read, options, error)
                                                          : pack::WriteLegacyArchive(out, files, read, options, error);
        EXPECT_FALSE(written);
        EXPECT_EQ(error, fail_first ? "cannot read f105" : "f110: not enough memory") << threads;
      }
    }
  }
  // None of the eight runs reaches Commit, so no output may ever have appeared under the final
  // name.
  EXPECT_FALSE(fs::exists(dirs_.Join("out")));
}

TEST(PackSourcesTest, NoPathIsMadeFromNarrowText) {
  // On Windows the narrow std::filesystem::path constructor and path::string()
  // use the ANSI code page, which loses names: paths go through the platform seam.
  const std::vector<std::string> narrow = {"filesystem::path(", "fs::path(", ".string()"};
  std::size_t read = 0;
  for (const auto& entry : fs::recursive_directory_iterator(ZR_SOURCE_DIR "/tools")) {
    const std::string file = entry.path().string();
    const bool source = file.ends_with(".cpp") || file.ends_with(".h");
    // Tests are left out, and have to be, as this very file contains the forms it searches for.
    // The search is plain text and would find them in a comment too.
    if (!entry.is_regular_file() || !source || file.ends_with("_test.cpp")) continue;
    ++read;
    std::istringstream lines(testing::ReadFileBytes(file));
    int number = 0;
    for (std::string line; std::getline(lines, line);) {
      ++number;
      for (const std::string& form : narrow) {
        EXPECT_EQ(line.find(form), std::string::npos) << file << ":" << number << ": " << line;
      }
    }
  }
  // Guards against a scan that finds nothing to read, for instance after the folder was moved,
  // which would otherwise pass without having checked a line.
  EXPECT_GT(read, 5u);
}

}  // namespace
}  // namespace zr
