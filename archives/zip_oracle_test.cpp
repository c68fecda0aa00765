// Our central-directory reader and container against libzip, the independent
// reader: for archives that other tools write (Python's zipfile, zr-pack),
// both must see the same entries in the same order with the same sizes,
// CRC-32s and bytes. libzip is linked here and nowhere that ships.
#include <gtest/gtest.h>
#include <zip.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "archives/archive_cache.h"
#include "archives/container.h"
#include "archives/zip_directory.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace zr {
namespace {

using zr::testing::ReadFileBytes;
using zr::testing::TempDir;


// Each archive is checked in two passes by ExpectSameAsLibzip: first the directory fields against
// these records, then the content read through the container against LibzipArchive::Bytes. The
// tests differ only in where the archives come from, a Python script run once for the suite or
// zr-pack run per level. Entries fills this struct by position, so the order of its fields must
// match the braces there.
struct OracleEntry {
  std::string name;
  std::uint64_t size = 0, comp_size = 0;
  std::uint32_t crc = 0;
  std::uint16_t method = 0;
};

// libzip's view of one archive: every entry, and the bytes of any of them.
class LibzipArchive final {
 public:
  explicit LibzipArchive(const std::string& path) {
    int code = 0;
    // A failed open leaves the pointer null, which Entries later reports as false; the code itself
    // is not kept.
    archive_ = zip_open(path.c_str(), ZIP_RDONLY, &code);
  }
  ~LibzipArchive() {
    // zip_discard closes without writing anything back.
    if (archive_ != nullptr) zip_discard(archive_);
  }
  // A copy would discard the same handle twice.
  LibzipArchive(const LibzipArchive&) = delete;
  LibzipArchive& operator=(const LibzipArchive&) = delete;

  bool Entries(std::vector<OracleEntry>& entries) const {
    if (archive_ == nullptr) return false;
    const zip_int64_t count = zip_get_num_entries(archive_, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
      zip_stat_t stat;
      zip_stat_init(&stat);
      // ZIP_FL_ENC_RAW returns the name's bytes as stored, without conversion, so they can be
      // compared byte for byte with our reader's.
      if (zip_stat_index(archive_, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW, &stat) != 0) return false;
      entries.push_back({stat.name, stat.size, stat.comp_size, stat.crc, stat.comp_method});
    }
    return true;
  }

  // Takes an index, not a name, so that entries sharing a name stay distinct. An entry that cannot
  // be opened gives a marker text instead of an empty string, which would equal the content of an
  // empty file.
  std::string Bytes(std::size_t index) const {
    zip_file_t* file = zip_fopen_index(archive_, index, 0);
    if (file == nullptr) return "<libzip cannot read>";
    std::string data;
    char buffer[65536];
    zip_int64_t n;
    while ((n = zip_fread(file, buffer, sizeof buffer)) > 0) data.append(buffer, static_cast<std::size_t>(n));
    zip_fclose(file);
    return data;
  }

 private:
  zip_t* archive_ = nullptr;
};

// Both readers of the archive at `path` agree, entry by entry.
void ExpectSameAsLibzip(const std::string& path) {
  SCOPED_TRACE(path);
  LibzipArchive libzip(path);
  std::vector<OracleEntry> oracle;
  std::string error;
  // A failed ASSERT returns from this function only; a caller looping over archives goes on to the
  // next one.
  ASSERT_TRUE(libzip.Entries(oracle)) << "libzip cannot read it";

  const std::string bytes = ReadFileBytes(path);
  ZipDirectory directory;
  auto source = MakeMemorySource(bytes.data(), bytes.size());
  ASSERT_EQ(directory.Read(*source), ZipError::kNone);
  // Must stop here on a mismatch, since the loop indexes both lists with one counter.
  ASSERT_EQ(directory.entries().size(), oracle.size());
  for (std::size_t i = 0; i < oracle.size(); ++i) {
    const ZipEntry& ours = directory.entries()[i];
    EXPECT_EQ(directory.Name(ours), oracle[i].name) << i;
    EXPECT_EQ(ours.size, oracle[i].size) << oracle[i].name;
    EXPECT_EQ(ours.comp_size, oracle[i].comp_size) << oracle[i].name;
    EXPECT_EQ(ours.crc, oracle[i].crc) << oracle[i].name;
    EXPECT_EQ(ours.method, oracle[i].method) << oracle[i].name;
  }

  std::shared_ptr<AssetContainer> container;
  ASSERT_TRUE(OpenArchive(path, container, error, nullptr)) << error;
  std::set<std::string> seen;
  for (std::size_t i = 0; i < oracle.size(); ++i) {
    const OracleEntry& entry = oracle[i];
    // The container is asked by name, so a repeated name can be checked only once, against its
    // first entry: with a, b, a, index 2 is skipped and "a" must give the bytes of index 0.
    if (!seen.insert(entry.name).second) continue;
    if (directory.Find(entry.name)->directory) {
      EXPECT_FALSE(container->HasEntry(entry.name)) << entry.name;
      continue;
    }
    std::string data;
    ASSERT_TRUE(container->ReadEntry(entry.name, data, &error)) << entry.name << ": " << error;
    // Compared inside EXPECT_TRUE so that a failure prints the entry's name, not the whole
    // content.
    EXPECT_TRUE(data == libzip.Bytes(i)) << entry.name;
  }
}

// The Python-made archives, written once for the suite.
class PythonArchives : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Without python3, dir_ stays null, which SetUp turns into a skip; a script that ran and
    // failed is a test failure instead.
    if (std::system("command -v python3 >/dev/null 2>&1") != 0) return;
    dir_ = new TempDir;
    made_ = std::system(("python3 '" ZR_ORACLE_ARCHIVES "' '" + dir_->path() + "'").c_str()) == 0;
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override {
    if (dir_ == nullptr) GTEST_SKIP() << "python3 is not installed";
    ASSERT_TRUE(made_) << "the archive script failed";
  }
  // Dereferences dir_, so call it only from a test body, which SetUp lets run only when the
  // directory exists.
  static std::string Archive(const std::string& name) { return dir_->Join(name + ".zip"); }

