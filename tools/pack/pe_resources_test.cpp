// The PE resource writer on a small image laid out as MinGW's linker lays
// one out (headers, .text, .rsrc with a manifest, an old icon and version,
// then .reloc), read back by icoutils' wrestool and by a reader of its own
// here that shares nothing with the writer.
#include "tools/pack/pe_resources.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace zr::pack {
namespace {

// Builds a small PE image in memory, has the resource writer change it, and checks the bytes that
// come back. Image lays headers and sections around the resource bytes Tree makes, while Png and
// Strings supply the new icon and version. Results are read along two separate paths: Output
// captures what wrestool prints, and VersionStringsOf walks the resource directories itself, with
// Offset turning addresses into file positions. The constants fix where each header lies, so the
// builder and the checks depend on them together. The Get and Put helpers work in little-endian
// order and check no bounds, so callers must pass offsets inside the string.
std::uint32_t Get32(const std::string& b, std::size_t at) {
  // Each char goes through unsigned char first, or a byte of 0x80 and up would sign-extend and
  // overwrite the higher bytes. The top byte is widened to 32 unsigned bits so that its shift
  // cannot reach a sign bit.
  return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8 |
                                    static_cast<unsigned char>(b[at + 2]) << 16 |
                                    static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24);
}
std::uint16_t Get16(const std::string& b, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8);
}
void Put32(std::string& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>(v >> (8 * i));
}
void Put16(std::string& b, std::size_t at, std::uint16_t v) {
  b[at] = static_cast<char>(v);
  b[at + 1] = static_cast<char>(v >> 8);
}

// These come to 0x80, 0x84, 0x98 and 0x108. The directories are pairs of address and size, 8 bytes
// each, so directory n starts at kDirectories + 8 * n.
constexpr std::size_t kPe = 0x80, kCoff = kPe + 4, kOptional = kCoff + 20, kDirectories = kOptional + 112;
// 240 is the 112 bytes before the directories plus 16 directories of 8 bytes. The table thus
// starts at 0x188, with 40 bytes per section header.
constexpr std::size_t kSections = kOptional + 240;
constexpr std::uint32_t kRsrcAddress = 0x2000;

// A resource tree of numbered resources, one name and language per type:
// (type, data), all name 1, language 0x409.
std::string Tree(const std::vector<std::pair<std::uint16_t, std::string>>& resources, std::uint32_t rva) {
  const std::size_t types = resources.size();
  // A directory is a 16-byte header plus 8 bytes per entry. Each type needs two directories of one
  // entry, one for the name and one for the language, so 48 bytes. With four types the root takes
  // 48 bytes, the data entries start at 240 and the data at 304.
  const std::size_t root = 16 + 8 * types, per_type = 2 * (16 + 8);
  const std::size_t entries = root + types * per_type;
  std::size_t data_at = entries + 16 * types;
  std::string tree(data_at, '\0');
  // Offset 14 counts the entries identified by number; the count of named ones, at offset 12,
  // stays zero. Entries are written in the caller's order, so the caller passes the types in
  // ascending order.
  Put16(tree, 14, static_cast<std::uint16_t>(types));
  std::string data;
  for (std::size_t i = 0; i < types; ++i) {
    const std::size_t name_dir = root + i * per_type, language_dir = name_dir + 24;
    Put32(tree, 16 + 8 * i, resources[i].first);
    // The high bit says that the offset leads to another directory. Such offsets count from the
    // start of the tree.
    Put32(tree, 20 + 8 * i, static_cast<std::uint32_t>(0x80000000u | name_dir));
    Put16(tree, name_dir + 14, 1);
    Put32(tree, name_dir + 16, 1);
    Put32(tree, name_dir + 20, static_cast<std::uint32_t>(0x80000000u | language_dir));
    Put16(tree, language_dir + 14, 1);
    Put32(tree, language_dir + 16, 0x409);
    // Without the high bit the offset leads to a data entry, which ends the descent.
    Put32(tree, language_dir + 20, static_cast<std::uint32_t>(entries + 16 * i));
    // Unlike the offsets above, this is an address in the loaded image, hence the added rva. It
    // must be computed before the data is appended, while data.size() is still where this resource
    // will start.
    Put32(tree, entries + 16 * i, static_cast<std::uint32_t>(rva + data_at + data.size()));
    Put32(tree, entries + 16 * i + 4, static_cast<std::uint32_t>(resources[i].second.size()));
    data += resources[i].second;
    // Padding keeps the next resource 8-aligned, but the size stored above is the unpadded one.
    data.resize((data.size() + 7) / 8 * 8, '\0');
  }
  return tree + data;
}

