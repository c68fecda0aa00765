// The ZIP container: names exactly as stored, directory entries, and reads
// that hold each entry to its declared size, method, encryption and CRC.
#include <gtest/gtest.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "archives/appended_archive.h"
#include "archives/containers_internal.h"
#include "archives/resident_memory.h"
#include "archives/stream_check.h"
#include "archives/zip_directory.h"
#include "foundation/log.h"
#include "foundation/platform.h"
#include "foundation/platform_test_hooks.h"
#include "tests/support/sample_bytes.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip_writer.h"

namespace zr {
namespace {

using zr::testing::GetU16;
using zr::testing::GetU32;
using zr::testing::MakeZipBytes;
using zr::testing::PutU16;
using zr::testing::PutU32;
using zr::testing::ReadZipLayout;
using zr::testing::RenameZipEntry;
using zr::testing::TempDir;
using zr::testing::ZipEntrySpec;
using zr::testing::ZipLayout;

// Field offsets within the central and the local header.
constexpr int kCentralMadeBy = 4, kCentralFlags = 8, kCentralMethod = 10, kCentralCrc = 16,
              kCentralCompSize = 20, kCentralSize = 24, kCentralAttributes = 38, kCentralLocalOffset = 42;
// The central header has a two-byte "made by" field that the local one lacks, so the fields they
// share sit two bytes earlier here: flags at 6 instead of 8, CRC at 14 instead of 16, size at 22
// instead of 24.
constexpr int kLocalFlags = 6, kLocalMethod = 8, kLocalCrc = 14, kLocalCompSize = 18, kLocalSize = 22,
              kLocalNameLength = 26, kLocalExtraLength = 28;

// Bytes that deflate well but not trivially, so streams span several blocks,
// and bytes deflate cannot shrink.
std::string Sample(std::size_t size, std::uint32_t seed = 1) { return zr::testing::SampleBytes(size, seed); }
std::string Noise(std::size_t size) { return zr::testing::NoiseBytes(size); }

// Both headers of entry `index` carry the field; patch them alike.
void Patch16(std::string& bytes, std::size_t index, int central, int local, std::uint16_t value) {
  // The layout is read once, before either write. Both writes replace bytes in place, so the
  // offsets stay good for the second. An `index` past the last entry makes at() throw instead of
  // patching a stray spot.
  ZipLayout layout = ReadZipLayout(bytes);
  PutU16(bytes, layout.central_header_offsets.at(index) + central, value);
  PutU16(bytes, layout.local_header_offsets.at(index) + local, value);
}

// The container takes its sizes and CRC from the central directory and reads just the signature
// and the two lengths from the local header. Patching both copies keeps the archive consistent
// with itself, so a test sees the effect of the value and not of a disagreement.
void Patch32(std::string& bytes, std::size_t index, int central, int local, std::uint32_t value) {
  ZipLayout layout = ReadZipLayout(bytes);
  PutU32(bytes, layout.central_header_offsets.at(index) + central, value);
  PutU32(bytes, layout.local_header_offsets.at(index) + local, value);
}

// Lets a test make damage relative to what the writer stored, such as a CRC with one bit flipped
// or a size off by one, without knowing the true value.
std::uint32_t CentralU32(const std::string& bytes, std::size_t index, int field) {
  return GetU32(bytes, ReadZipLayout(bytes).central_header_offsets.at(index) + field);
}

// Tests check this before they rely on a method: an entry stored where deflate was asked for would
// leave the decoder untested.
std::uint16_t CentralMethod(const std::string& bytes, std::size_t index) {
  return GetU16(bytes, ReadZipLayout(bytes).central_header_offsets.at(index) + kCentralMethod);
}

// Where the entry's payload starts.
std::uint64_t PayloadOffset(const std::string& bytes, std::size_t index) {
  std::uint64_t local = ReadZipLayout(bytes).local_header_offsets.at(index);
  // 30 is the fixed part of a local header. Both lengths come from the local header itself,
  // because its extra field may differ from the one in the central directory.
  return local + 30 + GetU16(bytes, local + kLocalNameLength) + GetU16(bytes, local + kLocalExtraLength);
}

class ZipContainerTest : public ::testing::Test {
 protected:
  std::shared_ptr<AssetContainer> Open(const std::string& bytes, std::string* error = nullptr) {
    std::string message;
    // The ZIP container itself, whatever the first bytes say.
    std::string cause;
    std::unique_ptr<ByteSource> source =
        OpenFileSource(dir_.WriteFile("archive" + std::to_string(++count_) + ".zip", bytes), cause);
    auto container = source ? MakeZipContainer(std::move(source), "archive.zip", ZipPlacement::kWhole, message)
                            : nullptr;
    if (error) *error = message;
    return container;
  }

  // The check here does not stop the test, so callers must still ASSERT_NE the result before they
  // use it.
  std::shared_ptr<AssetContainer> OpenOrFail(const std::string& bytes) {
    std::string error;
    auto container = Open(bytes, &error);
    EXPECT_NE(container, nullptr) << error;
    return container;
  }

  // The message of a failed read of `name`, or "read succeeded".
  static std::string ReadFailure(AssetContainer& container, const std::string& name) {
    // `error` starts empty, and ReadEntry leaves it alone for a name the archive lacks. An unknown
    // entry therefore yields "", which differs from both a failure message and "read succeeded".
    std::string data, error;
    if (container.ReadEntry(name, data, &error)) return "read succeeded";
    return error;
  }

