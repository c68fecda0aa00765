// zr-pack's checks of what it is handed: the format an archive's name asks
// for, the launcher a fuse takes and the name it may give the result, and
// applications appended to signed programs.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/temp_dir.h"
#include "zr/version.h"

namespace zr {
namespace {

// The result of one zr-pack run. Pack() leaves status at -1 when the child did not exit by itself,
// so a crash can never pass for an exit status that a test expects.
struct ToolRun {
  int status = -1;
  std::string out;
  std::string err;
};

// Overwrites four bytes in place, lowest byte first, so `bytes` must already reach at + 4. The
// value 0x00004550 becomes 50 45 00 00, which is "PE" and two NULs.
void PutU32(std::string& bytes, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(value >> (8 * i));
}

std::string Identity(const std::string& version, const std::string& platform) {
  // The NUL is added as a char because a string literal would lose it. ParseIdentity needs it to
  // end the platform word and finds no identity without it.
  return "@(#)zr-launcher " + version + " " + platform + '\0';
}

// A script that passes for a Linux launcher.
std::string LinuxLauncher(const std::string& version = ZR_VERSION) {
  // The exit keeps a shell from going on into the identity text and whatever a fuse appends after
  // it.
  return "#!/bin/sh\necho ran\nexit 0\n" + Identity(version, "linux-x86_64");
}

// The headers of a PE32+ file with its 16 data directories, then the
// identity of a Windows launcher.
constexpr std::size_t kOptionalHeader = 0x80 + 4 + 20;
// The data directories of a PE32+ optional header start 112 bytes in and take 8 bytes each; the
// certificate table is number 4. That gives 152 + 112 + 32 = 296, inside the 0x200 bytes
// WindowsLauncher() sets aside.
constexpr std::size_t kCertificateEntry = kOptionalHeader + 112 + 8 * 4;
std::string WindowsLauncher() {
  std::string pe(0x200, '\0');
  pe[0] = 'M';
  pe[1] = 'Z';
  // The DOS header holds the offset of the PE signature at 0x3C; kOptionalHeader counts from the
  // same 0x80, so the two must change together.
  PutU32(pe, 0x3C, 0x80);
  PutU32(pe, 0x80, 0x00004550);  // "PE\0\0"
  pe[kOptionalHeader] = 0x0B;     // PE32+
  pe[kOptionalHeader + 1] = 0x02;
  PutU32(pe, kOptionalHeader + 108, 16);
  return pe + Identity(ZR_VERSION, "windows-x86_64");
}

// `program` as signing leaves it: zero padding to a multiple of 8 and a
// certificate table that the PE header points at.
std::string Signed(std::string program) {
  // Rounds up: 517 bytes become 520, while 520 stay 520.
  program.resize((program.size() + 7) / 8 * 8, '\0');
  // The length is passed because the literal contains NULs and would otherwise be cut at the first
  // one.
  const std::string table = std::string("\x10\x00\x00\x00\x00\x02\x02\x00", 8) + "SIGNATURE";
  // This entry holds a file offset, taken after the padding and before the table is appended, so
  // it is exactly where the table will start.
  PutU32(program, kCertificateEntry, static_cast<std::uint32_t>(program.size()));
  PutU32(program, kCertificateEntry + 4, static_cast<std::uint32_t>(table.size()));
  return program + table;
}

class FuseChecksTest : public ::testing::Test {
 protected:
  // Runs zr-pack to its end and collects both streams through files. These lie in `scratch_`,
  // apart from the inputs and outputs that the tests keep in `dirs_`.
  ToolRun Pack(const std::vector<std::string>& args) {
    const std::string out = scratch_.Join("stdout");
    const std::string err = scratch_.Join("stderr");
    const testing::ChildOutcome outcome = testing::RunChild(ZR_PACK_PATH, args, dirs_.path(), out, err);
    return {outcome.exited ? outcome.status : -1, testing::ReadFileBytes(out), testing::ReadFileBytes(err)};
  }

  // Exactly two files go in, which is where the "2 entries ok" expected of verify comes from.
  void SetUp() override {
    dirs_.WriteFile("src/bootstrap.json", R"({"entry": "main.lua"})");
    dirs_.WriteFile("src/main.lua", "print('game')");
    src_ = dirs_.Join("src");
  }

