// Names built to mislead: stored names that only look like a reachable one
// (a NUL byte inside, "..", a root, a drive, a backslash), names at and past
// the length limits, and Legacy alias lengths next to the end marker.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "archives/archive_cache.h"
#include "archives/container.h"
#include "assets/asset_read.h"
#include "assets/registry.h"
#include "foundation/log.h"
#include "launcher/config/asset_lookup.h"
#include "launcher/config/config_locate.h"
#include "tests/support/legacy_writer.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip_writer.h"

namespace zr {
namespace {

using testing::LegacyArchiveSpec;
using testing::LegacyEntrySpec;
using testing::MakeLegacyBytes;
using testing::MakeZipBytes;
using testing::RenameZipEntry;
using testing::TempDir;
using testing::ZipEntrySpec;

// Checks how the container reader, the asset registry and the launcher's name lookup treat
// archives with misleading entry names or name lengths. Entry specs go through the ZIP or Legacy
// writer to become bytes, the bytes go into a file in the fixture's folder, and that file is
// opened directly or mounted. Mounts and the log hook outlast a single test object, so whatever a
// test mounts has to be unmounted again. The hook installed during the tests ignores its messages.
void Discard(const char*, int, const char*, void*) {}

// TearDown runs before the members are destroyed, and also after a failed ASSERT in a test body,
// so the recorded archives are unmounted while their files in dir_ still exist.
class HostileNameTest : public ::testing::Test {
 protected:
  void SetUp() override { SetLogHook(&Discard, nullptr); }
  void TearDown() override {
    for (const std::string& path : mounted_) UnmountArchive(path.c_str());
    SetLogHook(nullptr, nullptr);
  }

  // A failed ASSERT leaves this helper but not the calling test, which runs on and is reported as
  // failed. The path is recorded only after a successful mount, so TearDown skips an archive that
  // was refused.
  void Mount(const std::string& name, const std::string& bytes) {
    const std::string path = dir_.WriteFile(name, bytes);
    ASSERT_TRUE(MountArchive(path.c_str())) << name;
    mounted_.push_back(path);
  }

