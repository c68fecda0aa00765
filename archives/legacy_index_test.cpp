// Tests of the Legacy index reader: every way a table is accepted or refused,
// from archives built byte by byte.
#include "archives/legacy_index_internal.h"

#include <gtest/gtest.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "archives/stream_check.h"
#include "archives/legacy_listing.h"
#include "archives/resident_memory.h"
#include "foundation/platform.h"
#include "foundation/platform_test_hooks.h"
#include "tests/support/legacy_writer.h"
#include "tests/support/temp_dir.h"

namespace zr {
namespace {

using testing::LegacyArchiveSpec;
using testing::LegacyEnd;
using testing::LegacyEntrySpec;
using testing::LegacyEntryLayout;
using testing::LegacyLayout;
using testing::MakeLegacyBytes;

// The entry stored under `name`, or null.
const LegacyEntry* Lookup(const LegacyIndex& index, std::string_view name) {
  const std::size_t slot = index.FindSlot(name);
  return slot == LegacyIndex::kNoSlot ? nullptr : &index.entry(slot);
}
using testing::U32Bytes;

// Fields not set here keep the defaults of LegacyEntrySpec; a case that needs a false length or
// size assigns it to the returned spec afterwards, as zero_length does below.
LegacyEntrySpec Stored(const std::string& alias, const std::string& data) {
  LegacyEntrySpec entry;
  entry.alias = alias;
  entry.data = data;
  return entry;
}

// The data is the uncompressed content. The method is not checked, so the refusal cases can pass 3
// or 255.
LegacyEntrySpec Packed(const std::string& alias, std::uint8_t method, const std::string& data) {
  LegacyEntrySpec entry = Stored(alias, data);
  entry.method = method;
  return entry;
}

LegacyArchiveSpec Plain(std::vector<LegacyEntrySpec> entries) {
  LegacyArchiveSpec spec;
  spec.entries = std::move(entries);
  return spec;
}

// An alignment of 0 or 1 gives an enhanced header whose fields still follow each other without
// gaps.
LegacyArchiveSpec Enhanced(std::uint32_t alignment, std::vector<LegacyEntrySpec> entries) {
  LegacyArchiveSpec spec = Plain(std::move(entries));
  spec.enhanced = true;
  spec.alignment = alignment;
  return spec;
}

// Keeps the first `keep` bytes. A `keep` beyond the end returns the whole string, because substr
// clamps the count, so a wrong cut point shows up as an archive that loads.
std::string Cut(std::string bytes, std::size_t keep) { return bytes.substr(0, keep); }

// The plain archive of one stored entry "main.lua" holding "hello", field by field.
const std::string kPlainMain = std::string("CRAN") + U32Bytes(8) + "main.lua" + std::string(1, '\0') +
                               U32Bytes(5) + "hello";

// GoogleTest constructs a new fixture for each test, so tests do not share dir_.
class LegacyIndexTest : public ::testing::Test {
 protected:
  // Goes through the overload that takes a path, so the file check and the opening are exercised
  // along with the walk. Each call writes the same file name again; that does not disturb an index
  // loaded earlier, since the names were copied into it.
  bool Load(const std::string& bytes, LegacyIndex& index, std::string& error) {
    return LoadLegacyIndex(dir_.WriteFile("archive.gsa", bytes), index, error);
  }
  // The message of a failing load, or "(loaded)".
  std::string LoadError(const std::string& bytes) {
    // A new index for each call, because the loader appends to what the index already holds:
    // entries left from an earlier archive would be reported as duplicates.
    LegacyIndex index;
    std::string error;
    // "(loaded)" equals none of the expected messages, so an archive accepted by mistake fails the
    // comparison.
    return Load(bytes, index, error) ? "(loaded)" : error;
  }