  testing::TempDir dirs_;
  testing::TempDir scratch_;
  std::string src_;
};

TEST_F(FuseChecksTest, CreateTakesTheFormatFromTheNameUnlessToldOtherwise) {
  // Each case holds the arguments after "create", with the output name last, and the first four
  // bytes the archive must have.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"data.zip"}, "PK\3\4"},
      {{"DATA.ZIP"}, "PK\3\4"},
      {{"data.gsa"}, "CRAN"},
      {{"data.nac"}, "DRAN"},
      {{"--align", "64", "aligned.nac"}, "DRAN"},
      {{"data.bin"}, "CRAN"},
      {{"zip.d/data"}, "CRAN"},  // a dot in a folder's name says nothing
      {{"--format", "zip", "data.gsa"}, "PK\3\4"},
      {{"--format", "plain", "data.zip"}, "CRAN"},
      {{"--format", "enhanced", "data.zip"}, "DRAN"},
  };
  dirs_.MakeDir("zip.d");
  for (const auto& [options, signature] : cases) {
    std::vector<std::string> args = {"create"};
    args.insert(args.end(), options.begin(), options.end());
    // The output name is the last argument only until the source folder is added, so it is made a
    // full path first.
    const std::string output = dirs_.Join(args.back());
    args.back() = output;
    args.push_back(src_);
    const ToolRun run = Pack(args);
    ASSERT_EQ(run.status, 0) << options.back() << ": " << run.err;
    EXPECT_EQ(testing::ReadFileBytes(output).substr(0, 4), signature) << options.back();
  }
  // An explicit format other than enhanced still refuses an alignment.
  const ToolRun refused = Pack({"create", "--format", "plain", "--align", "64", dirs_.Join("x.nac"), src_});
  // Options that contradict each other end with status 2, whereas the launchers refused in the
  // tests below give 1.
  EXPECT_EQ(refused.status, 2);
  EXPECT_EQ(refused.err.substr(0, refused.err.find('\n')), "zr-pack: --align needs --format enhanced");
}

TEST_F(FuseChecksTest, FuseTakesOnlyALauncherAndNamesItsOutputForItsPlatform) {
  const std::string linux_launcher = dirs_.WriteFile("linux-launcher", LinuxLauncher());
  const std::string windows_launcher = dirs_.WriteFile("windows-launcher.exe", WindowsLauncher());
  const std::string script = dirs_.WriteFile("tool.sh", "#!/bin/sh\necho zr-launcher\n");
  // Both lines carry the full prefix but no valid identity follows. After the first, a space is
  // found at position 16 but no NUL ends a platform; after the second, "1.0" has no space behind
  // it.
  const std::string lookalike = dirs_.WriteFile("lookalike", "@(#)zr-launcher \n@(#)zr-launcher 1.0\n");
  struct Case {
    std::string launcher;
    std::string output;
    std::string error;  // "" when it is written
  };
  // Order matters: the refused cases come before the ones that write "game" and "Game.EXE". A file
  // left by an earlier success would make the check for an empty output fail.
  const std::vector<Case> cases = {
      {script, "game", "zr-pack: '" + script + "' is not a zr-launcher executable\n"},
      {lookalike, "game", "zr-pack: '" + lookalike + "' is not a zr-launcher executable\n"},
      {windows_launcher, "game",
       "zr-pack: the launcher '" + windows_launcher + "' is for Windows: OUTPUT must end in .exe\n"},
      {linux_launcher, "game.exe",
       "zr-pack: the launcher '" + linux_launcher + "' is for linux-x86_64: OUTPUT may not end in .exe\n"},
      {windows_launcher, "Game.EXE", ""},
      {linux_launcher, "game", ""},
  };
  for (const Case& c : cases) {
    const std::string output = dirs_.Join(c.output);
    const ToolRun run = Pack({"fuse", "--launcher", c.launcher, output, src_});
    EXPECT_EQ(run.err, c.error) << c.launcher << " -> " << c.output;
    EXPECT_EQ(run.status, c.error.empty() ? 0 : 1) << c.launcher << " -> " << c.output;
    EXPECT_EQ(testing::ReadFileBytes(output).empty(), !c.error.empty()) << c.output;
  }
  // Another version is taken, with a warning naming both.
  const std::string old = dirs_.WriteFile("old-launcher", LinuxLauncher("0.0.9"));
  const ToolRun run = Pack({"fuse", "--launcher", old, dirs_.Join("old-game"), src_});
  EXPECT_EQ(run.status, 0) << run.err;
  // A warning goes to the error stream while the status stays 0, so text there does not by itself
  // mean failure.
  EXPECT_EQ(run.err, "zr-pack: warning: the launcher '" + old + "' is version 0.0.9, this zr-pack is version " +
                         ZR_VERSION + "\n");
}

TEST_F(FuseChecksTest, ApplicationsAppendedToSignedProgramsAreRead) {
  const std::string launcher = dirs_.WriteFile("launcher.exe", WindowsLauncher());
  const std::string fused = dirs_.Join("game.exe");
  ASSERT_EQ(Pack({"fuse", "--launcher", launcher, fused, src_}).status, 0);
  // With the signature added, the ZIP archive no longer ends where the file does; the reader has
  // to find its end before the certificate table.
  const std::string signed_game = dirs_.WriteFile("signed.exe", Signed(testing::ReadFileBytes(fused)));

  const ToolRun listed = Pack({"list", signed_game});
  EXPECT_EQ(listed.status, 0) << listed.err;
  EXPECT_NE(listed.out.find("main.lua\t"), std::string::npos) << listed.out;
  EXPECT_EQ(Pack({"verify", signed_game}).out, signed_game + ": 2 entries ok\n");
  const ToolRun extracted = Pack({"extract", signed_game, dirs_.Join("out")});
  EXPECT_EQ(extracted.status, 0) << extracted.err;
  EXPECT_EQ(testing::ReadFileBytes(dirs_.Join("out/main.lua")), "print('game')");
  // The application moves to another launcher; the result is an archive that may be replaced.
  const std::string moved = dirs_.Join("moved.exe");
  // Here the source is a program instead of a folder, and its two entries must arrive in the new
  // file.
  EXPECT_EQ(Pack({"fuse", "--launcher", launcher, moved, signed_game}).status, 0);
  EXPECT_EQ(Pack({"verify", moved}).out, moved + ": 2 entries ok\n");
  EXPECT_EQ(Pack({"fuse", "--launcher", launcher, signed_game, src_}).status, 0) << "a signed game is an archive";

  // A launcher that already holds an application, signed or not, is refused.
  const std::string signed_launcher = dirs_.WriteFile("signed-launcher.exe", Signed(testing::ReadFileBytes(moved)));
  // The first holder ends in its archive, the second in a signature behind it; both must be
  // recognised.
  for (const std::string& holder : {moved, signed_launcher}) {
    const ToolRun run = Pack({"fuse", "--launcher", holder, dirs_.Join("twice.exe"), src_});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "zr-pack: the launcher '" + holder +
                           "' already ends in an archive; fuse a launcher without one\n");
  }
}