  TempDir dir_;
  int count_ = 0;
};

TEST_F(ZipContainerTest, FindsEntriesOnlyUnderTheirExactStoredName) {
  auto zip = OpenOrFail(MakeZipBytes({{"scripts/main.lua", "print(1)"}, {"top.txt", "t", false}}));
  ASSERT_NE(zip, nullptr);
  EXPECT_EQ(zip->kind, ArchiveKind::kZip);
  EXPECT_TRUE(zip->HasEntry("scripts/main.lua"));
  EXPECT_TRUE(zip->HasEntry("top.txt"));
  // Near misses of the stored names: other case, added prefixes, the wrong separator, one
  // character less or more, the implied parent directory and the empty name. A look-up that
  // normalised or matched by prefix would accept one of them.
  for (const char* other : {"Scripts/main.lua", "./scripts/main.lua", "scripts\\main.lua", "/scripts/main.lua",
                            "scripts/main.lu", "scripts/main.luax", "scripts", "scripts/", "", "TOP.TXT"}) {
    EXPECT_FALSE(zip->HasEntry(other)) << other;
    // The preset text shows that a missing name returns false without a message. Callers can so
    // tell an entry that is not there from one that is there but cannot be read.
    std::string data, error = "untouched";
    EXPECT_FALSE(zip->ReadEntry(other, data, &error)) << other;
    EXPECT_EQ(error, "untouched") << other;
  }
  std::string data;
  ASSERT_TRUE(zip->ReadEntry("scripts/main.lua", data, nullptr));
  EXPECT_EQ(data, "print(1)");
}

TEST_F(ZipContainerTest, NamesAreNotTranscoded) {
  // 0x82 is e-acute in the DOS code page; a transcoding reader would turn it into UTF-8.
  const std::string name = "caf\x82/r\xe9sum\xe9.txt";
  auto zip = OpenOrFail(MakeZipBytes({{name, "bytes"}}));
  ASSERT_NE(zip, nullptr);
  EXPECT_TRUE(zip->HasEntry(name));
  // The same name with both e-acutes spelled in UTF-8. Finding it would mean the container had
  // converted the stored bytes 0x82 or 0xE9.
  EXPECT_FALSE(zip->HasEntry("caf\xc3\xa9/r\xc3\xa9sum\xc3\xa9.txt"));
  std::string data;
  ASSERT_TRUE(zip->ReadEntry(name, data, nullptr));
  EXPECT_EQ(data, "bytes");
}

TEST_F(ZipContainerTest, ReadsWholeEntriesOfEverySize) {
  std::vector<ZipEntrySpec> entries;
  std::vector<std::string> contents;
  // Sizes sit on both sides of the borders that matter to buffers: 65,535 and 65,536, then 262,144
  // and 262,145 around 256 KiB, and 1,048,576 and 1,048,577 around 1 MiB. The odd larger ones end
  // partway through a slice.
  for (std::size_t size : {1u, 2u, 100u, 65535u, 65536u, 262144u, 262145u, 700001u, 1048576u, 1048577u, 2500003u}) {
    for (bool deflate : {false, true}) {
      // The size doubles as the seed, so the contents differ from size to size, while the stored
      // and deflated entries of one size hold the same text.
      contents.push_back(Sample(size, static_cast<std::uint32_t>(size)));
      entries.push_back({std::to_string(size) + (deflate ? ".deflate" : ".stored"), contents.back(), deflate});
    }
  }
  // Noise does not shrink, so its deflate stream is about as long as the data. It covers a large
  // compressed payload, which the samples that deflate well do not.
  entries.push_back({"noise.deflate", Noise(300000), true});
  contents.push_back(entries.back().data);
  std::string bytes = MakeZipBytes(entries);
  // Confirms that the writer used the methods asked for, the noise entry included, before any
  // result is put down to the decoder.
  for (std::size_t i = 0; i < entries.size(); ++i)
    ASSERT_EQ(CentralMethod(bytes, i), entries[i].deflate ? 8 : 0) << entries[i].name;

  auto zip = OpenOrFail(bytes);
  ASSERT_NE(zip, nullptr);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // Old content in the target shows that a read replaces it. ReadWhole clears the string before
    // it resizes it to the declared size.
    std::string data = "previous content";
    std::string error;
    ASSERT_TRUE(zip->ReadEntry(entries[i].name, data, &error)) << entries[i].name << ": " << error;
    EXPECT_TRUE(data == contents[i]) << entries[i].name << " differs";
    zr::testing::ExpectStreamLikeWholeRead(*zip, entries[i].name);
  }
}

// Large entries are read and checked a slice at a time: a wrong byte in any
// slice, the last one too, must still fail the CRC-32.
TEST_F(ZipContainerTest, DamageInAnySliceOfALargeStoredEntryFailsTheCrc) {
  const std::string contents = Sample(2500003, 7);
  // The first read takes in at most one slice, the local header included, so byte 0 comes with the
  // header while byte 262,144 falls after it. Byte 1,048,577 lies several slices on, and the last
  // one falls in the short slice that ends the entry.
  for (std::size_t at : {std::size_t{0}, std::size_t{262144}, std::size_t{1048577}, contents.size() - 1}) {
    std::string bytes = MakeZipBytes({{"big", contents, false}});
    // XOR changes the byte whatever its value was. In a stored entry this leaves all sizes right,
    // so the CRC-32 is the one check that can notice.
    bytes[PayloadOffset(bytes, 0) + at] ^= 0x20;
    auto zip = OpenOrFail(bytes);
    ASSERT_NE(zip, nullptr);
    EXPECT_EQ(ReadFailure(*zip, "big"), "CRC-32 check failed") << "byte " << at;
    zr::testing::ExpectStreamLikeWholeRead(*zip, "big");
  }
}

// Past 8 MiB a whole read goes straight into the caller's memory in pieces,
// each checked as it comes: the bytes arrive whole, and damage in a middle
// piece or the last one fails the CRC-32.
TEST_F(ZipContainerTest, AStoredEntryPastEightMiBIsCheckedPieceByPiece) {
  const std::string contents = Sample((9u << 20) + 3, 7);
  std::string bytes = MakeZipBytes({{"whole", contents, false}, {"middle", contents, false}, {"last", contents, false}});
  bytes[PayloadOffset(bytes, 1) + (8u << 20)] ^= 0x20;
  bytes[PayloadOffset(bytes, 2) + contents.size() - 1] ^= 0x20;
  auto zip = OpenOrFail(bytes);
  ASSERT_NE(zip, nullptr);
  std::string data;
  ASSERT_TRUE(zip->ReadEntry("whole", data, nullptr));
  EXPECT_TRUE(data == contents);
  EXPECT_EQ(ReadFailure(*zip, "middle"), "CRC-32 check failed");
  EXPECT_EQ(ReadFailure(*zip, "last"), "CRC-32 check failed");
}

TEST_F(ZipContainerTest, EmptyEntriesReadAsEmpty) {
  std::string bytes = MakeZipBytes({{"stored", "", false}, {"deflated", "", true}});
  // A deflate entry with no stream at all, as some writers make for empty files.
  Patch16(bytes, 0, kCentralMethod, kLocalMethod, 8);
  auto zip = OpenOrFail(bytes);
  ASSERT_NE(zip, nullptr);
  // ReadPayload returns early for an entry without compressed bytes and does not touch `data`. The
  // old "junk" is gone because ReadWhole has already emptied the string.
  for (const char* name : {"stored", "deflated"}) {
    EXPECT_TRUE(zip->HasEntry(name));
    std::string data = "junk";
    std::string error;
    EXPECT_TRUE(zip->ReadEntry(name, data, &error)) << name << ": " << error;
    EXPECT_EQ(data, "") << name;
    zr::testing::ExpectStreamLikeWholeRead(*zip, name);
  }
  // Empty, yet declaring the CRC-32 of something.
  for (std::size_t i : {0u, 1u}) Patch32(bytes, i, kCentralCrc, kLocalCrc, 0x1234);
  // The patches changed the bytes in memory, not the file already open, so the archive has to be
  // written and opened again.
  zip = OpenOrFail(bytes);
  ASSERT_NE(zip, nullptr);
  // The CRC-32 of no bytes is 0. The early return for an empty payload still compares it with the
  // declared 0x1234, so being empty does not excuse a wrong checksum.
  for (const char* name : {"stored", "deflated"}) {
    EXPECT_EQ(ReadFailure(*zip, name), "CRC-32 check failed") << name;
    zr::testing::ExpectStreamLikeWholeRead(*zip, name);
  }
}

TEST_F(ZipContainerTest, DirectoryEntriesAreNotFiles) {
  // `system` is the high byte of the "made by" field and decides how `attributes` is read. With 3,
  // for Unix, the upper 16 bits hold the file mode; with 0, for DOS, just the low directory bit
  // counts.
  struct Case {
    std::uint8_t system;
    std::uint32_t attributes;
    bool directory;
  };
  // The last row mixes both signs: a Unix regular-file mode together with the DOS directory bit.
  // The bit alone is enough to make the entry a directory.
  const Case cases[] = {
      {0, 0x10, true},             // DOS directory bit
      {0, 0x20, false},            // DOS archive bit only
      {0, 040755u << 16, false},   // high bits mean nothing in a DOS-made archive
      {3, 040755u << 16, true},    // Unix directory mode
      {3, 0100644u << 16, false},  // Unix regular file
      {3, (0100644u << 16) | 0x10, true},
  };
  std::vector<ZipEntrySpec> entries = {{"scripts/", "", false, true}};
  // These names have no trailing slash and the entries hold data, so the attributes patched in
  // below are what makes one a directory.
  for (std::size_t i = 0; i < std::size(cases); ++i) entries.push_back({"entry" + std::to_string(i), "data"});
  std::string bytes = MakeZipBytes(entries);
  ZipLayout layout = ReadZipLayout(bytes);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    // Index i + 1, because "scripts/" takes the first place in the archive.
    std::uint64_t central = layout.central_header_offsets[i + 1];
    // The field is little-endian: byte 4 of the header is the version, byte 5 the system that made
    // the entry.
    bytes[central + kCentralMadeBy + 1] = static_cast<char>(cases[i].system);
    PutU32(bytes, central + kCentralAttributes, cases[i].attributes);
  }

  auto zip = OpenOrFail(bytes);
  ASSERT_NE(zip, nullptr);
  // A directory is hidden from HasEntry, yet reading it gives a message, unlike a name the archive
  // does not have.
  EXPECT_FALSE(zip->HasEntry("scripts/"));
  EXPECT_EQ(ReadFailure(*zip, "scripts/"), "entry is a directory");
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    std::string name = "entry" + std::to_string(i);
    EXPECT_EQ(zip->HasEntry(name), !cases[i].directory) << name;
    EXPECT_EQ(ReadFailure(*zip, name), cases[i].directory ? "entry is a directory" : "read succeeded") << name;
  }
}

TEST_F(ZipContainerTest, FirstOfTwoEqualNamesWins) {
  std::string bytes = MakeZipBytes({{"a.lua", "first", false}, {"b.lua", "second"}, {"c.lua", "third"}});
  // After both renames the archive lists a.lua, a.lua, b.lua with the contents "first", "second",
  // "third". The new names are as long as the old ones, so nothing in the file has to move.
  RenameZipEntry(bytes, 1, "a.lua");
  RenameZipEntry(bytes, 2, "b.lua");
  auto zip = OpenOrFail(bytes);
  ASSERT_NE(zip, nullptr);
  std::string data;
  ASSERT_TRUE(zip->ReadEntry("a.lua", data, nullptr));
  EXPECT_EQ(data, "first");
  ASSERT_TRUE(zip->ReadEntry("b.lua", data, nullptr));
  // "third", not "second": the entry written as b.lua is now the hidden second a.lua, and b.lua is
  // the name of the last one.
  EXPECT_EQ(data, "third");
  EXPECT_FALSE(zip->HasEntry("c.lua"));
}

// One entry damaged in one way, and the message its read must give.
struct Damage {
  const char* label;
  bool deflate;
  std::function<void(std::string&)> apply;  // entry 0 is the one damaged
  const char* error;
};
// GoogleTest finds this overload by its name and arguments and prints the label. Otherwise it
// would dump the raw bytes of the struct.
void PrintTo(const Damage& d, std::ostream* os) { *os << d.label; }