  testing::TempDir dir_;
};

// One whole archive and the complete message it must give; the message is compared in full, not
// searched for a part.
struct RefusedCase {
  const char* label;
  std::string bytes;
  std::string message;
};

// The cases follow the order in which the reader meets the fields. Specs with a field that
// contradicts their data are prepared first, and the list below turns them into bytes.
std::vector<RefusedCase> RefusedCases() {
  // Three FF bytes are one short of a marker. The reader counts the remaining bytes before it
  // looks at their values, so they are an error like other stray bytes.
  LegacyArchiveSpec three_stray = Plain({Stored("main.lua", "hello")});
  three_stray.trailer = "\xFF\xFF\xFF";

  LegacyEntrySpec zero_length = Stored("a", "x");
  zero_length.alias_length = 0;
  // One byte over the limit of 511. The alias really is that long, so no field needs falsifying.
  LegacyEntrySpec too_long = Stored(std::string(512, 'a'), "x");
  LegacyEntrySpec negative = Stored("a", "x");
  // The range check is unsigned, but the message prints the length as a signed 32-bit number, so
  // 0x80000000 appears as -2147483648.
  negative.alias_length = 0x80000000u;

  LegacyEntrySpec huge = Packed("big.bin", 1, "x");
  // 536,870,913 bytes, one more than 512 MiB and so the smallest size that is refused.
  huge.size = 0x20000001u;
  LegacyEntrySpec past_end = Packed("z.bin", 1, "abc");
  // The payload of "z.bin" starts at 4 + 4 + 5 + 1 + 4 + 4 = 22. Added in 32 bits, 22 + 0xFFFFFFFF
  // would wrap to 21 and seem to fit; the reader compares with the bytes left in 64 bits and
  // refuses it.
  past_end.compressed_size = 0xFFFFFFFFu;
  LegacyEntrySpec stored_short = Stored("main.lua", "hello");
  // The payload starts at 21 of 26 bytes, so 5 bytes are left for a stored entry that claims 6.
  stored_short.size = 6;

  // The repeated name is appended before the bad payload stops the walk. The names are still
  // checked after a failed walk, so the duplicate is reported and not the payload.
  LegacyEntrySpec past_end_named_a = past_end;
  past_end_named_a.alias = "a.lua";
  LegacyArchiveSpec duplicate_then_stray = Plain({Stored("a.lua", "1"), Stored("a.lua", "2")});
  // On their own these two bytes give "truncated archive end marker"; here the duplicate before
  // them must win.
  duplicate_then_stray.trailer = "xy";

  // Cut below after 4 + 4 + 8 + 1 + 4 + 2 = 23 bytes, which leaves two of the four bytes of the
  // compressed size.
  const std::string zlib_main = MakeLegacyBytes(Plain({Packed("main.lua", 1, "hello")}));
  // "DRAN", alignment 4096, header word, then four bytes that are no marker.
  const std::string far_aligned = std::string("DRAN") + U32Bytes(4096) + U32Bytes(0) + "abcd";
  LegacyLayout layout;
  // With alignment 4096 the fields start at 4096, 8192, 12288, 16384 and 20480. A cut right after
  // one field therefore puts the next start past the end: cut at 4100, the alias would have to
  // begin at 8192. Such a failure comes from the alignment step, whose message carries no entry
  // name, unlike that of a short read.
  const std::string aligned_main = MakeLegacyBytes(Enhanced(4096, {Stored("main.lua", "")}), &layout);

  // The cuts of kPlainMain follow from its alias at 8, method at 16 and size at 17: 11 leaves
  // three bytes of the alias, 16 ends just before the method, and 19 leaves two bytes of the size.
  return {
      {"empty file", "", "truncated archive header"},
      {"three bytes of magic", "CRA", "truncated archive header"},
      {"enhanced header of 8 bytes", std::string("DRAN") + U32Bytes(8), "truncated enhanced archive header"},
      {"enhanced header of 11 bytes", std::string("DRAN") + U32Bytes(8) + "abc", "truncated enhanced archive header"},
      {"foreign magic", "XRAN", "invalid Legacy archive magic 0x4E415258"},
      {"two bytes after the magic", "CRAN\x01\x02", "truncated archive end marker"},
      {"three stray bytes after an entry", MakeLegacyBytes(three_stray), "truncated archive end marker"},
      {"alias length aligned past the end", far_aligned, "truncated entry alias length"},
      // Alignment 8 lets the alias length start exactly at the end; it then reads short.
      {"alias length read short", std::string("DRAN") + U32Bytes(8) + U32Bytes(0) + "abcd",
       "truncated entry alias length"},
      {"alias length 0", MakeLegacyBytes(Plain({zero_length})), "invalid alias length 0"},
      {"alias length 512", MakeLegacyBytes(Plain({too_long})), "invalid alias length 512"},
      {"alias length 2^31", MakeLegacyBytes(Plain({negative})), "invalid alias length -2147483648"},
      {"alias cut", Cut(kPlainMain, 11), "truncated entry alias"},
      {"alias aligned past the end", Cut(aligned_main, layout.entries[0].alias_length + 4), "truncated entry alias"},
      {"alias from the root", MakeLegacyBytes(Plain({Stored("/main.lua", "x")})), "invalid entry '/main.lua'"},
      {"alias with a drive", MakeLegacyBytes(Plain({Stored("c:/main.lua", "x")})), "invalid entry 'c:/main.lua'"},
      {"alias above the root", MakeLegacyBytes(Plain({Stored("a/../../x", "x")})), "invalid entry 'a/../../x'"},
      {"alias of dots only", MakeLegacyBytes(Plain({Stored("./.", "x")})), "invalid entry './.'"},
      {"aliases differing in slashes",
       MakeLegacyBytes(Plain({Stored("a\\b.lua", "1"), Stored("a/b.lua", "2")})), "duplicate entry 'a/b.lua'"},
      {"aliases equal once resolved",
       MakeLegacyBytes(Plain({Stored("x/y.lua", "1"), Stored("x/./z/../y.lua", "2")})), "duplicate entry 'x/y.lua'"},
      // A name is checked before the fields after it, and before the next entry.
      {"duplicate whose own method is bad",
       MakeLegacyBytes(Plain({Stored("a.lua", "1"), Packed("a.lua", 3, "x")})), "duplicate entry 'a.lua'"},
      {"duplicate whose payload lies beyond the end",
       MakeLegacyBytes(Plain({Stored("a.lua", "1"), past_end_named_a})), "duplicate entry 'a.lua'"},
      {"duplicate followed by a damaged entry",
       MakeLegacyBytes(Plain({Stored("a.lua", "1"), Stored("a.lua", "2"), zero_length})), "duplicate entry 'a.lua'"},
      {"duplicate followed by stray bytes", MakeLegacyBytes(duplicate_then_stray), "duplicate entry 'a.lua'"},
      {"method missing", Cut(kPlainMain, 16), "truncated entry method for 'main.lua'"},
      {"method aligned past the end", Cut(aligned_main, layout.entries[0].alias + 8), "truncated entry method"},
      {"method 3", MakeLegacyBytes(Plain({Packed("main.lua", 3, "x")})), "unsupported method 3 for entry 'main.lua'"},
      {"method 255", MakeLegacyBytes(Plain({Packed("main.lua", 255, "x")})),
       "unsupported method 255 for entry 'main.lua'"},
      {"size cut", Cut(kPlainMain, 19), "truncated entry size for 'main.lua'"},
      {"size aligned past the end", Cut(aligned_main, layout.entries[0].method + 1), "truncated entry size"},
      {"compressed size cut", Cut(zlib_main, 4 + 4 + 8 + 1 + 4 + 2), "truncated compressed size for 'main.lua'"},
      // The size limit is checked only once the compressed size has been read.
      {"oversized entry with its compressed size cut",
       Cut(MakeLegacyBytes(Plain({huge})), 4 + 4 + 7 + 1 + 4 + 2), "truncated compressed size for 'big.bin'"},
      {"size above 512 MiB", MakeLegacyBytes(Plain({huge})), "entry 'big.bin' exceeds the maximum supported size"},
      {"payload aligned past the end", Cut(aligned_main, layout.entries[0].size + 4), "truncated entry payload"},
      {"stored payload one byte short", MakeLegacyBytes(Plain({stored_short})),
       "entry 'main.lua' payload exceeds archive bounds"},
      {"compressed size beyond the file", MakeLegacyBytes(Plain({past_end})),
       "entry 'z.bin' payload exceeds archive bounds"},
  };
}

TEST_F(LegacyIndexTest, EachDamageGivesItsMessage) {
  // EXPECT lets the loop go on after a mismatch, so one run reports all the cases that differ,
  // each by its label.
  for (const RefusedCase& c : RefusedCases()) EXPECT_EQ(LoadError(c.bytes), c.message) << c.label;
}

// What the system said is the reason: a folder, a pipe or a refused file is
// not "not found", and a read that fails mid-walk is not a truncated field.
TEST_F(LegacyIndexTest, TheSystemsReasonIsTheMessage) {
  const std::string good = dir_.WriteFile("good.gsa", kPlainMain);
  // Its second entry's header lies past the first window the walk reads.
  LegacyArchiveSpec spec;
  spec.entries = {Stored("big", std::string(100000, 'b')), Stored("next", "x")};
  const std::string large = dir_.WriteFile("large.gsa", MakeLegacyBytes(spec));
  struct Case {
    std::string path;
    std::string message;
    platform::OpenFault open_fault;
    platform::ReadFault read_fault;
  };
  std::vector<Case> cases = {
      {dir_.Join("absent.gsa"), "failed to open '" + dir_.Join("absent.gsa") + "': " + platform::ErrorText(ENOENT),
       nullptr, nullptr},
      {dir_.MakeDir("folder.gsa"), "failed to open '" + dir_.Join("folder.gsa") + "': " + platform::ErrorText(EISDIR),
       nullptr, nullptr},
      {good, "failed to open '" + good + "': " + platform::ErrorText(EACCES),
       [](const std::string&) { return EACCES; }, nullptr},
      {large, "file read failed: " + platform::ErrorText(EIO), nullptr,
       [](std::int64_t offset, std::size_t) { return offset > 0 ? EIO : 0; }},
  };
  const std::string pipe = dir_.Join("pipe.gsa");
  if (testing::TryCreateFifo(pipe)) cases.push_back({pipe, "failed to open '" + pipe + "': not a regular file", nullptr, nullptr});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    platform::SetOpenFault(c.open_fault);
    platform::SetReadFault(c.read_fault);
    LegacyIndex index;
    std::string error;
    const bool loaded = LoadLegacyIndex(c.path, index, error);
    platform::SetOpenFault(nullptr);
    platform::SetReadFault(nullptr);
    EXPECT_FALSE(loaded);
    EXPECT_EQ(error, c.message);
  }
}

// What the index must hold for one entry. The offset counts from the start of the file, header
// included.
struct Expected {
  std::string name;
  int method;
  std::uint32_t size;
  std::uint32_t compressed_size;
  std::int64_t offset;
};

// The entries are listed in file order; an empty list means that the archive loads and holds
// nothing.
struct AcceptedCase {
  const char* label;
  std::string bytes;
  std::vector<Expected> entries;
};

std::string EnhancedHeader(std::uint32_t alignment) {
  // The header word is not zero, so a reader that let it influence the result would be noticed.
  return std::string("DRAN") + U32Bytes(alignment) + U32Bytes(0x12345678);
}

// The enhanced worked layout with alignment 8, written out field by field.
std::string WorkedEnhanced8() {
  // Four bytes fill the gaps from 12 to 16, 20 to 24 and 44 to 48. The first of them lies where
  // the reader looks for an unaligned marker, so the filler must not be FF.
  const std::string gap4(4, '\xAA');
  // The one-byte method at 32 ends at 33 and the size starts at 40. The alias needs no gap after
  // it, as it ends exactly at 32.
  const std::string gap7(7, '\xAA');
  return EnhancedHeader(8) + gap4 + U32Bytes(8) + gap4 + "main.lua" + std::string(1, '\0') + gap7 + U32Bytes(5) +
         gap4 + "hello";
}

std::vector<AcceptedCase> AcceptedCases() {
  const std::string enhanced8 = WorkedEnhanced8();
  // Alignments 1 and 0 must give the same layout, with the payload at 12 + 4 + 8 + 1 + 4 = 29.
  const std::string enhanced1 =
      EnhancedHeader(1) + U32Bytes(8) + "main.lua" + std::string(1, '\0') + U32Bytes(5) + "hello";
  const std::string enhanced0 =
      EnhancedHeader(0) + U32Bytes(8) + "main.lua" + std::string(1, '\0') + U32Bytes(5) + "hello";

  LegacyArchiveSpec marker_then_entries = Enhanced(8, {Stored("main.lua", "hello")});
  marker_then_entries.end = LegacyEnd::kMarker;
  // A well-formed entry without its archive's four-byte magic. If the reader went on past the
  // marker, "late.lua" would appear in the index.
  marker_then_entries.trailer = MakeLegacyBytes(Plain({Stored("late.lua", "x")})).substr(4);
  LegacyArchiveSpec aligned_marker = marker_then_entries;
  aligned_marker.end = LegacyEnd::kAlignedMarker;
  // The first entry ends at 53 and the next alias length is read at 56. Zero bytes in that gap
  // keep the look at 53 from matching, so the table has to end through the alias length itself. FF
  // bytes there would end it one step earlier and leave that path untested.
  aligned_marker.gap_fill = '\0';
  // FF gap bytes at the unaligned start of an entry end the table there.
  LegacyLayout layout;
  // With alignment 16 the first payload lies at 80 to 84, so the second entry starts at 85 and its
  // alias length at 96.
  std::string ff_gap = MakeLegacyBytes(Enhanced(16, {Stored("main.lua", "hello"), Stored("second.lua", "x")}), &layout);
  const LegacyEntryLayout& second = layout.entries[1];
  // Overwrites the 11 gap bytes from 85 to 95. As many bytes go in as come out, so no field moves
  // and "second.lua" is still intact, yet it must not be listed.
  ff_gap.replace(second.start, second.alias_length - second.start, second.alias_length - second.start, '\xFF');
  LegacyArchiveSpec ff_everywhere = Enhanced(8, {Stored("main.lua", "hello")});
  // The gap from 12 to 16 is then itself a marker, so the table ends before "main.lua" and the
  // result is empty.
  ff_everywhere.gap_fill = '\xFF';
  // The name shrinks to "scripts/main.lua", but the payload offset counts the 23 bytes stored in
  // the file: 4 + 4 + 23 + 1 + 4 = 36.
  const std::string messy = "scripts\\.\\x\\..\\main.lua";

  LegacyEntrySpec biggest = Packed("big.bin", 1, "");
  // Exactly 512 MiB still passes, as the check refuses only larger sizes. The payload is tiny; the
  // index pass does not decompress it and so cannot notice the difference.
  biggest.size = 0x20000000u;
  LegacyEntrySpec zlib = Packed("z.lua", 1, "zzzzzzzzzzzzzzzzzzzzzzzzzzz");
  // Computed with the same helper and not written as a number, because the zlib format does not
  // fix how long the output of a compressor is.
  const std::uint32_t zlib_length = static_cast<std::uint32_t>(testing::ZlibPayload(zlib.data).size());

  // "magic alone" and "enhanced header alone" end where an entry would start, so they need no
  // marker. In the two-entry case "s.lua" has its payload 14 bytes of fields after the end of the
  // compressed one.
  return {
      {"magic alone", "CRAN", {}},
      {"marker then anything", std::string("CRAN\xFF\xFF\xFF\xFF") + "rubbish", {}},
      {"enhanced header alone", EnhancedHeader(8), {}},
      {"plain single entry, 26 bytes", kPlainMain, {{"main.lua", 0, 5, 5, 21}}},
      {"plain single entry, written", MakeLegacyBytes(Plain({Stored("main.lua", "hello")})), {{"main.lua", 0, 5, 5, 21}}},
      {"plain with a marker", kPlainMain + "\xFF\xFF\xFF\xFF" + "junk", {{"main.lua", 0, 5, 5, 21}}},
      {"alignment 8, worked layout", enhanced8, {{"main.lua", 0, 5, 5, 48}}},
      {"alignment 8 with a marker at 53", enhanced8 + "\xFF\xFF\xFF\xFF", {{"main.lua", 0, 5, 5, 48}}},
      {"alignment 1", enhanced1, {{"main.lua", 0, 5, 5, 29}}},
      {"alignment 0", enhanced0, {{"main.lua", 0, 5, 5, 29}}},
      // A field may start exactly at the end of the file.
      {"empty payload aligned to the end", MakeLegacyBytes(Enhanced(8, {Stored("e.lua", "")})),
       {{"e.lua", 0, 0, 0, 48}}},
      {"alignment 4096", MakeLegacyBytes(Enhanced(4096, {Stored("main.lua", "hello")})),
       {{"main.lua", 0, 5, 5, 5 * 4096}}},
      {"unaligned marker before more entries", MakeLegacyBytes(marker_then_entries), {{"main.lua", 0, 5, 5, 48}}},
      {"aligned alias-length marker", MakeLegacyBytes(aligned_marker), {{"main.lua", 0, 5, 5, 48}}},
      {"FF gap bytes before the second entry", ff_gap, {{"main.lua", 0, 5, 5, 80}}},
      {"FF gap bytes before the first entry", MakeLegacyBytes(ff_everywhere), {}},
      {"511-byte alias", MakeLegacyBytes(Plain({Stored(std::string(511, 'n'), "")})),
       {{std::string(511, 'n'), 0, 0, 0, 4 + 4 + 511 + 1 + 4}}},
      {"size of exactly 512 MiB", MakeLegacyBytes(Plain({biggest})),
       {{"big.bin", 1, 0x20000000u, static_cast<std::uint32_t>(testing::ZlibPayload("").size()), 4 + 4 + 7 + 1 + 4 + 4}}},
      {"compressed entries carry a compressed size", MakeLegacyBytes(Plain({zlib, Stored("s.lua", "ab")})),
       {{"z.lua", 1, 27, zlib_length, 4 + 4 + 5 + 1 + 4 + 4},
        {"s.lua", 0, 2, 2, 4 + 4 + 5 + 1 + 4 + 4 + zlib_length + 4 + 5 + 1 + 4}}},
      {"names are normalised", MakeLegacyBytes(Plain({Stored(messy, "m")})),
       {{"scripts/main.lua", 0, 1, 1, static_cast<std::int64_t>(4 + 4 + messy.size() + 1 + 4)}}},
  };
}

TEST_F(LegacyIndexTest, AcceptedLayoutsAreIndexedWhereTheirPayloadsLie) {
  for (const AcceptedCase& c : AcceptedCases()) {
    LegacyIndex index;
    std::string error;
    ASSERT_TRUE(Load(c.bytes, index, error)) << c.label << ": " << error;
    ASSERT_EQ(index.size(), c.entries.size()) << c.label;
    for (std::size_t i = 0; i < c.entries.size(); ++i) {
      const Expected& want = c.entries[i];
      EXPECT_EQ(index.name(i), want.name) << c.label;
      const LegacyEntry* found = Lookup(index, want.name);
      ASSERT_EQ(found, &index.entry(i)) << c.label << ": " << want.name;
      EXPECT_EQ(found->method, want.method) << c.label;
      EXPECT_EQ(found->size, want.size) << c.label;
      EXPECT_EQ(found->compressed_size, want.compressed_size) << c.label;
      EXPECT_EQ(found->offset, want.offset) << c.label;
    }
  }
}

TEST_F(LegacyIndexTest, WriterReproducesTheWorkedLayouts) {
  // The fixture builder and the hand-written bytes agree, so the builder's
  // other archives can be trusted to mean the same layout.
  EXPECT_EQ(MakeLegacyBytes(Plain({Stored("main.lua", "hello")})), kPlainMain);
  // 4 + 4 + 8 + 1 + 4 + 5 bytes.
  EXPECT_EQ(kPlainMain.size(), 26u);
  LegacyArchiveSpec spec = Enhanced(8, {Stored("main.lua", "hello")});
  // The header word and the gap filler have to match those of WorkedEnhanced8, or the byte
  // comparison would fail over bytes the reader ignores.
  spec.header_word = 0x12345678;
  spec.gap_fill = '\xAA';
  LegacyLayout layout;
  const std::string bytes = MakeLegacyBytes(spec, &layout);
  EXPECT_EQ(bytes, WorkedEnhanced8());
  ASSERT_EQ(bytes.size(), 53u);
  // The layout gives each field's position after alignment, not the end of the field before it.
  EXPECT_EQ(layout.entries[0].alias_length, 16u);
  EXPECT_EQ(layout.entries[0].alias, 24u);
  EXPECT_EQ(layout.entries[0].method, 32u);
  EXPECT_EQ(layout.entries[0].size, 40u);
  EXPECT_EQ(layout.entries[0].payload, 48u);
}

// Many entries of varied sizes: headers straddle the reader's buffer, and
// skips land both inside and beyond it.
TEST_F(LegacyIndexTest, ManyEntriesAcrossBufferBoundaries) {
  LegacyArchiveSpec spec = Enhanced(4, {});
  std::uint32_t seed = 12345;
  for (int i = 0; i < 2000; ++i) {
    seed = seed * 1103515245u + 12345u;
    const std::uint32_t roll = (seed >> 8) % 100;
    const std::size_t size = roll < 90 ? roll * 37 : 60000 + (seed >> 16) % 20000;
    spec.entries.push_back(Stored("dir" + std::to_string(i % 7) + "/file" + std::to_string(i) + ".bin",
                                  std::string(size, static_cast<char>('a' + i % 26))));
  }
  LegacyLayout layout;
  const std::string bytes = MakeLegacyBytes(spec, &layout);
  LegacyIndex index;
  std::string error;
  ASSERT_TRUE(Load(bytes, index, error)) << error;
  ASSERT_EQ(index.size(), spec.entries.size());
  for (std::size_t i = 0; i < spec.entries.size(); ++i) {
    const LegacyEntry* e = Lookup(index, spec.entries[i].alias);
    ASSERT_NE(e, nullptr) << i;
    EXPECT_EQ(e->offset, static_cast<std::int64_t>(layout.entries[i].payload)) << i;
    EXPECT_EQ(e->size, spec.entries[i].data.size()) << i;
  }
}

// 100,000 names, and a few that collide: every name is found in its place,
// absent and near-miss names stay absent, and of several duplicates the
// first in file order is the one named.
TEST(LegacyIndexTable, FindsEveryNameAndTheFirstDuplicate) {
  const auto name = [](std::size_t i) { return "dir" + std::to_string(i % 97) + "/mod_" + std::to_string(i) + ".lua"; };
  constexpr std::size_t kCount = 100000;
  LegacyIndex index;
  EXPECT_EQ(Lookup(index, "dir0/mod_0.lua"), nullptr);
  for (std::size_t i = 0; i < kCount; ++i) index.Append(name(i))->offset = static_cast<std::int64_t>(i);
  index.Append(std::string(511, 'x'));
  std::size_t duplicate = 0;
  ASSERT_TRUE(index.Build(duplicate));
  EXPECT_EQ(Lookup(index, std::string(511, 'x')), &index.entry(kCount));
  for (std::size_t i = 0; i < kCount; ++i) {
    const LegacyEntry* entry = Lookup(index, name(i));
    ASSERT_NE(entry, nullptr) << i;
    EXPECT_EQ(entry->offset, static_cast<std::int64_t>(i));
    EXPECT_EQ(index.name(i), name(i));
    EXPECT_EQ(Lookup(index, name(i) + "x"), nullptr) << i;
  }
  EXPECT_EQ(Lookup(index, ""), nullptr);

  // Later duplicates of early names, and one of a late name that comes
  // first in file order.
  for (std::size_t i : {kCount - 1, std::size_t{5}, std::size_t{77}}) index.Append(name(i));
  index.Append(name(5));
  EXPECT_FALSE(index.Build(duplicate));
  EXPECT_EQ(duplicate, kCount + 1);

  LegacyIndex empty;
  ASSERT_TRUE(empty.Build(duplicate));
  EXPECT_EQ(Lookup(empty, "a"), nullptr);
}

TEST_F(LegacyIndexTest, ListingFollowsFileOrder) {
  const std::string path =
      dir_.WriteFile("list.gsa", MakeLegacyBytes(Plain({Stored("z.lua", "1"), Packed("a\\b.lua", 2, "22"),
                                                        Packed("m.lua", 1, "333")})));
  std::vector<LegacyListedEntry> entries;
  std::string error;
  ASSERT_TRUE(ListLegacyArchive(path, entries, error)) << error;
  ASSERT_EQ(entries.size(), 3u);
  // The names are out of alphabetical order in the file, so a sorted listing would fail here.
  EXPECT_EQ(entries[0].name, "z.lua");
  EXPECT_EQ(entries[1].name, "a/b.lua");
  EXPECT_EQ(entries[1].method, 2);
  EXPECT_EQ(entries[2].name, "m.lua");
  // The uncompressed length of "333", not the length of its zlib payload.
  EXPECT_EQ(entries[2].size, 3u);

  entries.clear();
  EXPECT_FALSE(ListLegacyArchive(dir_.WriteFile("bad.gsa", "CRAN\x01"), entries, error));
  EXPECT_EQ(error, "truncated archive end marker");
  // The listing is gathered in a local vector and moved out on success, so a refused archive adds
  // nothing.
  EXPECT_TRUE(entries.empty());
}

TEST_F(LegacyIndexTest, FactoryRefusesWithTheReadersMessage) {
  std::string error;
  EXPECT_EQ(testing::OpenArchiveFile(dir_.WriteFile("bad.gsa", "CRAN\x01\x02"), error), nullptr);
  EXPECT_EQ(error, "truncated archive end marker");
  const auto container = testing::OpenArchiveFile(dir_.WriteFile("good.gsa", kPlainMain), error);
  ASSERT_NE(container, nullptr);
  EXPECT_EQ(container->kind, ArchiveKind::kLegacy);
  EXPECT_TRUE(container->HasEntry("main.lua"));
}

// Offsets past 2^31 and 2^32 in a sparse file: positions and the size check
// must be 64-bit throughout.
TEST_F(LegacyIndexTest, ArchiveBeyondFourGiBIsIndexedAndRead) {
  LegacyArchiveSpec spec;
  auto filler = [](int i) {
    LegacyEntrySpec e;
    e.alias = "fill" + std::to_string(i);
    e.hole = 0x20000000u;
    return e;
  };
  for (int i = 0; i < 4; ++i) spec.entries.push_back(filler(i));
  spec.entries.push_back(Stored("beyond2g.txt", "past two gigabytes"));
  for (int i = 4; i < 8; ++i) spec.entries.push_back(filler(i));
  spec.entries.push_back(Packed("beyond4g.txt", 1, "past four gigabytes"));
  const std::string path = dir_.Join("huge.gsa");
  LegacyLayout layout;
  if (!testing::WriteLegacyFile(path, spec, &layout)) GTEST_SKIP() << "the file system refused a sparse 4 GiB file";

  std::string error;
  const auto container = testing::OpenArchiveFile(path, error);
  ASSERT_NE(container, nullptr) << error;
  ASSERT_GT(layout.entries[4].payload, 0x80000000ull);
  ASSERT_GT(layout.entries[9].payload, 0x100000000ull);
  std::string data;
  ASSERT_TRUE(container->ReadEntry("beyond2g.txt", data, &error)) << error;
  EXPECT_EQ(data, "past two gigabytes");
  ASSERT_TRUE(container->ReadEntry("beyond4g.txt", data, &error)) << error;
  EXPECT_EQ(data, "past four gigabytes");

  LegacyIndex index;
  ASSERT_TRUE(LoadLegacyIndex(path, index, error)) << error;
  ASSERT_NE(Lookup(index, "beyond4g.txt"), nullptr);
  EXPECT_EQ(Lookup(index, "beyond4g.txt")->offset, static_cast<std::int64_t>(layout.entries[9].payload));
}

}  // namespace
}  // namespace zr

