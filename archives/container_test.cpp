// Archive recognition, the failures of OpenArchive and the sharing of one
// container per path through the cache.
#include "archives/archive_cache.h"
#include "archives/container.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "archives/containers_internal.h"
#include "archives/little_endian.h"
#include "foundation/platform.h"
#include "foundation/platform_test_hooks.h"
#include "tests/support/legacy_writer.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip_writer.h"

namespace zr {
namespace {

using zr::testing::LegacyArchiveSpec;
using zr::testing::MakeLegacyBytes;
using zr::testing::MakeZipBytes;
using zr::testing::TempDir;
using zr::testing::ZipEntrySpec;

// Writes small archives into temporary directories, or holds them as byte strings, opens them and
// checks the container, kind and error text that come back. The error and kind variables start
// with marker values, so a test can tell an output that was set from one left alone. The cache
// tests depend on call order: what an open returns turns on whether an earlier shared pointer to
// the same path is still held. The constant here is the smallest ZIP, a lone
// end-of-central-directory record: 4 signature bytes and 18 zero bytes make 22, with zero entry
// counts.
const std::string kEmptyZip = std::string("PK\5\6", 4) + std::string(18, '\0');

std::string OneEntryZip(const std::string& name, const std::string& data = "x") {
  return MakeZipBytes({ZipEntrySpec{name, data}});
}

// One input of the parameterised test. `error` is compared only when `ok` is false; on success the
// test requires the caller's error string to be left as it was.
struct OpenCase {
  const char* label;
  std::string bytes;
  bool ok;
  const char* error;  // expected on failure
  ArchiveKind kind;
};
// GoogleTest finds this by argument-dependent lookup and prints the label instead of a raw dump of
// the struct.
void PrintTo(const OpenCase& c, std::ostream* os) { *os << c.label; }

class OpenArchiveTest : public ::testing::TestWithParam<OpenCase> {
 protected:
  TempDir dir_;
};

// The kind and the result are separate answers: a file with a ZIP signature and a broken body
// fails to open yet still reports kZip, so both are checked in every case.
TEST_P(OpenArchiveTest, ReportsKindAndError) {
  const OpenCase& c = GetParam();
  std::string path = dir_.WriteFile("data.nac", c.bytes);
  std::shared_ptr<AssetContainer> out;
  // The marker text shows that a successful open does not write to `error`, not even to clear it.
  std::string error = "unset";
  ArchiveKind kind = ArchiveKind::kUnrecognised;
  ASSERT_EQ(OpenArchive(path, out, error, &kind), c.ok) << error;
  EXPECT_EQ(kind, c.kind);
  if (c.ok) {
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->kind, c.kind);
    EXPECT_EQ(out->path, path);
    EXPECT_EQ(error, "unset");
  } else {
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(error, c.error);
    // A failed open must not leave the path in the cache.
    EXPECT_FALSE(ArchiveCacheHasEntry(path));
  }
}

// The inputs move the point of failure step by step. Fewer than 4 bytes give no signature; 4
// unknown bytes give no format; "PK\3\4" alone is known as ZIP but cannot hold a 22-byte end
// record; the inputs of 204 and 64 bytes are long enough for one but contain none, which gives a
// different error.
INSTANTIATE_TEST_SUITE_P(
    Signatures, OpenArchiveTest,
    ::testing::Values(
        OpenCase{"Empty", "", false, "truncated archive header", ArchiveKind::kUnrecognised},
        OpenCase{"OneByte", "P", false, "truncated archive header", ArchiveKind::kUnrecognised},
        OpenCase{"ThreeBytes", "PK\3", false, "truncated archive header", ArchiveKind::kUnrecognised},
        OpenCase{"Rar", "Rar!\x1a\x07\x00 and more", false, "unsupported archive format", ArchiveKind::kUnrecognised},
        OpenCase{"TextFile", "return 1\n", false, "unsupported archive format", ArchiveKind::kUnrecognised},
        OpenCase{"ZipHeaderAlone", "PK\3\4", false, "not a ZIP archive", ArchiveKind::kZip},
        OpenCase{"ZipWithoutEndRecord", "PK\3\4" + std::string(200, '\0'), false,
                 "failed finding central directory", ArchiveKind::kZip},
        OpenCase{"SpanningMarkerOnly", "PK\7\x08" + std::string(60, 'z'), false,
                 "failed finding central directory", ArchiveKind::kZip},
        OpenCase{"EmptyZip", kEmptyZip, true, "", ArchiveKind::kZip},
        OpenCase{"ZipWithEntry", OneEntryZip("a.txt"), true, "", ArchiveKind::kZip}),
    [](const ::testing::TestParamInfo<OpenCase>& info) { return info.param.label; });

// The open fails before any signature is read, so the kind keeps its initial value. The message
// quotes the path exactly as the caller gave it.
TEST(OpenArchive, MissingFileNamesPathAndSystemError) {
  TempDir dir;
  std::string path = dir.Join("absent.zip");
  std::shared_ptr<AssetContainer> out;
  std::string error;
  ArchiveKind kind = ArchiveKind::kUnrecognised;
  EXPECT_FALSE(OpenArchive(path, out, error, &kind));
  EXPECT_EQ(error, "failed to open '" + path + "': No such file or directory");
  EXPECT_EQ(kind, ArchiveKind::kUnrecognised);
  EXPECT_FALSE(ArchiveCacheHasEntry(path));
}

// The byte 0xFF never occurs in valid UTF-8. Linux takes it as part of a file name, whereas on
// Windows the conversion to UTF-16 must fail and be reported like any other failed open. In the
// literal, the dot ends the hex escape; a hex digit there would be taken into it.
TEST(OpenArchive, PathIsBytesOnLinuxAndUtf8OnWindows) {
  TempDir dir;
  std::shared_ptr<AssetContainer> out;
  std::string error;
#ifdef _WIN32  // names become UTF-16 there
  const std::string invalid = dir.Join("bad\xff.zip");
  EXPECT_FALSE(OpenArchive(invalid, out, error, nullptr));
  EXPECT_EQ(error, "failed to open '" + invalid + "': Invalid or incomplete multibyte or wide character");
#else
  EXPECT_TRUE(OpenArchive(dir.WriteFile("bad\xff.zip", kEmptyZip), out, error, nullptr)) << error;
#endif
}

// The file whose signature was read is the one the container goes on reading.
TEST(OpenArchive, OpensTheFileOnce) {
  TempDir dir;
  LegacyArchiveSpec legacy;
  legacy.entries.push_back({});
  legacy.entries.back().alias = "a.txt";
  legacy.entries.back().data = "a";
  const std::string paths[] = {dir.WriteFile("data.zip", OneEntryZip("a.txt")),
                               dir.WriteFile("data.gsa", MakeLegacyBytes(legacy))};
  for (const std::string& path : paths) {
    int opens = 0;
    // The hook counts each open and returns 0, which lets the open go ahead. It is active during
    // the read as well, so a reader that reopened the file by path would raise the count to 2.
    platform::SetOpenFault([&opens](const std::string&) { return ++opens, 0; });
    std::shared_ptr<AssetContainer> out;
    std::string error, data;
    const bool opened = OpenArchive(path, out, error, nullptr);
    // The short circuit keeps `out` from being dereferenced after a failed open, and `error` then
    // still holds the reason for the message below.
    const bool read = opened && out->ReadEntry("a.txt", data, &error);
    // The hook refers to the local `opens`, so it has to be removed before this iteration ends.
    platform::SetOpenFault(nullptr);
    EXPECT_TRUE(read) << path << ": " << error;
    EXPECT_EQ(opens, 1) << path;
  }
}

// Passing null for the kind has to work on both the success path and the failure path.
TEST(OpenArchive, KindIsOptional) {
  TempDir dir;
  std::shared_ptr<AssetContainer> out;
  std::string error;
  EXPECT_TRUE(OpenArchive(dir.WriteFile("a.zip", kEmptyZip), out, error, nullptr));
  EXPECT_FALSE(OpenArchive(dir.WriteFile("b.zip", "PK\3\4"), out, error, nullptr));
  EXPECT_EQ(error, "not a ZIP archive");
}

TEST(OpenArchive, ContentDecidesTheKindNotTheName) {
  TempDir dir;
  std::string path = dir.WriteFile("data.gsa", OneEntryZip("scripts/main.lua", "print(1)"));
  std::shared_ptr<AssetContainer> out;
  std::string error;
  ArchiveKind kind = ArchiveKind::kUnrecognised;
  ASSERT_TRUE(OpenArchive(path, out, error, &kind)) << error;
  EXPECT_EQ(kind, ArchiveKind::kZip);
  EXPECT_TRUE(out->HasEntry("scripts/main.lua"));
  EXPECT_EQ(out->DescribeEntry("scripts/main.lua"), path + ":scripts/main.lua");
}

TEST(OpenArchive, LegacySignaturesReachTheLegacyReaderWhateverTheName) {
  TempDir dir;
  for (const char* magic : {"CRAN", "DRAN"}) {
    std::string path = dir.WriteFile(std::string(magic) + ".zip", std::string(magic) + "\x01");
    std::shared_ptr<AssetContainer> out;
    std::string error;
    ArchiveKind kind = ArchiveKind::kUnrecognised;
    // The result is ignored on purpose: five bytes serve only to carry the signature, and the
    // reported kind already shows which reader was chosen.
    OpenArchive(path, out, error, &kind);
    EXPECT_EQ(kind, ArchiveKind::kLegacy) << magic;
  }
}

TEST(OpenArchive, LegacyArchiveNamedZipOpensAsLegacy) {
  TempDir dir;
  zr::testing::LegacyArchiveSpec spec;
  spec.entries.push_back({.alias = "scripts/main.lua", .method = 0, .data = "print(1)"});
  std::string path = dir.WriteFile("data.zip", zr::testing::MakeLegacyBytes(spec));
  std::shared_ptr<AssetContainer> out;
  std::string error;
  ArchiveKind kind = ArchiveKind::kUnrecognised;
  ASSERT_TRUE(OpenArchive(path, out, error, &kind)) << error;
  EXPECT_EQ(kind, ArchiveKind::kLegacy);
  EXPECT_EQ(out->kind, ArchiveKind::kLegacy);
  EXPECT_TRUE(out->HasEntry("scripts/main.lua"));
}

// `first` stays alive throughout, which is what keeps the cached container usable. The second call
// must return the same pointer and also fill in the kind, although no signature can be read from
// the removed file.
TEST(ArchiveCache, SharesOneContainerWhileOwnedWithoutTouchingTheFile) {
  TempDir dir;
  std::string path = dir.WriteFile("data.zip", OneEntryZip("a.txt"));
  std::shared_ptr<AssetContainer> first;
  std::string error;
  ArchiveKind kind = ArchiveKind::kUnrecognised;
  ASSERT_TRUE(OpenArchive(path, first, error, &kind)) << error;
  std::filesystem::remove(path);  // a second open that touched the file would fail

  std::shared_ptr<AssetContainer> second;
  ArchiveKind second_kind = ArchiveKind::kUnrecognised;
  ASSERT_TRUE(OpenArchive(path, second, error, &second_kind)) << error;
  EXPECT_EQ(second.get(), first.get());
  EXPECT_EQ(second_kind, ArchiveKind::kZip);
}

TEST(ArchiveCache, ReopensAfterTheLastOwnerLetGo) {
  TempDir dir;
  std::string path = dir.WriteFile("data.zip", OneEntryZip("old.txt"));
  std::shared_ptr<AssetContainer> out;
  std::string error;
  ASSERT_TRUE(OpenArchive(path, out, error, nullptr)) << error;
  // This drops the last owner. The cache does not keep the container alive itself, so the next
  // open has to read the file again.
  out.reset();
  EXPECT_TRUE(ArchiveCacheHasEntry(path));  // expired, not yet removed

  dir.WriteFile("data.zip", OneEntryZip("new.txt"));
  ASSERT_TRUE(OpenArchive(path, out, error, nullptr)) << error;
  EXPECT_TRUE(out->HasEntry("new.txt"));
  EXPECT_FALSE(out->HasEntry("old.txt"));

  // The reopened container takes over the path's place in the cache, so a further open shares it.
  std::shared_ptr<AssetContainer> again;
  ASSERT_TRUE(OpenArchive(path, again, error, nullptr));
  EXPECT_EQ(again.get(), out.get());
}

TEST(ArchiveCache, FailedReopenLeavesNoEntry) {
  TempDir dir;
  std::string path = dir.WriteFile("data.zip", OneEntryZip("a.txt"));
  std::shared_ptr<AssetContainer> out;
  std::string error;
  ASSERT_TRUE(OpenArchive(path, out, error, nullptr)) << error;
  // Without this reset the next open would return the living container and never see the damaged
  // file. The expired cache entry is still there at this point, and the failed open must remove
  // it.
  out.reset();
  dir.WriteFile("data.zip", "PK\3\4");
  ArchiveKind kind = ArchiveKind::kUnrecognised;
  EXPECT_FALSE(OpenArchive(path, out, error, &kind));
  EXPECT_EQ(kind, ArchiveKind::kZip);
  EXPECT_EQ(out, nullptr);
  EXPECT_FALSE(ArchiveCacheHasEntry(path));
}

// Both spellings lead to the same file, but the cache does not normalise paths, so each gets its
// own container, and each container keeps the spelling it was opened with.
TEST(ArchiveCache, PathsAreKeysByteForByte) {
  TempDir dir;
  dir.WriteFile("data.zip", OneEntryZip("a.txt"));
  std::shared_ptr<AssetContainer> plain, dotted;
  std::string error;
  ASSERT_TRUE(OpenArchive(dir.Join("data.zip"), plain, error, nullptr)) << error;
  ASSERT_TRUE(OpenArchive(dir.Join("./data.zip"), dotted, error, nullptr)) << error;
  EXPECT_NE(plain.get(), dotted.get());
  EXPECT_EQ(dotted->path, dir.Join("./data.zip"));
}

TEST(ArchiveKinds, NamesAndSignatures) {
  EXPECT_STREQ(ArchiveKindName(ArchiveKind::kZip), "ZIP");
  EXPECT_STREQ(ArchiveKindName(ArchiveKind::kLegacy), "Legacy");
  // Values other than the two named kinds fall back to a generic word, even when they lie outside
  // the enumeration, so the name can go straight into a message.
  for (int other : {0, 3, -1}) EXPECT_STREQ(ArchiveKindName(static_cast<ArchiveKind>(other)), "archive");

  // Signatures are the first four file bytes read as a little-endian number: 50 4B 03 04,
  // "PK\3\4", becomes 0x04034B50, and "CRAN" becomes 0x4E415243.
  EXPECT_EQ(ArchiveKindFromSignature(0x04034B50), ArchiveKind::kZip);
  // An archive without entries starts directly with its end record, so that signature must count
  // as ZIP too.
  EXPECT_EQ(ArchiveKindFromSignature(0x06054B50), ArchiveKind::kZip);
  EXPECT_EQ(ArchiveKindFromSignature(0x08074B50), ArchiveKind::kZip);
  EXPECT_EQ(ArchiveKindFromSignature(0x4E415243), ArchiveKind::kLegacy);
  EXPECT_EQ(ArchiveKindFromSignature(0x4E415244), ArchiveKind::kLegacy);
  EXPECT_EQ(ArchiveKindFromSignature(0x504B0304), ArchiveKind::kUnrecognised);  // big-endian reading
  EXPECT_EQ(ArchiveKindFromSignature(0x02014B50), ArchiveKind::kUnrecognised);  // central header
}

// Recognition looks no further than the signature: "PK\3\4" alone is a ZIP here, though
// OpenArchive rejects the same four bytes.
TEST(ArchiveKinds, RecogniseArchiveReadsTheFirstFourBytes) {
  TempDir dir;
  const struct {
    std::string bytes;
    ArchiveKind kind;
    const char* error;
  } cases[] = {
      {"", ArchiveKind::kUnrecognised, "truncated archive header"},
      {"PK\3", ArchiveKind::kUnrecognised, "truncated archive header"},
      {"PK\3\4", ArchiveKind::kZip, "unset"},
      {"PK\7\x08 and more", ArchiveKind::kZip, "unset"},
      {"DRAN", ArchiveKind::kLegacy, "unset"},
      {"Rar!", ArchiveKind::kUnrecognised, "unsupported archive format"},
  };
  for (const auto& c : cases) {
    // Every case rewrites the same path, so each answer has to come from the file's present
    // content.
    std::string path = dir.WriteFile("f.bin", c.bytes);
    std::string error = "unset";
    EXPECT_EQ(RecogniseArchive(path, error), c.kind) << c.bytes;
    EXPECT_EQ(error, c.error) << c.bytes;
  }
  std::string error;
  std::string missing = dir.Join("none");
  EXPECT_EQ(RecogniseArchive(missing, error), ArchiveKind::kUnrecognised);
  EXPECT_EQ(error, "failed to open '" + missing + "': No such file or directory");
}

// Archives held in memory open as their files do, with no file at all.
TEST(OpenArchiveSource, OpensEitherKindFromMemory) {
  zr::testing::LegacyArchiveSpec legacy;
  legacy.entries = {{"main.lua", 0, "print(1)"}};
  struct Case {
    const char* label;
    std::string bytes;
    ArchiveKind kind;
    const char* error;  // "" for success
  } cases[] = {
      {"zip", OneEntryZip("main.lua", "print(1)"), ArchiveKind::kZip, ""},
      {"legacy", zr::testing::MakeLegacyBytes(legacy), ArchiveKind::kLegacy, ""},
      {"empty zip", kEmptyZip, ArchiveKind::kZip, ""},
      {"three bytes", "PK\3", ArchiveKind::kUnrecognised, "truncated archive header"},
      {"other", "Rar!\x1a\x07", ArchiveKind::kUnrecognised, "unsupported archive format"},
      {"zip without an end record", "PK\3\4" + std::string(40, 'x'), ArchiveKind::kZip, "failed finding central directory"},
      {"legacy cut in its table", "CRAN\x01\x02", ArchiveKind::kLegacy, "truncated archive end marker"},
  };
  for (const Case& c : cases) {
    std::string error;
    ArchiveKind kind = ArchiveKind::kUnrecognised;
    // The source is built over the bytes of `c`, which outlive the container, as that is local to
    // the loop body. "mem" is only a label and names no file.
    auto container = OpenArchiveSource(MakeMemorySource(c.bytes.data(), c.bytes.size()), "mem", error, &kind);
    EXPECT_EQ(kind, c.kind) << c.label;
    if (*c.error != '\0') {
      EXPECT_EQ(container, nullptr) << c.label;
      EXPECT_EQ(error, c.error) << c.label;
      continue;
    }
    ASSERT_NE(container, nullptr) << c.label << ": " << error;
    EXPECT_EQ(container->kind, c.kind);
    // This also runs for the empty ZIP: describing an entry just joins label and name, whether or
    // not the entry exists.
    EXPECT_EQ(container->DescribeEntry("main.lua"), "mem:main.lua");
    // The empty ZIP opens but has no main.lua to read.
    if (c.bytes == kEmptyZip) continue;
    std::string data;
    ASSERT_TRUE(container->ReadEntry("main.lua", data, &error)) << c.label << ": " << error;
    EXPECT_EQ(data, "print(1)") << c.label;
  }
}

TEST(LittleEndian, DecodesHighBytesWithoutSignExtension) {
  const unsigned char bytes[] = {0x00, 0xFE, 0xFF, 0x80, 0x01, 0x02, 0x03, 0x04, 0xF0};
  // Odd offsets: the helper must not assume aligned input.
  EXPECT_EQ(DecodeLe16(bytes + 1), 0xFFFEu);
  // Bytes FE FF 80 01 give 0x0180FFFE. Were 0x80 widened as a signed value, its upper bits would
  // overwrite the top byte and give 0xFF80FFFE.
  EXPECT_EQ(DecodeLe32(bytes + 1), 0x0180FFFEu);
  // Reads the eight bytes from offset 1 to the very end of the nine-byte array; the final 0xF0
  // tests a set high bit in the top position.
  EXPECT_EQ(DecodeLe64(bytes + 1), 0xF00403020180FFFEull);
}

}  // namespace
}  // namespace zr