  TempDir dir_;
  std::vector<std::string> mounted_;
};

ZipEntrySpec ZipFile(const std::string& name, const std::string& data) {
  ZipEntrySpec entry;
  entry.name = name;
  entry.data = data;
  entry.deflate = false;
  return entry;
}

LegacyEntrySpec LegacyFile(const std::string& alias, const std::string& data) {
  LegacyEntrySpec entry;
  entry.alias = alias;
  entry.data = data;
  return entry;
}

// The NUL is added as a char; a string literal holding only a NUL would count as empty and add
// nothing. "main.lua" and "evil" give 8 + 1 + 4 = 13 bytes.
std::string WithNul(const std::string& head, const std::string& tail) { return head + '\0' + tail; }

// "main.lua", a NUL and more is a longer name, not main.lua.
TEST_F(HostileNameTest, StoredNameWithANulByteIsNotItsPrefix) {
  // The X keeps the place of the NUL: both names are 13 bytes long, so the rename does not change
  // the name's length. The Legacy spec below takes the NUL directly.
  std::string zip = MakeZipBytes({ZipFile("main.luaXevil", "evil"), ZipFile("other.lua", "fine")});
  RenameZipEntry(zip, 0, WithNul("main.lua", "evil"));
  LegacyArchiveSpec legacy;
  legacy.entries = {LegacyFile(WithNul("main.lua", "evil"), "evil"), LegacyFile("other.lua", "fine")};
  const struct {
    const char* label;
    std::string bytes;
  } archives[] = {{"zip", zip}, {"legacy", MakeLegacyBytes(legacy)}};
  for (const auto& archive : archives) {
    const std::string path = dir_.WriteFile(std::string("nul-") + archive.label, archive.bytes);
    std::shared_ptr<AssetContainer> container;
    std::string error;
    ASSERT_TRUE(OpenArchive(path, container, error, nullptr)) << archive.label << ": " << error;
    EXPECT_FALSE(container->HasEntry("main.lua")) << archive.label;
    std::string data;
    EXPECT_FALSE(container->ReadEntry("main.lua", data, &error)) << archive.label;
    // The control: an archive that opened with no entries at all would also pass the two checks
    // above.
    EXPECT_TRUE(container->HasEntry("other.lua")) << archive.label;
    // Mounted without the Mount helper and unmounted in the same round, so the Legacy round cannot
    // be answered by the ZIP. Only EXPECTs follow, so the unmount is reached.
    ASSERT_TRUE(MountArchive(path.c_str())) << archive.label;
    EXPECT_FALSE(AssetExists("main.lua")) << archive.label;
    EXPECT_EQ(LoadAssetText("main.lua"), "") << archive.label;
    UnmountArchive(path.c_str());
  }
}

// A ZIP keeps its names exactly as stored, so a name that is not already in
// normal form is out of reach of every lookup, in either spelling.
TEST_F(HostileNameTest, StoredNamesOutsideTheNormalFormAreUnreachable) {
  const std::vector<std::string> stored = {"../up.lua", "/root.lua", "c:/drive.lua", "back\\slash.lua",
                                           "./dot.lua", "double//slash.lua", "trail.lua/."};
  std::vector<ZipEntrySpec> entries;
  for (const std::string& name : stored) entries.push_back(ZipFile(name, "stored as " + name));
  Mount("odd.zip", MakeZipBytes(entries));
  // Asks for the raw and the cleaned-up spelling: neither "./dot.lua" nor "dot.lua" may reach the
  // entry stored as "./dot.lua".
  const std::vector<std::string> asked = {"up.lua",         "../up.lua",   "root.lua",         "/root.lua",
                                          "drive.lua",      "c/drive.lua", "c:/drive.lua",     "back/slash.lua",
                                          "back\\slash.lua", "dot.lua",    "./dot.lua",        "double/slash.lua",
                                          "double//slash.lua", "trail.lua"};
  for (const std::string& name : asked) {
    EXPECT_FALSE(AssetExists(name.c_str())) << name;
    std::string found;
    EXPECT_FALSE(launcher_app::FindAssetName(name, found)) << name << " found as " << found;
  }
}

TEST_F(HostileNameTest, LongestStorableNameIsFoundAndLongerRequestsAreNot) {
  // 65,531 letters and the four of ".lua" make 65,535, the most a 16-bit length can hold.
  const std::string longest = std::string(65535 - 4, 'n') + ".lua";  // the name-length field's limit
  Mount("long.zip", MakeZipBytes({ZipFile(longest, "return 'long'")}));
  EXPECT_TRUE(AssetExists(longest.c_str()));
  EXPECT_EQ(LoadAssetText(longest.c_str()), "return 'long'");
  // With an empty folder mounted as well, the long requests below are put to a folder and not just
  // to the archive.
  const std::string folder = dir_.MakeDir("data");
  ASSERT_TRUE(MountAssetsFolder(folder.c_str()));
  // 65,536 is one more than the longest storable name, and 1 << 20 is 1,048,576.
  for (std::size_t length : {4096u, 65536u, 1u << 20}) {
    const std::string name(length, 'x');
    EXPECT_FALSE(AssetExists(name.c_str())) << length;
    EXPECT_EQ(OpenAssetHandle(name.c_str(), true), InvalidAssetHandle) << length;
    std::string found;
    EXPECT_FALSE(launcher_app::FindAssetName(name, found)) << length;
  }
  // TearDown knows only the archives in mounted_, so the folder is unmounted here, before dir_ is
  // destroyed.
  UnmountAssetsFolder(folder.c_str());
}

// 0xFFFFFFFF ends the table; its neighbour and the other out-of-range
// lengths are damage, shown as signed numbers.
TEST_F(HostileNameTest, LegacyAliasLengthsBesideTheLimits) {
  // Read as signed 32-bit numbers, 0xFFFFFFFE is -2 and 0x7FFFFFFF is 2147483647, the largest
  // positive value.
  const struct {
    std::uint32_t length;
    const char* error;
  } cases[] = {
      {0xFFFFFFFEu, "invalid alias length -2"},
      {65536u, "invalid alias length 65536"},
      {0x7FFFFFFFu, "invalid alias length 2147483647"},
  };
  for (const auto& c : cases) {
    LegacyEntrySpec entry = LegacyFile("main.lua", "x");
    entry.alias_length = c.length;
    LegacyArchiveSpec spec;
    spec.entries = {entry};
    const std::string path = dir_.WriteFile("alias-" + std::to_string(c.length), MakeLegacyBytes(spec));
    std::shared_ptr<AssetContainer> container;
    std::string error;
    // Starts as a different kind, so the last check shows that OpenArchive reports the format even
    // when it refuses the archive.
    ArchiveKind kind = ArchiveKind::kUnrecognised;
    EXPECT_FALSE(OpenArchive(path, container, error, &kind)) << c.length;
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(kind, ArchiveKind::kLegacy);
  }
}

}  // namespace
}  // namespace zr