// The text of each damaged entry. At 900 bytes it has room for edits inside the payload, and a
// declared size of 899 or 901 is close enough to get past the ratio check for deflate.
const std::string kText = Sample(900);

class ZipDamageTest : public ZipContainerTest, public ::testing::WithParamInterface<Damage> {};

TEST_P(ZipDamageTest, ReadFailsWithTheMessage) {
  const Damage& d = GetParam();
  std::string bytes = MakeZipBytes({{"victim", kText, d.deflate}, {"bystander", "fine"}});
  // Checked before the damage is done, since some cases overwrite the method field.
  ASSERT_EQ(CentralMethod(bytes, 0), d.deflate ? 8 : 0);
  d.apply(bytes);
  // Opening must succeed for each kind of damage here. The fault concerns one entry and shows up
  // when that entry is read, not when the directory is.
  auto zip = OpenOrFail(bytes);
  ASSERT_NE(zip, nullptr);
  EXPECT_TRUE(zip->HasEntry("victim"));
  EXPECT_EQ(ReadFailure(*zip, "victim"), d.error);
  // The second entry must still read well, so one bad entry does not make the rest of the archive
  // useless.
  EXPECT_EQ(ReadFailure(*zip, "bystander"), "read succeeded");
  std::string data;
  EXPECT_FALSE(zip->ReadEntry("victim", data, nullptr));  // a null error is allowed
  zr::testing::ExpectStreamLikeWholeRead(*zip, "victim");
}

// Entry 0's local header, and where the central directory says it is.
std::uint64_t LocalHeader(const std::string& bytes) { return ReadZipLayout(bytes).local_header_offsets.at(0); }
// Moves the pointer in the central directory and leaves the local header where it is. An offset of
// size - 29, for instance, leaves 29 bytes where the fixed header needs 30, so the read is refused
// before any header is fetched.
void SetLocalHeaderOffset(std::string& bytes, std::uint32_t offset) {
  PutU32(bytes, ReadZipLayout(bytes).central_header_offsets.at(0) + kCentralLocalOffset, offset);
}

void SetSize(std::string& bytes, std::uint32_t size) { Patch32(bytes, 0, kCentralSize, kLocalSize, size); }
// Changes the declared length alone; the payload bytes stay. A value of 3 makes the decoder run
// out of input in the middle of the stream.
void SetCompSize(std::string& bytes, std::uint32_t size) {
  Patch32(bytes, 0, kCentralCompSize, kLocalCompSize, size);
}
// `delta` may be negative, hence the detour through int. For the 900-byte text, -1 declares 899
// and +1 declares 901.
void AddToSize(std::string& bytes, int delta) {
  SetSize(bytes, static_cast<std::uint32_t>(static_cast<int>(CentralU32(bytes, 0, kCentralSize)) + delta));
}

// The message depends on which check comes first. Encryption, method, compressed size and
// reachable size are judged from the directory, then the local header, then the payload, and the
// CRC last. A stored entry declared as 901 bytes already fails the reachable size, since 901 >
// 900. Declared as 899 it passes there and fails in ReadStored, where 900 payload bytes do not
// match 899. Both paths must give the same message.
INSTANTIATE_TEST_SUITE_P(
    Entries, ZipDamageTest,
    ::testing::Values(
        Damage{"StoredCrc", false,
               [](std::string& b) { Patch32(b, 0, kCentralCrc, kLocalCrc, CentralU32(b, 0, kCentralCrc) ^ 1); },
               "CRC-32 check failed"},
        Damage{"DeflatedCrc", true,
               [](std::string& b) { Patch32(b, 0, kCentralCrc, kLocalCrc, CentralU32(b, 0, kCentralCrc) ^ 1); },
               "CRC-32 check failed"},
        Damage{"StoredPayloadByte", false, [](std::string& b) { b[PayloadOffset(b, 0) + 10] ^= 0x20; },
               "CRC-32 check failed"},
        Damage{"Encrypted", true, [](std::string& b) { Patch16(b, 0, kCentralFlags, kLocalFlags, 1); },
               "unsupported encryption"},
        Damage{"EncryptedStored", false, [](std::string& b) { Patch16(b, 0, kCentralFlags, kLocalFlags, 1); },
               "unsupported encryption"},
        Damage{"MethodBzip2", true, [](std::string& b) { Patch16(b, 0, kCentralMethod, kLocalMethod, 12); },
               "unsupported method"},
        Damage{"MethodPpmd", true, [](std::string& b) { Patch16(b, 0, kCentralMethod, kLocalMethod, 98); },
               "unsupported method"},
        Damage{"StoredLongerThanDeclared", false, [](std::string& b) { AddToSize(b, -1); },
               "unexpected decompressed size"},
        Damage{"DeflatedLongerThanDeclared", true, [](std::string& b) { AddToSize(b, -1); },
               "unexpected decompressed size"},
        Damage{"DeflatedDeclaredEmpty", true, [](std::string& b) { SetSize(b, 0); },
               "unexpected decompressed size"},
        Damage{"StoredShorterThanDeclared", false, [](std::string& b) { AddToSize(b, 1); },
               "unexpected decompressed size"},
        Damage{"DeflatedShorterThanDeclared", true, [](std::string& b) { AddToSize(b, 1); },
               "unexpected decompressed size"},
        Damage{"DeflatedBeyondAnyRatio", true, [](std::string& b) { SetSize(b, 0xFFFFFFF0u); },
               "unexpected decompressed size"},
        Damage{"DeflateBlockTypeInvalid", true, [](std::string& b) { b[PayloadOffset(b, 0)] = '\xFF'; },
               "decompression failed or archive is corrupted"},
        Damage{"DeflateStreamCut", true, [](std::string& b) { SetCompSize(b, 3); },
               "decompression failed or archive is corrupted"},
        Damage{"CompressedSizeBeyondFile", true, [](std::string& b) { SetCompSize(b, 0x7FFFFFFF); },
               "invalid header or archive is corrupted"},
        Damage{"LocalSignature", true, [](std::string& b) { b[LocalHeader(b) + 3] ^= 1; },
               "invalid header or archive is corrupted"},
        Damage{"LocalNameLengthBeyondFile", false,
               [](std::string& b) { PutU16(b, LocalHeader(b) + kLocalNameLength, 0xFFFF); },
               "invalid header or archive is corrupted"},
        Damage{"DeflatedLocalNameLengthBeyondFile", true,
               [](std::string& b) { PutU16(b, LocalHeader(b) + kLocalNameLength, 0xFFFF); },
               "invalid header or archive is corrupted"},
        Damage{"LocalExtraLengthBeyondFile", true,
               [](std::string& b) { PutU16(b, LocalHeader(b) + kLocalExtraLength, 0xFFFF); },
               "invalid header or archive is corrupted"},
        Damage{"LocalExtraLengthLeavesOneByteTooFew", true,
               [](std::string& b) {
                 // Works out where the payload now ends, from the lengths in the local header and
                 // the compressed size in the directory.
                 std::uint64_t local = LocalHeader(b);
                 std::uint64_t payload_end = local + 30 + GetU16(b, local + kLocalNameLength) +
                                             GetU16(b, local + kLocalExtraLength) +
                                             CentralU32(b, 0, kCentralCompSize);
                 // Raises the extra length by the number of bytes after the payload plus one. If
                 // 200 bytes follow it, the length grows by 201, the payload start moves up by
                 // 201, and the space left is one byte less than the compressed size.
                 PutU16(b, local + kLocalExtraLength,
                        static_cast<std::uint16_t>(GetU16(b, local + kLocalExtraLength) + b.size() - payload_end + 1));
               },
               "invalid header or archive is corrupted"},
        Damage{"LocalHeaderOffsetBeyondFile", true,
               [](std::string& b) { SetLocalHeaderOffset(b, static_cast<std::uint32_t>(b.size() + 5)); },
               "invalid header or archive is corrupted"},
        Damage{"LocalHeaderOffsetLeavesNoRoomForTheHeader", false,
               [](std::string& b) { SetLocalHeaderOffset(b, static_cast<std::uint32_t>(b.size() - 29)); },
               "invalid header or archive is corrupted"},
        Damage{"LocalHeaderOffsetIntoThePayload", true,
               [](std::string& b) { SetLocalHeaderOffset(b, static_cast<std::uint32_t>(LocalHeader(b) + 40)); },
               "invalid header or archive is corrupted"}),
    [](const ::testing::TestParamInfo<Damage>& info) { return info.param.label; });

// Writes the low byte first, as ZIP fields are stored: 0x04034B50 in four bytes becomes 50 4B 03
// 04, which is "PK" followed by 3 and 4.
void AppendLe(std::string& bytes, std::uint64_t value, int width) {
  for (int i = 0; i < width; ++i) bytes.push_back(static_cast<char>(value >> (8 * i)));
}