// At 54 bytes this is no multiple of 8, so Tree pads it to 56. The comparison after extraction
// therefore also shows that the true length was kept.
const char kManifest[] = "<?xml version=\"1.0\"?><assembly manifestVersion=\"1.0\"/>";

// headers (0x400), .text at 0x1000, .rsrc at 0x2000, .reloc at 0x3000.
// `header_room` false makes the headers end where the section table does.
std::string Image(bool header_room = true) {
  // The explicit length 6 is needed because the bytes contain NULs, at the first of which a plain
  // literal would end. They and the 14 filler bytes have the size of an icon group with one entry.
  const std::string tree = Tree({{3, "old icon"}, {14, std::string("\0\0\1\0\1\0", 6) + std::string(14, 'g')},
                                 {16, "old version"}, {24, kManifest}},
                                kRsrcAddress);
  // Three section headers end at 0x188 + 3 * 40 = 0x200. With 0x400 a fourth fits; with 0x200 the
  // first section's data follows at once.
  const std::uint32_t headers = header_room ? 0x400 : 0x200;
  // Rounds up to the file alignment: the 408-byte tree takes 0x200 bytes in the file.
  const std::uint32_t rsrc_raw = static_cast<std::uint32_t>((tree.size() + 0x1FF) / 0x200 * 0x200);
  std::string image(headers, '\0');
  image[0] = 'M';
  image[1] = 'Z';
  Put32(image, 0x3C, kPe);
  Put32(image, kPe, 0x00004550);
  Put16(image, kCoff, 0x8664);
  Put16(image, kCoff + 2, 3);
  // The size of the optional header, from which Offset finds the section table. It has to agree
  // with kSections.
  Put16(image, kCoff + 16, 240);
  Put16(image, kCoff + 18, 0x22);
  Put16(image, kOptional, 0x20B);
  Put32(image, kOptional + 16, 0x1000);  // entry point
  Put32(image, kOptional + 32, 0x1000);  // section alignment
  Put32(image, kOptional + 36, 0x200);   // file alignment
  // The last section starts at 0x3000 and fills one 0x1000 step, so 0x4000 is the first free
  // address, where the test expects the new section.
  Put32(image, kOptional + 56, 0x4000);  // size of image
  Put32(image, kOptional + 60, headers);
  Put16(image, kOptional + 68, 2);       // windowed
  Put32(image, kOptional + 108, 16);
  Put32(image, kDirectories + 8 * 2, kRsrcAddress);
  Put32(image, kDirectories + 8 * 2 + 4, static_cast<std::uint32_t>(tree.size()));
  Put32(image, kDirectories + 8 * 5, 0x3000);
  Put32(image, kDirectories + 8 * 5 + 4, 12);
  struct S {
    const char* name;
    std::uint32_t address, raw_size, flags;
  } sections[] = {{".text", 0x1000, 0x200, 0x60000020}, {".rsrc", kRsrcAddress, rsrc_raw, 0xC0000040},
                  {".reloc", 0x3000, 0x200, 0x42000040}};
  // Tracks the file offset of the next section and must stay equal to image.size(). With full
  // headers the sections land at 0x400, 0x600 and 0x800.
  std::uint32_t raw = headers;
  for (int i = 0; i < 3; ++i) {
    const std::size_t at = kSections + 40 * i;
    // Replaces as many bytes as the name has, so nothing after it shifts and the rest of the
    // 8-byte name field stays NUL.
    image.replace(at, std::string(sections[i].name).size(), sections[i].name);
    // The size in memory is the unpadded one: the tree's length, or the 16 filler bytes set below.
    Put32(image, at + 8, i == 1 ? static_cast<std::uint32_t>(tree.size()) : 0x10);
    Put32(image, at + 12, sections[i].address);
    Put32(image, at + 16, sections[i].raw_size);
    Put32(image, at + 20, raw);
    Put32(image, at + 36, sections[i].flags);
    std::string bytes = i == 1 ? tree : std::string(16, static_cast<char>(0xC3));
    bytes.resize(sections[i].raw_size, '\0');
    image += bytes;
    raw += sections[i].raw_size;
  }
  return image;
}