  static TempDir* dir_;
  static bool made_;
};
TempDir* PythonArchives::dir_ = nullptr;
bool PythonArchives::made_ = false;

TEST_F(PythonArchives, ReadAsLibzipReadsThem) {
  for (const char* name : {"methods", "directories", "duplicates", "descriptors", "zip64-local", "slices", "zip64-many"})
    ExpectSameAsLibzip(Archive(name));
}

TEST_F(PythonArchives, DirectoriesAreTheOnesTheNameOrTheAttributesSayAre) {
  std::shared_ptr<AssetContainer> zip;
  std::string error;
  ASSERT_TRUE(OpenArchive(Archive("directories"), zip, error, nullptr)) << error;
  // Only the first name ends in a slash, so the other two must be recognised as directories by
  // something besides their names.
  for (const char* directory : {"plain/", "assets", "dosdir"}) {
    EXPECT_FALSE(zip->HasEntry(directory)) << directory;
    std::string data;
    EXPECT_FALSE(zip->ReadEntry(directory, data, &error));
    EXPECT_EQ(error, "entry is a directory") << directory;
  }
  EXPECT_TRUE(zip->HasEntry("assets/file.lua"));
  EXPECT_TRUE(zip->HasEntry("unix-mode-from-dos"));
}

// zr-pack lists and verifies with the launcher's reader, so it sees the
// entries, and the directories among them, as the container does.
TEST_F(PythonArchives, ZrPackListsAndVerifiesWithTheSameReader) {
  const std::string pack = std::string("'") + ZR_PACK_PATH + "' ";
  for (const char* name : {"directories", "methods", "descriptors", "zip64-local"}) {
    const std::string archive = Archive(name);
    EXPECT_EQ(std::system((pack + "verify '" + archive + "' >/dev/null").c_str()), 0) << name;
  }
  const std::string listing = dir_->Join("listing.txt");
  ASSERT_EQ(std::system((pack + "list '" + Archive("methods") + "' >'" + listing + "'").c_str()), 0);
  // Position 0 means the listing must begin with this line; what follows it is not checked.
  EXPECT_EQ(ReadFileBytes(listing).find("stored.txt\tstored\t480\t480\t0\n"), 0u) << ReadFileBytes(listing);
}

// A plain TEST, outside the fixture, so it runs without python3 too.
TEST(ZipOracle, ArchivesFromZrPackReadAsLibzipReadsThem) {
  TempDir dir;
  dir.WriteFile("data/main.lua", "print('packed')\n");
  dir.WriteFile("data/lib/util.lua", std::string(5000, 'u') + "\n");
  // An empty file: both sides must give zero bytes.
  dir.WriteFile("data/empty.txt", "");
  for (const char* level : {"0", "6"}) {
    const std::string out = dir.Join(std::string("packed-") + level + ".zip");
    const testing::ChildOutcome packed = testing::RunChild(
        ZR_PACK_PATH, {"create", "--format", "zip", "--level", level, out, dir.Join("data")}, dir.path(), "", "");
    // The status counts only for a child that started and exited by itself.
    ASSERT_TRUE(packed.started && packed.exited && packed.status == 0) << level << ": " << packed.Describe();
    ExpectSameAsLibzip(out);
  }
}

}  // namespace
}  // namespace zr