// A one-entry archive whose sizes sit in a ZIP64 extra field, the only way to
// declare more than 4 GiB. The payload is a real deflate stream of `text`.
// With a `prefix`, that many bytes come before the local header, and the
// central header leaves its offset to the extra field as well.
std::string Zip64Archive(const std::string& text, std::uint64_t declared_size, std::size_t prefix = 0) {
  // An ordinary archive is built first just to obtain a true deflate stream and its CRC. The
  // headers around them are then written by hand, because the declared size has to be free to lie.
  const std::string source = MakeZipBytes({{"big", text, true}});
  const std::uint32_t crc = CentralU32(source, 0, kCentralCrc);
  const std::string payload =
      source.substr(PayloadOffset(source, 0), CentralU32(source, 0, kCentralCompSize));
  // Builds both headers, whose shared fields come in the same order. The central one adds the
  // "made by" field in front, and the comment, disk, attribute and offset fields behind the two
  // lengths.
  auto header = [&](bool central) {
    // A local header has no field for its own offset, so the extra field can stand in for it in
    // the central header alone.
    const bool offset_in_extra = central && prefix > 0;
    std::string extra;
    AppendLe(extra, 1, 2);  // ZIP64 extended information
    // The length of the data after this four-byte block header: two sizes of 8 bytes make 16, and
    // the offset brings it to 24.
    AppendLe(extra, offset_in_extra ? 24 : 16, 2);
    // The order is fixed: uncompressed size, compressed size, then the offset. A reader takes a
    // value from here just for those header fields that are all ones.
    AppendLe(extra, declared_size, 8);
    AppendLe(extra, payload.size(), 8);
    if (offset_in_extra) AppendLe(extra, prefix, 8);
    std::string h;
    AppendLe(h, central ? 0x02014B50 : 0x04034B50, 4);
    if (central) AppendLe(h, 45, 2);  // made by
    AppendLe(h, 45, 2);  // needed to extract
    AppendLe(h, 0, 2);  // flags
    AppendLe(h, 8, 2);  // deflate
    AppendLe(h, 0, 4);  // time and date
    AppendLe(h, crc, 4);
    AppendLe(h, 0xFFFFFFFF, 4);  // sizes: see the extra field
    AppendLe(h, 0xFFFFFFFF, 4);
    AppendLe(h, 3, 2);  // name length
    AppendLe(h, extra.size(), 2);
    if (central) {
      AppendLe(h, 0, 6);  // comment, disk, internal attributes
      AppendLe(h, 0, 4);  // external attributes
      AppendLe(h, offset_in_extra ? 0xFFFFFFFF : 0, 4);  // local header offset
    }
    return h + "big" + extra;
  };
  // The prefix bytes push the local header to offset `prefix`, the value the central extra field
  // gives. A prefix of 7 puts it at byte 7.
  const std::string local = std::string(prefix, 'J') + header(false) + payload;
  const std::string central = header(true);
  std::string end;
  AppendLe(end, 0x06054B50, 4);
  AppendLe(end, 0, 4);  // disks
  AppendLe(end, 1, 2);
  AppendLe(end, 1, 2);
  AppendLe(end, central.size(), 4);
  // The directory follows the local part directly, so its offset is the length of that part,
  // prefix included.
  AppendLe(end, local.size(), 4);
  AppendLe(end, 0, 2);
  return local + central + end;
}

// A one-entry archive, "entry", whose local header carries an extra field of
// `local_extra` bytes (none in the central header).
std::string WithLongLocalExtra(const std::string& text, bool deflate, std::size_t local_extra) {
  const std::string source = MakeZipBytes({{"entry", text, deflate}});
  const ZipLayout layout = ReadZipLayout(source);
  const std::uint64_t local = layout.local_header_offsets.at(0);
  // The new extra field goes here, right after the name. Whatever extra field the writer had put
  // there is dropped below.
  const std::uint64_t name_end = local + 30 + GetU16(source, local + kLocalNameLength);
  std::string extra;
  // 0 means no extra field at all. Any other length must be at least 4, for the id and size that
  // open the block: 400 gives a 4-byte block header and 396 zero bytes.
  if (local_extra > 0) {
    AppendLe(extra, 0xCAFE, 2);
    AppendLe(extra, local_extra - 4, 2);
    extra.append(local_extra - 4, '\0');
  }
  std::string bytes = source.substr(0, name_end) + extra +
                      source.substr(name_end + GetU16(source, local + kLocalExtraLength));
  PutU16(bytes, local + kLocalExtraLength, static_cast<std::uint16_t>(local_extra));
  // Signed, because the file gets shorter when the writer's own extra field was longer than the
  // new one.
  const std::int64_t shift = static_cast<std::int64_t>(bytes.size()) - static_cast<std::int64_t>(source.size());
  const std::uint64_t end = layout.end_record_offset + shift;
  // Everything behind the extra field moved by `shift`, so the directory offset in the end record
  // has to follow. The entry's local header lies before that point, and its offset in the
  // directory still holds.
  PutU32(bytes, end + 16, static_cast<std::uint32_t>(layout.central_directory_offset + shift));
  return bytes;
}

// However long the local header, the payload after it is read whole, whether
// it came in with the header, partly or not at all.
TEST_F(ZipContainerTest, LocalHeadersOfAnyLengthPrecedeThePayload) {
  const std::string text = Sample(20000, 5);
  for (bool deflate : {false, true}) {
    // The first read asks for 30 + 512 bytes plus the compressed size. With the 5-byte name the
    // payload starts at 35 + extra, so it arrives whole for an extra field of up to 507 bytes. At
    // 600 the last 93 bytes are missing from that read, and at 65,535 the payload starts beyond
    // its end.
    for (std::size_t extra : {0u, 4u, 400u, 500u, 600u, 65535u}) {
      auto zip = OpenOrFail(WithLongLocalExtra(text, deflate, extra));
      ASSERT_NE(zip, nullptr) << extra;
      std::string data, error;
      EXPECT_TRUE(zip->ReadEntry("entry", data, &error)) << deflate << " " << extra << ": " << error;
      EXPECT_TRUE(data == text) << deflate << " " << extra;
    }
  }
}

// The same archive with a ZIP64 end record and its locator before the end
// record, whose own fields then defer to them, as writers do past 65535
// entries or 4 GiB.
std::string WithZip64End(const std::string& bytes) {
  // The new records go in where the old end record starts. Nothing before this point moves, so the
  // offsets copied from it stay right.
  const std::uint64_t end = ReadZipLayout(bytes).end_record_offset;
  std::string record;
  AppendLe(record, 0x06064B50, 4);
  // Counts what follows this field. With the 4-byte signature and the 8 bytes of the field itself
  // the record is 56 bytes long.
  AppendLe(record, 44, 8);  // size of the rest of the record
  AppendLe(record, 45, 2);  // made by
  AppendLe(record, 45, 2);  // needed to extract
  AppendLe(record, 0, 8);   // disks
  AppendLe(record, GetU16(bytes, end + 8), 8);
  AppendLe(record, GetU16(bytes, end + 10), 8);
  AppendLe(record, GetU32(bytes, end + 12), 8);  // directory size
  AppendLe(record, GetU32(bytes, end + 16), 8);  // directory offset
  std::string locator;
  AppendLe(locator, 0x07064B50, 4);
  AppendLe(locator, 0, 4);
  AppendLe(locator, end, 8);  // where the record starts
  AppendLe(locator, 1, 4);
  // The old end record stays at the end of the file, along with any comment. Its counts, size and
  // offset become all ones, the mark that the ZIP64 record holds the real values.
  std::string tail = bytes.substr(end);
  PutU16(tail, 8, 0xFFFF);
  PutU16(tail, 10, 0xFFFF);
  PutU32(tail, 12, 0xFFFFFFFF);
  PutU32(tail, 16, 0xFFFFFFFF);
  return bytes.substr(0, end) + record + locator + tail;
}

// Appends `comment` as the archive comment.
std::string WithComment(std::string bytes, const std::string& comment) {
  // The comment length sits at byte 20 of the end record and must match what is appended, as a
  // reader uses it to tell whether the record ends the file. Two bytes hold it, hence at most
  // 65,535.
  PutU16(bytes, ReadZipLayout(bytes).end_record_offset + 20, static_cast<std::uint16_t>(comment.size()));
  return bytes + comment;
}

// An end record that announces `entries` entries in a directory at `offset`.
std::string EndRecord(std::uint16_t entries, std::uint32_t size, std::uint32_t offset) {
  // The comment length is written as 0, so the record is 22 bytes long and claims to be the last
  // thing in the file.
  std::string end;
  AppendLe(end, 0x06054B50, 4);
  AppendLe(end, 0, 4);
  AppendLe(end, entries, 2);
  AppendLe(end, entries, 2);
  AppendLe(end, size, 4);
  AppendLe(end, offset, 4);
  AppendLe(end, 0, 2);
  return end;
}