// The PNG signature and header of a `width` x `height` image, and some data.
std::string Png(std::uint32_t width, std::uint32_t height) {
  // The length 16 keeps the NULs: 8 bytes of signature, 4 of chunk length and 4 of chunk type.
  std::string png("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16);
  for (std::uint32_t v : {width, height}) {
    // PNG numbers are big-endian, so the highest byte goes first: 48 becomes 00 00 00 30.
    for (int i = 3; i >= 0; --i) png += static_cast<char>(v >> (8 * i));
  }
  // Five more bytes complete the 13 of the header chunk. Its checksum is just the letters crc!, so
  // these images are accepted only as long as CheckIconPng does not verify it.
  png += std::string("\x08\x06\0\0\0", 5) + "crc!" + std::string(300, 'p');
  return png;
}

// The file offset of an address, through the section table.
std::size_t Offset(const std::string& image, std::uint32_t rva) {
  const std::size_t sections = kOptional + Get16(image, kCoff + 16);
  for (std::size_t i = 0; i < Get16(image, kCoff + 2); ++i) {
    const std::size_t at = sections + 40 * i;
    const std::uint32_t address = Get32(image, at + 12), size = Get32(image, at + 16);
    // The range is the section's size in the file, not in memory, so an address without file bytes
    // is not found. In the image built here 0x2130 lies 0x130 into .rsrc and gives 0x600 + 0x130 =
    // 0x730.
    if (rva >= address && rva < address + size) return Get32(image, at + 20) + (rva - address);
  }
  return std::string::npos;
}

// The String values of the image's version resource, by key, and its fixed
// file version as "a.b.c.d".
std::map<std::string, std::u16string> VersionStringsOf(const std::string& image, std::string& fixed) {
  const std::size_t tree = Offset(image, Get32(image, kDirectories + 16));
  std::map<std::string, std::u16string> strings;
  // Named and numbered entries share one array, so both counts are needed to visit them all.
  const std::size_t types = Get16(image, tree + 12) + Get16(image, tree + 14);
  for (std::size_t t = 0; t < types; ++t) {
    if (Get32(image, tree + 16 + 8 * t) != 16) continue;
    const std::size_t names = tree + (Get32(image, tree + 20 + 8 * t) & 0x7FFFFFFF);
    // Takes the first name and, below, the first language: offset 20 is the second half of the
    // first entry, after the 16-byte header. Further names or languages are not looked at.
    const std::size_t languages = tree + (Get32(image, names + 20) & 0x7FFFFFFF);
    const std::size_t entry = tree + Get32(image, languages + 20);
    // The data entry holds an address and a size. The address has to go through Offset, as it does
    // not count from the tree.
    const std::string block = image.substr(Offset(image, Get32(image, entry)), Get32(image, entry + 4));
    // A node: length, value length, type, key (UTF-16, NUL), padding, value, children.
    struct Walker {
      std::map<std::string, std::u16string>& out;
      std::string& fixed;
      const std::string& b;
      // Reads one node at `at` and then calls itself for its children. Positions count from the
      // start of the block, which is also what the 4-byte alignment is measured from.
      void Node(std::size_t at, std::size_t end) {
        const std::size_t length = Get16(b, at), value_length = Get16(b, at + 2), type = Get16(b, at + 4);
        std::string key;
        std::size_t p = at + 6;
        for (; Get16(b, p) != 0; p += 2) key += static_cast<char>(Get16(b, p));
        // Steps over the terminator and rounds up to 4. For VS_VERSION_INFO, 15 characters, p is
        // 36 here and becomes 40.
        p = (p + 2 + 3) / 4 * 4;
        if (key == "VS_VERSION_INFO") {
          // The version is stored as two 32-bit numbers at offsets 8 and 12, each with its more
          // significant half in the upper 16 bits. Hence the order 10, 8, 14, 12.
          fixed = std::to_string(Get16(b, p + 10)) + "." + std::to_string(Get16(b, p + 8)) + "." +
                  std::to_string(Get16(b, p + 14)) + "." + std::to_string(Get16(b, p + 12));
        }
        // Text nodes (type 1) give their value length in UTF-16 units, the others in bytes.
        const std::size_t value_bytes = type == 1 ? 2 * value_length : value_length;
        if (type == 1 && value_length > 0) {
          std::u16string value;
          // The length includes the terminating NUL, which the bound leaves out: 1.2.0-beta1 has
          // length 12 and yields 11 characters.
          for (std::size_t i = 0; i + 1 < value_length; ++i) value += static_cast<char16_t>(Get16(b, p + 2 * i));
          out[key] = value;
        }
        p = (p + value_bytes + 3) / 4 * 4;
        // A child is never read past its parent's end, even if its own length says more.
        const std::size_t stop = std::min(at + length, end);
        // A further child needs at least the 6 bytes of its three length and type fields.
        while (p + 6 <= stop) {
          Node(p, stop);
          p = (p + Get16(b, p) + 3) / 4 * 4;
        }
      }
    } walker{strings, fixed, block};
    walker.Node(0, block.size());
  }
  return strings;
}

// Collects the command's standard output. A command that cannot be started or fails is not
// reported as such; it shows as output that does not match.
std::string Output(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    // Appending by count keeps NUL bytes, which extracted icons contain.
    for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    pclose(pipe);
  }
  return out;
}