namespace zr {
namespace {

// Opening a large archive costs little beyond what the index keeps: the
// records grow, names go into blocks, and the index is built once.
TEST(LegacyIndexMemory, PeakStaysNearWhatTheIndexKeeps) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer's allocator and shadow memory change what is resident";
#endif
  const std::uint32_t count = 300000;
  std::string bytes = "CRAN";
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::string name = "d" + std::to_string(i % 97) + "/f" + std::to_string(i) + ".lua";
    bytes += testing::U32Bytes(static_cast<std::uint32_t>(name.size())) + name + '\0' + testing::U32Bytes(0);
  }
  testing::TempDir dir;
  const std::string path = dir.WriteFile("many.gsa", bytes);
  bytes = std::string();
  std::string cause;
  std::unique_ptr<ByteSource> source = OpenFileSource(path, cause);
  ASSERT_NE(source, nullptr) << cause;
#ifdef __GLIBC__
  malloc_trim(0);  // freed memory the heap kept would hide what the open takes
#endif
  if (!testing::ResetResidentPeak()) GTEST_SKIP() << "no resettable peak of resident memory here";
  const long before = testing::StatusKib("VmRSS");
  LegacyIndex index;
  std::string error;
  ASSERT_TRUE(LoadLegacyIndex(*source, index, error)) << error;
  const long peak = testing::StatusKib("VmHWM") - before;
  ASSERT_EQ(index.size(), count);
  const long kept = static_cast<long>(index.memory() / 1024);
  EXPECT_LE(peak, kept * 3 / 2) << "peak " << peak << " KiB, kept " << kept << " KiB";
  EXPECT_NE(Lookup(index, "d9/f300.lua"), nullptr);
}

}  // namespace
}  // namespace zr