// Payloads are found through the central directory's offsets, however the
// archive spells them.
TEST_F(ZipContainerTest, PayloadsAreFoundWhereverTheDirectoryPutsThem) {
  const std::vector<ZipEntrySpec> entries = {{"a.lua", kText}, {"b.lua", "bee", false}, {"c/d.txt", Sample(3000, 9)}};
  const std::string plain = MakeZipBytes(entries);
  const std::uint64_t directory = ReadZipLayout(plain).central_directory_offset;
  // The true directory size, used to make the second decoy more convincing: its count and size are
  // both right, and just its offset is wrong.
  const std::uint32_t directory_size =
      static_cast<std::uint32_t>(ReadZipLayout(plain).end_record_offset - directory);
  struct Case {
    const char* label;
    std::string bytes;
  };
  // Two of the comments contain a fake end record. The first fake is the very last 22 bytes of the
  // file, so a search from the end meets it before the real one. The second is followed by a "y"
  // that its own comment length of 0 does not account for.
  const Case cases[] = {
      {"ZIP64 end record", WithZip64End(plain)},
      {"comment", WithComment(plain, "made by hand")},
      {"comment holding an end record of garbage", WithComment(plain, "x" + EndRecord(7, 0x7FFFFFFF, 1))},
      // Right count and size, but the "directory" is the first local header.
      {"comment holding an end record that points at payloads",
       WithComment(plain, EndRecord(3, directory_size, 0) + "y")},
      // The longest comment puts the end record as far from the end as it can be.
      {"comment of 65,535 bytes", WithComment(plain, std::string(65535, 'c'))},
  };
  for (const Case& c : cases) {
    auto zip = OpenOrFail(c.bytes);
    ASSERT_NE(zip, nullptr) << c.label;
    for (const ZipEntrySpec& entry : entries) {
      std::string data, error;
      EXPECT_TRUE(zip->ReadEntry(entry.name, data, &error)) << c.label << ", " << entry.name << ": " << error;
      EXPECT_TRUE(data == entry.data) << c.label << ", " << entry.name;
    }
  }

  // A local header offset of all ones is in the ZIP64 extra field.
  const std::string text = Sample(5000);
  // The 7 prefix bytes make the true offset differ from 0, so a reader that ignored the extra
  // field could not land on the header by luck.
  auto zip = OpenOrFail(Zip64Archive(text, text.size(), /*prefix=*/7));
  ASSERT_NE(zip, nullptr);
  std::string data, error;
  EXPECT_TRUE(zip->ReadEntry("big", data, &error)) << error;
  EXPECT_TRUE(data == text);
}

// Two end records whose comments both end the file, each leading to a sound
// directory of its own: the one nearest the end is the archive, as the tools
// that list it find it, whichever of them was written first.
TEST_F(ZipContainerTest, OfEndRecordsThatAllReachTheEndTheLastWins) {
  const std::string plain = MakeZipBytes({{"first", "in the first directory", false}, {"last", "in the last", false}});
  const ZipLayout layout = ReadZipLayout(plain);
  const std::uint64_t first = layout.central_header_offsets[0], last = layout.central_header_offsets[1];
  const std::string directories = plain.substr(0, layout.end_record_offset);
  const auto size = [](std::uint64_t from, std::uint64_t to) { return static_cast<std::uint32_t>(to - from); };
  // The first record's comment is the second record, which has none.
  const std::string inner = EndRecord(1, size(last, layout.end_record_offset), static_cast<std::uint32_t>(last));
  std::string outer = EndRecord(1, size(first, last), static_cast<std::uint32_t>(first));
  PutU16(outer, 20, static_cast<std::uint16_t>(inner.size()));
  auto zip = OpenOrFail(directories + outer + inner);
  ASSERT_NE(zip, nullptr);
  EXPECT_TRUE(zip->HasEntry("last"));
  EXPECT_FALSE(zip->HasEntry("first"));
}

// `bytes` with every offset moved by `by`, as if `by` bytes came before it.
std::string Relocated(std::string bytes, std::uint32_t by) {
  // Taken before any edit: once the first offset is changed, the bytes no longer describe where
  // their own records are.
  const ZipLayout layout = ReadZipLayout(bytes);
  PutU32(bytes, layout.end_record_offset + 16, static_cast<std::uint32_t>(layout.central_directory_offset + by));
  for (std::uint64_t header : layout.central_header_offsets)
    PutU32(bytes, header + kCentralLocalOffset, GetU32(bytes, header + kCentralLocalOffset) + by);
  return bytes;
}

// An archive whose last entry, stored, is itself a ZIP archive: the outer end
// record is the one every ZIP tool lists, and so the one that runs.
TEST_F(ZipContainerTest, AnArchiveStoredInsideDoesNotStandForTheOuterOne) {
  const std::string inner_plain = MakeZipBytes({{"main.lua", "print('inner')", false}});
  // The smallest valid archive: the end record's signature and 18 zero bytes, which announce no
  // entries and no comment.
  const std::string empty_zip = std::string("PK\5\6", 4) + std::string(18, '\0');
  struct Case {
    const char* label;
    std::function<std::string(std::uint32_t payload_at)> inner;
  };
  const Case cases[] = {
      {"inner archive laid out with the outer file's offsets",
       [&](std::uint32_t at) { return Relocated(inner_plain, at); }},
      {"inner empty archive", [&](std::uint32_t) { return empty_zip; }},
  };
  for (const Case& c : cases) {
    // Wraps `inner` as the last entry, so its end record sits close before the outer directory,
    // where a careless search could take it for the outer one.
    auto outer = [&](const std::string& inner) {
      return MakeZipBytes({{"main.lua", "print('outer')", false},
                           {"bootstrap.json", R"({"entry":"main.lua"})"},
                           {"inner.zip", inner, false}});
    };
    // Stored, so the inner archive's length alone fixes where it lands.
    const std::string probe = outer(c.inner(0));
    // The inner offsets depend on where the inner archive lands, which is known after a first
    // build. Relocated changes values and not the length, so the second build puts the payload at
    // the same place, and the next line makes sure of it.
    const std::string bytes = outer(c.inner(static_cast<std::uint32_t>(PayloadOffset(probe, 2))));
    ASSERT_EQ(PayloadOffset(bytes, 2), PayloadOffset(probe, 2));
    auto zip = OpenOrFail(bytes);
    ASSERT_NE(zip, nullptr) << c.label;
    std::string data, error;
    EXPECT_TRUE(zip->ReadEntry("main.lua", data, &error)) << c.label << ": " << error;
    // The first inner archive has a main.lua too, with other text. Reading "inner" here would show
    // that the wrong directory had been used.
    EXPECT_EQ(data, "print('outer')") << c.label;
    EXPECT_TRUE(zip->HasEntry("bootstrap.json")) << c.label;
    EXPECT_TRUE(zip->HasEntry("inner.zip")) << c.label;
  }
}

TEST_F(ZipContainerTest, Zip64DeclaredSizesNearTheTopAreImpossibleRatios) {
  const std::string text = Sample(5000);
  struct Case {
    std::uint64_t declared;
    const char* outcome;
  };
  // The usual way to round a division up adds ratio - 1 first. With a ratio of 1032 that is 1031,
  // and 2^64 - 1031, the third row, is the smallest size for which the sum wraps, giving 0 and
  // making the size look reachable. SizeIsReachable divides first, so these sizes are refused.
  // 2^63 does not wrap and is simply far too large.
  const Case cases[] = {
      {5000, "read succeeded"},  // the hand-built archive itself is sound
      {~std::uint64_t{0}, "unexpected decompressed size"},
      {~std::uint64_t{0} - 1030, "unexpected decompressed size"},
      {std::uint64_t{1} << 63, "unexpected decompressed size"},
  };
  for (const Case& c : cases) {
    auto zip = OpenOrFail(Zip64Archive(text, c.declared));
    ASSERT_NE(zip, nullptr) << c.declared;
    EXPECT_EQ(ReadFailure(*zip, "big"), c.outcome) << c.declared;
    zr::testing::ExpectStreamLikeWholeRead(*zip, "big");
  }
}

TEST_F(ZipContainerTest, DeclaredSizeBeyondTheEntryLimitIsRefusedBeforeAllocating) {
  // Incompressible, so the compressed size makes more than 1 GiB plausible.
  std::string bytes = MakeZipBytes({{"big", Noise(1100000), false}});
  Patch16(bytes, 0, kCentralMethod, kLocalMethod, 8);
  SetSize(bytes, 0x41000000u);  // above 1 GiB, below 1032 times the payload
  auto zip = OpenOrFail(bytes);
  ASSERT_NE(zip, nullptr);
  EXPECT_EQ(ReadFailure(*zip, "big"), "entry too large for a whole read (1 GiB limit)");
}