// The é makes the test cover the conversion from UTF-8 to UTF-16. legal_copyright stays empty, and
// the expected strings accordingly have no such key.
VersionStrings Strings() {
  VersionStrings v;
  v.product_name = v.file_description = "Mon Jeu é";
  v.file_version = v.product_version = "1.2.0-beta1";
  v.original_filename = "Mon Jeu é.exe";
  v.company_name = "Example Games";
  v.numbers[0] = 1;
  v.numbers[1] = 2;
  return v;
}

TEST(PeResourcesTest, IconVersionAndEveryOtherResourceAreWrittenAsToolsReadThem) {
  if (std::system("command -v wrestool >/dev/null 2>&1") != 0) GTEST_SKIP() << "wrestool (icoutils) is not installed";
  testing::TempDir dir;
  std::string image = Image();
  const std::string png = Png(48, 32);
  std::string error;
  ASSERT_TRUE(SetPeResources(image, "game.exe", png, Strings(), error)) << error;
  ASSERT_TRUE(UpdatePeChecksum(image));
  const std::string path = dir.WriteFile("game.exe", image);

  // Every resource once: the new icon, its group under GLFW's name, the new version, the manifest kept.
  const std::string raw_listing = Output("wrestool -l " + path);
  std::vector<std::string> listed;
  for (std::size_t start = 0, end; (end = raw_listing.find('\n', start)) != std::string::npos; start = end + 1) {
    std::string line = raw_listing.substr(start, end - start);
    // Cuts off the offset and size, which depend on the layout. The closing bracket goes with
    // them, which is why the expected lines have none.
    line = line.substr(0, line.find("offset="));
    while (!line.empty() && line.back() == ' ') line.pop_back();
    listed.push_back(line);
  }
  const std::vector<std::string> expected_listing = {
      "--type=3 --name=1 --language=1033 [type=icon", "--type=14 --name='GLFW_ICON' --language=1033 [type=group_icon",
      "--type=16 --name=1 --language=1033 [type=version", "--type=24 --name=1 --language=1033 ["};
  // Comparing whole lists also catches a leftover old icon, a duplicate or a changed order.
  EXPECT_EQ(listed, expected_listing) << raw_listing;
  EXPECT_EQ(Output("wrestool -x --raw --type=3 " + path), png);
  EXPECT_EQ(Output("wrestool -x --raw --type=24 " + path), kManifest);
  // As an .ico file: one 48x32 entry whose image is the PNG byte for byte.
  const std::string ico = Output("wrestool -x --type=14 --name=GLFW_ICON " + path);
  // (wrestool 0.32 writes zero bytes after the image, as many as the group has.)
  ASSERT_GE(ico.size(), 6 + 16 + png.size());
  EXPECT_EQ(ico.substr(0, 6), std::string("\0\0\1\0\1\0", 6));
  EXPECT_EQ(ico[6], 48);
  EXPECT_EQ(ico[7], 32);
  // In an .ico file the entry follows the 6-byte header, with the image's size at offset 8 of the
  // entry and its position at offset 12.
  EXPECT_EQ(Get32(ico, 6 + 8), png.size());
  EXPECT_EQ(ico.substr(Get32(ico, 6 + 12), Get32(ico, 6 + 8)), png);

  std::string fixed;
  const std::map<std::string, std::u16string> expected = {
      {"CompanyName", u"Example Games"},    {"FileDescription", u"Mon Jeu é"},
      {"FileVersion", u"1.2.0-beta1"},      {"OriginalFilename", u"Mon Jeu é.exe"},
      {"ProductName", u"Mon Jeu é"},        {"ProductVersion", u"1.2.0-beta1"}};
  EXPECT_EQ(VersionStringsOf(image, fixed), expected);
  EXPECT_EQ(fixed, "1.2.0.0");

  // The tree moved to a new last section; what the old ones held stays where it was.
  EXPECT_EQ(Get16(image, kCoff + 2), 4);
  // All 8 bytes are compared, so the padding after the name must be NUL.
  EXPECT_EQ(image.substr(kSections + 3 * 40, 8), std::string(".rsrc\0\0\0", 8));
  const std::uint32_t address = Get32(image, kSections + 3 * 40 + 12);
  EXPECT_EQ(address, 0x4000u);
  EXPECT_EQ(Get32(image, kDirectories + 16), address);
  EXPECT_EQ(Get32(image, kOptional + 56), 0x5000u) << "size of image";
  EXPECT_EQ(Get32(image, kDirectories + 8 * 5), 0x3000u) << "relocations";
  EXPECT_EQ(Get32(image, kSections + 3 * 40 + 20) % 0x200, 0u) << "raw data aligned";
  EXPECT_EQ(image.size() % 0x200, 0u);

  // Written again, the last section is rebuilt in place, nothing grows.
  const std::string once = image;
  // This name is shorter than the first, so the tree really changes, while padding to the file
  // alignment can keep the file size the same.
  VersionStrings other = Strings();
  other.product_name = "Other";
  ASSERT_TRUE(SetPeResources(image, "game.exe", png, other, error)) << error;
  EXPECT_EQ(Get16(image, kCoff + 2), 4);
  EXPECT_EQ(image.size(), once.size());
  EXPECT_EQ(VersionStringsOf(image, fixed).at("ProductName"), u"Other");
}