TEST_F(FuseChecksTest, VerifyChecksAnApplicationInsideAProgramOnly) {
  dirs_.WriteFile("mount/levels/one.lua", "return {");  // a mount: no configuration, and a damaged script
  const std::string launcher = dirs_.WriteFile("launcher", LinuxLauncher());
  const std::string game = dirs_.Join("game"), archive = dirs_.Join("mount.zip");
  ASSERT_EQ(Pack({"fuse", "--launcher", launcher, game, dirs_.Join("mount")}).status, 0);
  // The same folder is packed both ways, so any difference in what verify says comes from the
  // program around the archive.
  ASSERT_EQ(Pack({"create", archive, dirs_.Join("mount")}).status, 0);
  const ToolRun fused = Pack({"verify", game});
  // The unfinished script does not fail the run, and the missing configuration is only a warning.
  EXPECT_EQ(fused.status, 0);
  EXPECT_EQ(fused.err, "zr-pack: warning: no launch configuration in '" + game +
                           "': the launcher would not start it; add bootstrap.json\n");
  const ToolRun plain = Pack({"verify", archive});
  EXPECT_EQ(plain.status, 0);
  // A plain archive may be a mere mount, so verify does not mention the absent configuration.
  EXPECT_EQ(plain.err, "");
}

}  // namespace
}  // namespace zr