struct OpenFailure {
  const char* label;
  // A function and not a string, so the archive is built when its test runs and not while the
  // tests are being registered.
  std::function<std::string()> bytes;
  const char* error;
};
void PrintTo(const OpenFailure& f, std::ostream* os) { *os << f.label; }

class ZipOpenFailureTest : public ZipContainerTest, public ::testing::WithParamInterface<OpenFailure> {};

TEST_P(ZipOpenFailureTest, OpenFailsWithTheMessage) {
  std::string error;
  EXPECT_EQ(Open(GetParam().bytes(), &error), nullptr);
  EXPECT_EQ(error, GetParam().error);
}

// WithCentralExtra counts on this archive having no comment, because it finds the end record 22
// bytes before the end.
std::string GoodZip() { return MakeZipBytes({{"a.txt", kText}, {"b.txt", "b"}}); }

// GoodZip with `extra` as entry 0's central extra field.
std::string WithCentralExtra(const std::string& extra) {
  std::string b = GoodZip();
  const ZipLayout layout = ReadZipLayout(b);
  const std::uint64_t header = layout.central_header_offsets.at(0);
  // 46 is the fixed part of a central header. The name length is at byte 28 and the extra length
  // at byte 30.
  const std::uint64_t after_name = header + 46 + GetU16(b, header + 28);
  b = b.substr(0, after_name) + extra + b.substr(after_name + GetU16(b, header + 30));
  PutU16(b, header + 30, static_cast<std::uint16_t>(extra.size()));
  const std::uint64_t end = b.size() - 22;
  // The directory has grown or shrunk with its extra field, so its size is worked out again. Its
  // offset stays as it was, since nothing before the directory changed.
  PutU32(b, end + 12, static_cast<std::uint32_t>(end - layout.central_directory_offset));
  return b;
}

// One extra block: `id`, a declared size, then `payload` bytes.
std::string ExtraBlock(std::uint16_t id, std::uint16_t declared, std::size_t payload) {
  // The declared size and the real payload are set apart so that a block can lie: 9 declared over
  // 8 bytes claims one byte beyond the field.
  std::string block;
  AppendLe(block, id, 2);
  AppendLe(block, declared, 2);
  return block + std::string(payload, 'e');
}

TEST_F(ZipContainerTest, ExtraBlocksThatFitTheirFieldAreSkipped) {
  // Covers a block with data, a block without any followed by another, and a tail too short for a
  // block header. Walking these must end exactly at the end of the field or in the padding,
  // without refusing the archive.
  for (const std::string& extra : {ExtraBlock(0xCAFE, 8, 8), ExtraBlock(0xCAFE, 0, 0) + ExtraBlock(0x5455, 5, 5),
                                   ExtraBlock(0xCAFE, 2, 2) + "xy"}) {  // fewer than 4 left: padding
    auto zip = OpenOrFail(WithCentralExtra(extra));
    ASSERT_NE(zip, nullptr);
    EXPECT_EQ(ReadFailure(*zip, "a.txt"), "read succeeded");
  }
}

// The first two inputs are shorter than the 22 bytes of an end record, the second at 21 by just
// one, and are not taken for ZIP at all. Longer input without an end record gets the message about
// the central directory instead.
INSTANTIATE_TEST_SUITE_P(
    Archives, ZipOpenFailureTest,
    ::testing::Values(
        OpenFailure{"LocalHeaderSignatureAlone", [] { return std::string("PK\3\4"); }, "not a ZIP archive"},
        OpenFailure{"ShorterThanAnEndRecord", [] { return std::string("PK\5\6", 4) + std::string(17, '\0'); },
                    "not a ZIP archive"},
        OpenFailure{"EndRecordCutOff",
                    [] {
                      std::string b = GoodZip();
                      return b.substr(0, ReadZipLayout(b).end_record_offset);
                    },
                    "failed finding central directory"},
        OpenFailure{"CentralDirectoryBeyondFile",
                    [] {
                      std::string b = GoodZip();
                      PutU32(b, ReadZipLayout(b).end_record_offset + 16, 0x7FFFFFF0u);
                      return b;
                    },
                    "invalid header or archive is corrupted"},
        OpenFailure{"EntryCountWrong",
                    [] {
                      std::string b = GoodZip();
                      std::uint64_t end = ReadZipLayout(b).end_record_offset;
                      // Both counts, for this disk and in total, say 9. They agree with each
                      // other, so the mismatch shows up against the two entries the directory
                      // really holds.
                      PutU16(b, end + 8, 9);
                      PutU16(b, end + 10, 9);
                      return b;
                    },
                    "invalid header or archive is corrupted"},
        // An extra block may not run past the extra field it sits in.
        OpenFailure{"ExtraBlockOneBytePastTheField",
                    [] { return WithCentralExtra(ExtraBlock(0xCAFE, 9, 8)); },
                    "invalid header or archive is corrupted"},
        OpenFailure{"SecondDisk",
                    [] {
                      std::string b = GoodZip();
                      PutU16(b, ReadZipLayout(b).end_record_offset + 4, 1);
                      return b;
                    },
                    "unsupported multidisk archive"}),
    [](const ::testing::TestParamInfo<OpenFailure>& info) { return info.param.label; });

// Has the signature of a log hook. `user` must point to a vector of strings that lives for as long
// as the hook is set.
void Collect(const char* message, int, const char*, void* user) {
  static_cast<std::vector<std::string>*>(user)->push_back(message);
}

TEST_F(ZipContainerTest, MissingFileFailsToOpen) {
  std::string error;
  const std::string path = dir_.Join("gone.zip");
  EXPECT_EQ(testing::OpenArchiveFile(path, error), nullptr);
  EXPECT_EQ(error, "failed to open '" + path + "': " + platform::ErrorText(ENOENT));
}

// Bytes whose reads fail past `good` bytes, as a failing disk's would.
class FailingSource final : public ByteSource {
 public:
  FailingSource(std::string bytes, std::uint64_t good) : ByteSource(bytes.size()), bytes_(std::move(bytes)), good_(good) {}
  SourceRead Read(std::uint64_t offset, void* buffer, std::size_t count) override {
    if (offset + count > good_) return SourceRead::Failed(EIO);
    std::memcpy(buffer, bytes_.data() + offset, count);
    return {};
  }

 private:
  const std::string bytes_;
  const std::uint64_t good_;
};

// The system's reason comes back in the value, wherever the read fails, and
// nothing is logged: the caller decides who is told.
TEST_F(ZipContainerTest, ReadFailuresCarryTheirCause) {
  const std::string bytes = MakeZipBytes({{"victim", kText, false}});
  const ZipLayout layout = ReadZipLayout(bytes);
  const std::string expected = "file read failed: " + platform::ErrorText(EIO);
  struct Case {
    const char* label;
    std::uint64_t good;
  } cases[] = {{"directory unreadable", layout.central_directory_offset + 10},
               {"payload unreadable", layout.local_header_offsets[0] + 40}};
  for (const Case& c : cases) {
    std::vector<std::string> log;
    SetLogHook(&Collect, &log);
    std::string error, data;
    auto zip = OpenArchiveSource(std::make_unique<FailingSource>(bytes, c.good), "disk.zip", error);
    if (zip != nullptr) {
      zip->ReadEntry("victim", data, &error);
      std::string streamed;
      EXPECT_EQ(testing::StreamOutcome(*zip, "victim", 13, streamed), expected) << c.label;
    }
    SetLogHook(nullptr, nullptr);
    EXPECT_EQ(error, expected) << c.label;
    EXPECT_TRUE(log.empty()) << c.label;
  }
}

// The file's own read failures, whole and streamed, at mount and later: the
// system's reason is in the value, nothing reaches the log or standard output.
TEST_F(ZipContainerTest, TheFilesReadErrorsComeBackAsValues) {
  const std::string bytes = MakeZipBytes({{"victim", Sample(5000), true}});
  const std::string path = dir_.WriteFile("failing.zip", bytes);
  const std::int64_t payload = static_cast<std::int64_t>(PayloadOffset(bytes, 0));
  const std::string expected = "file read failed: " + platform::ErrorText(EIO);
  std::string error;
  auto zip = testing::OpenArchiveFile(path, error);
  ASSERT_NE(zip, nullptr) << error;
  std::unique_ptr<Reader> reader = zip->OpenEntry("victim", &error);
  ASSERT_NE(reader, nullptr) << error;
  std::vector<std::string> log;
  SetLogHook(&Collect, &log);
  ::testing::internal::CaptureStdout();
  platform::SetReadFault([payload](std::int64_t offset, std::size_t count) {
    return offset + static_cast<std::int64_t>(count) > payload ? EIO : 0;
  });
  std::string data, whole_error, mount_error;
  const bool whole = zip->ReadEntry("victim", data, &whole_error);
  char buffer[100];
  std::size_t got = 0;
  ReadError stream_error;
  const bool streamed = reader->Read(buffer, sizeof buffer, got, stream_error);
  // Every read past the signature fails now: the directory's at mount too.
  platform::SetReadFault([](std::int64_t offset, std::size_t count) {
    return offset + static_cast<std::int64_t>(count) > 4 ? EIO : 0;
  });
  const bool mounted = testing::OpenArchiveFile(path, mount_error) != nullptr;
  platform::SetReadFault(nullptr);
  const std::string output = ::testing::internal::GetCapturedStdout();
  SetLogHook(nullptr, nullptr);
  EXPECT_FALSE(whole);
  EXPECT_FALSE(streamed);
  EXPECT_FALSE(mounted);
  EXPECT_EQ(whole_error, expected);
  EXPECT_EQ(stream_error.text, expected);
  EXPECT_EQ(stream_error.system_error, EIO);
  EXPECT_EQ(mount_error, expected);
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(output, "");
}