TEST(PeResourcesTest, RefusesWhatItCannotChange) {
  std::string signed_image = Image();
  // Directory 4 describes the signature, and its first field is a file offset rather than an
  // address. It is set before the 16 bytes are appended, when size() is exactly where they will
  // begin.
  Put32(signed_image, kDirectories + 8 * 4, static_cast<std::uint32_t>(signed_image.size()));
  Put32(signed_image, kDirectories + 8 * 4 + 4, 16);
  signed_image += std::string(16, 'S');
  std::string damaged = Image();
  // 65535 entries of 8 bytes would need over 500 KB, while the tree has 408 bytes.
  Put16(damaged, Offset(damaged, kRsrcAddress) + 14, 0xFFFF);  // more entries than the tree holds
  // The first literal is split because the E of ELF would otherwise be read as part of the hex
  // escape. The second case ends at 0x100, before the directories at 0x108.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"\x7f" "ELF and the rest of a Linux program", "'x.exe' is not a Windows program zr-pack can change"},
      {Image().substr(0, 0x100), "'x.exe' is not a Windows program zr-pack can change"},
      {signed_image, "'x.exe' is signed: changing it would break the signature; sign after release"},
      {Image(false), "'x.exe' has no room for another section header"},
      {damaged, "the resources of 'x.exe' are damaged"},
  };
  for (const auto& [bytes, message] : cases) {
    // Works on a copy, so that `bytes` remains to show that a refusal changed nothing.
    std::string image = bytes;
    std::string error;
    EXPECT_FALSE(SetPeResources(image, "x.exe", Png(16, 16), Strings(), error)) << message;
    EXPECT_EQ(error, message);
    EXPECT_EQ(image, bytes) << "untouched: " << message;
  }
}

TEST(PeResourcesTest, TheIconIsAPngOfAtMost256Pixels) {
  // An empty message means the icon is accepted. 256 and 257 lie on either side of the limit, and
  // 20 bytes cut the PNG right after its width.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {Png(256, 256), ""},
      {Png(1, 1), ""},
      {Png(257, 10), "the icon 'i' is 257x10 pixels; at most 256x256 is taken"},
      {Png(0, 10), "the icon 'i' is 0x10 pixels; at most 256x256 is taken"},
      {Png(64, 64).substr(0, 20), "the icon 'i' is not a PNG image: it is a damaged PNG file"},
      {"\xFF\xD8\xFF\xE0 JFIF and the rest", "the icon 'i' is not a PNG image: it is a JPEG image"},
      {std::string("\0\0\1\0\1\0", 6) + std::string(40, 'i'), "the icon 'i' is not a PNG image: it is a Windows icon file"},
      {"", "the icon 'i' is not a PNG image: it is empty"},
  };
  for (const auto& [bytes, message] : cases) {
    std::string error;
    EXPECT_EQ(CheckIconPng(bytes, "i", error), message.empty()) << message;
    // For accepted icons this also requires that the error string was left empty.
    EXPECT_EQ(error, message);
  }
}

}  // namespace
}  // namespace zr::pack