TEST_F(ZipContainerTest, EmptyArchiveHasNoEntries) {
  auto zip = OpenOrFail(std::string("PK\5\6", 4) + std::string(18, '\0'));
  ASSERT_NE(zip, nullptr);
  EXPECT_FALSE(zip->HasEntry(""));
  EXPECT_FALSE(zip->HasEntry("a"));
}

TEST_F(ZipContainerTest, TenThousandEntriesAreEachFound) {
  std::vector<ZipEntrySpec> entries;
  for (int i = 0; i < 10000; ++i)
    entries.push_back({"dir" + std::to_string(i % 37) + "/file" + std::to_string(i) + ".lua",
                       "return " + std::to_string(i), i % 2 == 0});
  auto zip = OpenOrFail(MakeZipBytes(entries));
  ASSERT_NE(zip, nullptr);
  for (const ZipEntrySpec& entry : entries) ASSERT_TRUE(zip->HasEntry(entry.name)) << entry.name;
  // The names are numbered from 0, so 9999 is the last. This one has the right shape but does not
  // exist.
  EXPECT_FALSE(zip->HasEntry("dir0/file10000.lua"));
  // HasEntry above covers all the names; the contents are checked for a few, from both ends and
  // the middle, with stored and deflated entries among them.
  for (int i : {0, 1, 4999, 9999}) {
    std::string data;
    ASSERT_TRUE(zip->ReadEntry(entries[i].name, data, nullptr)) << entries[i].name;
    EXPECT_EQ(data, entries[i].data);
  }
}

}  // namespace
}  // namespace zr

namespace zr {
namespace {

// A stand-in for a program: bytes that hold no end record.
std::string Program(std::size_t size) { return std::string(size, '\x7F') + std::string("ELF") + Sample(size); }

// The same program as a signed PE file: `archive` after its bytes, then zero
// padding to a multiple of 8 and a certificate table that the PE header
// points at.
std::string SignedPe(const std::string& archive, std::size_t padding = 0) {
  std::string pe(0x200, '\0');
  pe[0] = 'M';
  pe[1] = 'Z';
  PutU32(pe, 0x3C, 0x80);
  PutU32(pe, 0x80, 0x00004550);                 // "PE\0\0"
  // The optional header follows the 4-byte signature and the 20-byte file header, which puts it at
  // 0x98.
  const std::uint64_t optional = 0x80 + 4 + 20;
  PutU16(pe, optional, 0x20B);                  // PE32+
  PutU32(pe, optional + 108, 16);               // data directories
  std::string bytes = pe + archive + std::string(padding, '\0');
  const std::string table = "\x10\x00\x00\x00\x00\x02\x02\x00" + std::string(8, 'S');
  // The certificate table is number 4 of the data directories, which start at byte 112 of a PE32+
  // optional header and take 8 bytes apiece. Its address is a plain file offset, so the length of
  // the file so far is the right value.
  PutU32(bytes, optional + 112 + 8 * 4, static_cast<std::uint32_t>(bytes.size()));
  PutU32(bytes, optional + 112 + 8 * 4 + 4, static_cast<std::uint32_t>(table.size()));
  return bytes + table;
}

// A little-endian ELF64 header of a `size`-byte program whose section
// header table (`sections` of 64 bytes) starts at `table`.
std::string ElfProgram(std::size_t size, std::uint64_t table, std::uint16_t sections = 30) {
  std::string elf = "\x7F" "ELF\x02\x01\x01" + std::string(size - 7, '\x01');
  for (int i = 0; i < 8; ++i) elf[0x28 + i] = static_cast<char>(table >> (8 * i));
  PutU16(elf, 0x3A, 64);
  PutU16(elf, 0x3C, sections);
  return elf;
}

// Adds the bytes read through it to `read`, which outlives it.
class CountingSource final : public ByteSource {
 public:
  CountingSource(const std::string& bytes, std::size_t& read) : ByteSource(bytes.size()), bytes_(bytes), read_(read) {}
  SourceRead Read(std::uint64_t offset, void* buffer, std::size_t count) override {
    read_ += count;
    if (offset > bytes_.size() || count > bytes_.size() - offset) return SourceRead::Failed(SourceRead::kEndsEarly);
    std::memcpy(buffer, bytes_.data() + offset, count);
    return SourceRead();
  }

 private:
  const std::string& bytes_;
  std::size_t& read_;
};

const char* Outcome(AppendedArchive found) {
  switch (found) {
    case AppendedArchive::kAbsent: return "absent";
    case AppendedArchive::kFound: return "found";
    case AppendedArchive::kFailed: return "failed";
  }
  return "?";
}

TEST(AppendedArchiveTest, FoundOnlyWhereTheEndRecordEndsTheFile) {
  const std::vector<ZipEntrySpec> entries = {{"main.lua", "print('appended')"}, {"data/x.txt", Sample(5000), false}};
  const std::string zip = MakeZipBytes(entries);
  const std::string program = Program(3000);
  const std::string fused = program + Relocated(zip, static_cast<std::uint32_t>(program.size()));
  std::string cut_directory = program + zip;
  PutU16(cut_directory, program.size() + ReadZipLayout(zip).end_record_offset + 10, 5);  // five entries, two there
  PutU16(cut_directory, program.size() + ReadZipLayout(zip).end_record_offset + 8, 5);
  struct Case {
    const char* label;
    std::string bytes;
    const char* outcome;
    const char* error;
  };
  const Case cases[] = {
      {"offsets from the archive's start (cat)", program + zip, "found", ""},
      {"offsets from the file's start (fused)", fused, "found", ""},
      {"with a comment", program + WithComment(zip, "built by hand"), "found", ""},
      {"ZIP64 records, offsets from the archive's start", program + WithZip64End(zip), "found", ""},
      {"the archive alone", zip, "found", ""},
      {"signed after fusing", SignedPe(fused), "found", ""},
      {"signed, zero padding before the table", SignedPe(program + zip, 5), "found", ""},
      {"a program and nothing else", program, "absent", ""},
      // Sound, but a tool wrote after it: the program is broken, not plain.
      {"a byte after the end record", program + zip + "x", "failed", "1 bytes follow the appended archive"},
      {"bytes between the archive and the certificate table", SignedPe(program + zip + "sig"), "failed",
       "3 bytes follow the appended archive"},
      {"a comment cut short", (program + WithComment(zip, "note")).substr(0, program.size() + zip.size() + 2),
       "absent", ""},
      {"shorter than an end record", "PK", "absent", ""},
      {"an end record that leads nowhere", program + zip.substr(ReadZipLayout(zip).end_record_offset), "failed",
       "failed finding central directory"},
      {"a directory shorter than the end record counts", cut_directory, "failed",
       "invalid header or archive is corrupted"},
  };
  for (const Case& c : cases) {
    std::shared_ptr<AssetContainer> zip_container;
    std::string error;
    const AppendedArchive found =
        OpenAppendedArchiveSource(MakeMemorySource(c.bytes.data(), c.bytes.size()), "game", zip_container, error);
    EXPECT_STREQ(Outcome(found), c.outcome) << c.label;
    EXPECT_EQ(error, c.error) << c.label;
    if (found != AppendedArchive::kFound) continue;
    EXPECT_EQ(zip_container->kind, ArchiveKind::kZip);
    for (const ZipEntrySpec& entry : entries) {
      std::string data;
      EXPECT_TRUE(zip_container->ReadEntry(entry.name, data, &error)) << c.label << ", " << entry.name << ": " << error;
      EXPECT_TRUE(data == entry.data) << c.label << ", " << entry.name;
    }
    EXPECT_EQ(zip_container->DescribeEntry("main.lua"), "game:main.lua");
  }
}

// An ELF program whose own section headers end the file holds nothing
// appended, and only its header is read to tell; one with bytes after them
// is searched as any other file.
TEST(AppendedArchiveTest, AnElfProgramEndingWithItsSectionHeadersIsReadOnlyInItsHeader) {
  const std::string zip = MakeZipBytes({{"main.lua", "print('appended')"}});
  const std::size_t size = 100000;
  const std::string plain = ElfProgram(size, size - 30 * 64);
  const std::string sections_not_last = ElfProgram(size, size - 40 * 64);
  struct Case {
    const char* label;
    std::string bytes;
    const char* outcome;
    bool header_only;
  };
  const Case cases[] = {
      {"its section headers end it", plain, "absent", true},
      {"an archive appended (cat)", plain + zip, "found", false},
      {"an archive appended (fused)", plain + Relocated(zip, static_cast<std::uint32_t>(size)), "found", false},
      {"its section headers not last", sections_not_last, "absent", false},
      {"no section headers", ElfProgram(size, 0) + zip, "found", false},
      {"a table that would end past 2^64", ElfProgram(size, ~std::uint64_t{0} - 100) + zip, "found", false},
  };
  for (const Case& c : cases) {
    std::size_t read = 0;
    std::shared_ptr<AssetContainer> container;
    std::string error;
    const AppendedArchive found =
        OpenAppendedArchiveSource(std::make_unique<CountingSource>(c.bytes, read), "game", container, error);
    EXPECT_STREQ(Outcome(found), c.outcome) << c.label << ": " << error;
    EXPECT_EQ(read <= 64, c.header_only) << c.label << ": " << read << " bytes read";
    if (found == AppendedArchive::kFound) {
      EXPECT_TRUE(container->HasEntry("main.lua")) << c.label;
    }
  }
}

// The end record is looked for in the last 4 KiB first; where that finds
// none, or one that leads nowhere, the whole 64 KiB search decides, with the
// same outcome.
TEST(ZipEndSearchTest, TheLastFewKibibytesFirstWithTheSameOutcome) {
  const std::vector<ZipEntrySpec> entries = {{"main.lua", Sample(6000, 3), false}, {"b.txt", "bee"}};
  const std::string zip = MakeZipBytes(entries);
  // An end record inside the comment that ends the file too, nearer the
  // end than the real one, announcing an entry in an empty directory.
  const std::string fake_end = EndRecord(1, 0, 0);
  struct Case {
    const char* label;
    std::string bytes;
    ZipPlacement placement;
    bool small_read;  // the end search read no more than the last 4 KiB
  };
  const std::string program = Program(5000);
  const Case cases[] = {
      {"no comment", zip, ZipPlacement::kWhole, true},
      {"a short comment", WithComment(zip, "note"), ZipPlacement::kWhole, true},
      {"a comment longer than 4 KiB", WithComment(zip, std::string(5000, 'c')), ZipPlacement::kWhole, false},
      {"a nearer end record that leads nowhere", WithComment(zip, "x" + fake_end), ZipPlacement::kWhole, false},
      {"appended to a program", program + zip, ZipPlacement::kAppended, true},
  };
  for (const Case& c : cases) {
    std::size_t read = 0;
    CountingSource source(c.bytes, read);
    ZipDirectory directory;
    ASSERT_EQ(directory.Read(source, c.placement), ZipError::kNone) << c.label;
    EXPECT_EQ(read <= 4096, c.small_read) << c.label << ": " << read << " bytes read";
    ASSERT_EQ(directory.entries().size(), entries.size()) << c.label;
    for (const ZipEntrySpec& entry : entries) EXPECT_NE(directory.Find(entry.name), nullptr) << c.label;
  }
}

TEST(AppendedArchiveTest, ReadsTheFileByItsPath) {
  zr::testing::TempDir dir;
  const std::string zip = MakeZipBytes({{"main.lua", "print(1)"}});
  const std::string path = dir.WriteFile("game", Program(100) + zip);
  std::shared_ptr<AssetContainer> found;
  std::string error;
  ASSERT_EQ(OpenAppendedArchive(path, found, error), AppendedArchive::kFound) << error;
  EXPECT_TRUE(found->HasEntry("main.lua"));
  const std::string missing = dir.Join("gone");
  // A file that cannot be opened is a failure and not an absent archive. Here the message itself
  // carries the path and the system's reason, whereas MakeZipContainer gives a short text and logs
  // the cause.
  EXPECT_EQ(OpenAppendedArchive(missing, found, error), AppendedArchive::kFailed);
  EXPECT_EQ(error, "failed to open '" + missing + "': No such file or directory");
}

}  // namespace
}  // namespace zr

namespace zr {
namespace {

// `count` empty stored entries, written directly: libzip's writer would take
// longer than everything the test measures.
std::string ManyEmptyEntries(std::uint32_t count) {
  std::string local, central;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::string name = "d" + std::to_string(i % 97) + "/f" + std::to_string(i) + ".lua";
    // Taken before the header is appended, so it is the position at which this entry's local
    // header begins.
    const auto offset = static_cast<std::uint32_t>(local.size());
    AppendLe(local, 0x04034B50, 4);
    AppendLe(local, 10, 2);
    AppendLe(local, 0, 4 + 4 + 12);  // flags, method, time, CRC, sizes
    AppendLe(local, name.size(), 2);
    AppendLe(local, 0, 2);
    local += name;
    AppendLe(central, 0x02014B50, 4);
    AppendLe(central, 10, 2);
    AppendLe(central, 10, 2);
    AppendLe(central, 0, 4 + 4 + 12);
    AppendLe(central, name.size(), 2);
    AppendLe(central, 0, 2 + 2 + 2 + 2 + 4);  // extra, comment, disk, attributes
    AppendLe(central, offset, 4);
    central += name;
  }
  // More than 65,535 entries: the counts are in the ZIP64 records.
  std::string end;
  AppendLe(end, 0x06064B50, 4);
  AppendLe(end, 44, 8);
  AppendLe(end, 45, 2);
  AppendLe(end, 45, 2);
  AppendLe(end, 0, 8);
  AppendLe(end, count, 8);
  AppendLe(end, count, 8);
  AppendLe(end, central.size(), 8);
  AppendLe(end, local.size(), 8);
  AppendLe(end, 0x07064B50, 4);
  AppendLe(end, 0, 4);
  // The ZIP64 end record comes right after the directory, so its offset is the length of both
  // parts together.
  AppendLe(end, local.size() + central.size(), 8);
  AppendLe(end, 1, 4);
  AppendLe(end, 0x06054B50, 4);
  AppendLe(end, 0, 4);
  // Four bytes of ones fill both 16-bit entry counts at once. The next two lines do the same for
  // the directory's size and offset.
  AppendLe(end, 0xFFFFFFFF, 4);
  AppendLe(end, 0xFFFFFFFF, 4);
  AppendLe(end, 0xFFFFFFFF, 4);
  AppendLe(end, 0, 2);
  return local + central + end;
}

// Mounting holds no copy of the central directory beside what it keeps of
// it: the peak stays near the records, names and index themselves.
TEST(ZipMountMemory, PeakStaysNearWhatTheDirectoryKeeps) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer's allocator and shadow memory change what is resident";
#endif
  zr::testing::TempDir dir;
  const std::uint32_t count = 300000;
  // The archive goes to a file, and the string it was built in is gone before the measuring
  // starts. Its bytes would otherwise count as resident memory.
  const std::string path = dir.WriteFile("many.zip", ManyEmptyEntries(count));
  std::string cause;
  std::unique_ptr<ByteSource> source = OpenFileSource(path, cause);
  ASSERT_NE(source, nullptr) << cause;
#ifdef __GLIBC__
  malloc_trim(0);  // freed memory the heap kept would hide what the mount takes
#endif
  if (!zr::testing::ResetResidentPeak())
    GTEST_SKIP() << "no resettable peak of resident memory here";
  // Read after the peak has been reset, so the difference from VmHWM, the highest resident size
  // since then, is what the mount added.
  const long before = zr::testing::StatusKib("VmRSS");
  // The directory is read directly, without a container around it, so that memory() can be
  // compared with what this one step took.
  ZipDirectory directory;
  ASSERT_EQ(directory.Read(*source), ZipError::kNone);
  const long peak = zr::testing::StatusKib("VmHWM") - before;
  ASSERT_EQ(directory.entries().size(), count);
  const long kept = static_cast<long>(directory.memory() / 1024);
  // Allows half as much again as is kept: 30,000 KiB kept permits a peak of 45,000. A full copy of
  // the directory would add at least 46 bytes for each of the 300,000 entries, some 13.8 million
  // bytes.
  EXPECT_LE(peak, kept * 3 / 2) << "peak " << peak << " KiB, kept " << kept << " KiB";
  // Entry 300 goes in directory 300 % 97 = 9. Finding it shows that the measured directory is one
  // that works.
  EXPECT_NE(directory.Find("d9/f300.lua"), nullptr);
}

}  // namespace
}  // namespace zr
