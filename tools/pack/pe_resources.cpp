// The PE resource writer. The layout, from the PE/COFF format description:
//
// DOS header: "MZ", the PE header's offset at 0x3C. PE header: "PE\0\0", the
// COFF header (machine, section count, time, symbol table offset and count,
// optional header size, flags), the optional header (PE32 0x10B or PE32+
// 0x20B: alignments, image and header sizes, checksum, data directories;
// directory 2 is the resource tree, 4 the certificate table), then 40 bytes
// per section (name, virtual size and address, raw size and offset, ...).
//
// Resource tree, at directory 2's address: three levels of directories
// (type, name, language), each 16 bytes and then 8 per entry, named entries
// first (sorted by name), then numbered ones (sorted by number). An entry's
// high bit marks a name (an offset to a length-prefixed UTF-16 string) or a
// subdirectory; a language entry leads to a data entry (data address, size,
// code page). Offsets count from the tree's start; data addresses are RVAs.
#include "tools/pack/pe_resources.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "archives/little_endian.h"
#include "foundation/text_encoding.h"

namespace zr::pack {
namespace {

constexpr std::uint32_t kPeSignature = 0x00004550;
constexpr std::uint16_t kPe32 = 0x10B, kPe32Plus = 0x20B;
constexpr std::size_t kCoffHeaderSize = 20;
constexpr std::size_t kSectionHeaderSize = 40;
constexpr std::uint32_t kResourceDirectory = 2, kCertificateDirectory = 4;
// Initialised data, readable: what linkers give .rsrc.
constexpr std::uint32_t kResourceSectionFlags = 0x40000040;

constexpr std::uint16_t kTypeIcon = 3, kTypeGroupIcon = 14, kTypeVersion = 16;
constexpr std::uint16_t kLanguageEnglishUs = 0x0409;
constexpr std::uint16_t kUtf16CodePage = 1200;
// GLFW loads its window class icon by this name; Explorer shows the first group.
constexpr char16_t kIconGroupName[] = u"GLFW_ICON";
constexpr std::uint32_t kMaxIconSide = 256;
// Nesting is fixed at three levels; a deeper or looping tree is damaged.
constexpr int kTreeLevels = 3;

std::uint16_t U16(const std::string& bytes, std::size_t at) {
  return DecodeLe16(reinterpret_cast<const unsigned char*>(bytes.data() + at));
}
std::uint32_t U32(const std::string& bytes, std::size_t at) {
  return DecodeLe32(reinterpret_cast<const unsigned char*>(bytes.data() + at));
}
void PutU16(std::string& bytes, std::size_t at, std::uint16_t value) {
  EncodeLe16(reinterpret_cast<unsigned char*>(bytes.data() + at), value);
}
void PutU32(std::string& bytes, std::size_t at, std::uint32_t value) {
  EncodeLe32(reinterpret_cast<unsigned char*>(bytes.data() + at), value);
}
void AppendU16(std::string& bytes, std::uint16_t value) {
  bytes.resize(bytes.size() + 2);
  PutU16(bytes, bytes.size() - 2, value);
}
void AppendU32(std::string& bytes, std::uint32_t value) {
  bytes.resize(bytes.size() + 4);
  PutU32(bytes, bytes.size() - 4, value);
}
// PNG's integers are big-endian.
std::uint32_t DecodeBe32(const std::string& bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (int i = 0; i < 4; ++i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  return value;
}
void PadTo(std::string& bytes, std::size_t alignment) { bytes.resize((bytes.size() + alignment - 1) / alignment * alignment, '\0'); }
std::uint64_t AlignUp(std::uint64_t value, std::uint64_t alignment) { return (value + alignment - 1) / alignment * alignment; }

// Where the headers' fields lie in one image.
struct PeLayout {
  std::size_t coff = 0;      // COFF header
  std::size_t optional = 0;  // optional header
  std::size_t directories = 0;
  std::uint32_t directory_count = 0;
  std::size_t sections = 0;  // first section header
  std::uint16_t section_count = 0;
  std::uint32_t section_alignment = 0;
  std::uint32_t file_alignment = 0;
  std::uint32_t header_size = 0;
};

bool ReadLayout(const std::string& image, PeLayout& pe) {
  if (image.size() < 0x40 || image[0] != 'M' || image[1] != 'Z') return false;
  const std::uint32_t header = U32(image, 0x3C);
  if (std::uint64_t{header} + 4 + kCoffHeaderSize + 2 > image.size() || U32(image, header) != kPeSignature) return false;
  pe.coff = header + 4;
  pe.section_count = U16(image, pe.coff + 2);
  const std::uint16_t optional_size = U16(image, pe.coff + 16);
  pe.optional = pe.coff + kCoffHeaderSize;
  if (pe.optional + optional_size > image.size()) return false;
  const std::uint16_t magic = U16(image, pe.optional);
  if (magic != kPe32 && magic != kPe32Plus) return false;
  const std::size_t count_at = pe.optional + (magic == kPe32 ? 92 : 108);
  if (count_at + 4 > pe.optional + optional_size) return false;
  pe.directory_count = U32(image, count_at);
  pe.directories = count_at + 4;
  if (pe.directory_count <= kCertificateDirectory || pe.directories + 8 * std::uint64_t{pe.directory_count} >
                                                         pe.optional + optional_size) {
    return false;
  }
  pe.section_alignment = U32(image, pe.optional + 32);
  pe.file_alignment = U32(image, pe.optional + 36);
  pe.header_size = U32(image, pe.optional + 60);
  pe.sections = pe.optional + optional_size;
  if (pe.sections + std::uint64_t{pe.section_count} * kSectionHeaderSize > image.size()) return false;
  const auto power_of_two = [](std::uint32_t v) { return v != 0 && (v & (v - 1)) == 0; };
  return power_of_two(pe.section_alignment) && power_of_two(pe.file_alignment);
}

struct Section {
  std::size_t header;  // offset of its header
  std::uint32_t virtual_size, address, raw_size, raw_offset;
};

Section SectionAt(const std::string& image, const PeLayout& pe, std::size_t index) {
  const std::size_t at = pe.sections + index * kSectionHeaderSize;
  return {at, U32(image, at + 8), U32(image, at + 12), U32(image, at + 16), U32(image, at + 20)};
}

// The file offset of `size` bytes at the address `rva`, when one section's
// raw data holds them all.
std::optional<std::size_t> FileOffset(const std::string& image, const PeLayout& pe, std::uint32_t rva,
                                      std::uint32_t size) {
  for (std::size_t i = 0; i < pe.section_count; ++i) {
    const Section s = SectionAt(image, pe, i);
    if (rva < s.address || std::uint64_t{rva} + size > std::uint64_t{s.address} + s.raw_size) continue;
    const std::uint64_t at = std::uint64_t{s.raw_offset} + (rva - s.address);
    if (at + size <= image.size()) return static_cast<std::size_t>(at);
  }
  return std::nullopt;
}

// A type, name or language: a number or a UTF-16 name.
struct ResourceKey {
  std::u16string name;  // empty for a number
  std::uint16_t id = 0;

  bool operator<(const ResourceKey& other) const {
    if (name.empty() != other.name.empty()) return !name.empty();  // names first
    return name.empty() ? id < other.id : name < other.name;
  }
  bool operator==(const ResourceKey& other) const { return name == other.name && id == other.id; }
};

struct Resource {
  ResourceKey type, name, language;
  std::string data;
  std::uint32_t code_page = 0;
};

// Reads the resource tree of `image` into a flat list.
class TreeReader final {
 public:
  TreeReader(const std::string& image, const PeLayout& pe, std::size_t tree, std::uint32_t size)
      : image_(image), pe_(pe), tree_(tree), size_(size) {}

  bool Read(std::vector<Resource>& out) {
    Resource path;
    return Walk(0, 0, path, out);
  }

 private:
  bool Walk(std::uint32_t offset, int level, Resource& path, std::vector<Resource>& out) {
    if (level >= kTreeLevels || std::uint64_t{offset} + 16 > size_) return false;
    const std::size_t at = tree_ + offset;
    const std::uint32_t count = std::uint32_t{U16(image_, at + 12)} + U16(image_, at + 14);
    if (std::uint64_t{offset} + 16 + 8ull * count > size_) return false;
    for (std::uint32_t i = 0; i < count; ++i) {
      const std::uint32_t name = U32(image_, at + 16 + 8 * i);
      const std::uint32_t target = U32(image_, at + 20 + 8 * i);
      ResourceKey key;
      if (name & 0x80000000u) {
        if (!ReadName(name & 0x7FFFFFFFu, key.name) || key.name.empty()) return false;
      } else {
        key.id = static_cast<std::uint16_t>(name);
      }
      (level == 0 ? path.type : level == 1 ? path.name : path.language) = key;
      const bool directory = (target & 0x80000000u) != 0;
      if (directory != (level < kTreeLevels - 1)) return false;
      if (directory ? !Walk(target & 0x7FFFFFFFu, level + 1, path, out) : !ReadData(target, path, out)) return false;
    }
    return true;
  }

  bool ReadName(std::uint32_t offset, std::u16string& name) const {
    if (std::uint64_t{offset} + 2 > size_) return false;
    const std::uint16_t length = U16(image_, tree_ + offset);
    if (std::uint64_t{offset} + 2 + 2ull * length > size_) return false;
    for (std::uint16_t i = 0; i < length; ++i) name += static_cast<char16_t>(U16(image_, tree_ + offset + 2 + 2 * i));
    return true;
  }

  bool ReadData(std::uint32_t offset, Resource& path, std::vector<Resource>& out) const {
    if (std::uint64_t{offset} + 16 > size_) return false;
    const std::uint32_t rva = U32(image_, tree_ + offset), size = U32(image_, tree_ + offset + 4);
    const std::optional<std::size_t> data = FileOffset(image_, pe_, rva, size);
    if (!data) return false;
    path.data = image_.substr(*data, size);
    path.code_page = U32(image_, tree_ + offset + 8);
    out.push_back(path);
    return true;
  }

  const std::string& image_;
  const PeLayout& pe_;
  std::size_t tree_;
  std::uint32_t size_;
};

// Writes a resource tree for the address `rva`: every directory first, then
// the names, the data entries and the data, each aligned as linkers align them.
std::string WriteTree(std::vector<Resource> resources, std::uint32_t rva) {
  std::sort(resources.begin(), resources.end(), [](const Resource& a, const Resource& b) {
    if (!(a.type == b.type)) return a.type < b.type;
    if (!(a.name == b.name)) return a.name < b.name;
    return a.language < b.language;
  });
  // A directory: the keys of its entries, and for each the first and last
  // resource under it (the resources are sorted, so each subtree is a run).
  struct Directory {
    int level;
    std::size_t first, last;  // resources [first, last)
  };
  auto key_of = [&](std::size_t i, int level) -> const ResourceKey& {
    return level == 0 ? resources[i].type : level == 1 ? resources[i].name : resources[i].language;
  };
  auto runs = [&](const Directory& d) {
    std::vector<std::pair<std::size_t, std::size_t>> out;
    for (std::size_t i = d.first; i < d.last;) {
      std::size_t j = i + 1;
      while (j < d.last && key_of(j, d.level) == key_of(i, d.level)) ++j;
      out.push_back({i, j});
      i = j;
    }
    return out;
  };
  // Lay out the directories breadth first to know each one's offset.
  std::vector<Directory> directories = {{0, 0, resources.size()}};
  std::vector<std::size_t> offsets;
  std::size_t size = 0;
  for (std::size_t d = 0; d < directories.size(); ++d) {
    offsets.push_back(size);
    const auto children = runs(directories[d]);
    size += 16 + 8 * children.size();
    if (directories[d].level < kTreeLevels - 1) {
      for (const auto& [first, last] : children) directories.push_back({directories[d].level + 1, first, last});
    }
  }
  // Then the names, in the order the directories meet them.
  std::vector<std::u16string> names;
  std::vector<std::size_t> name_offsets;
  std::string tree(size, '\0');
  std::string strings;
  auto name_offset = [&](const std::u16string& name) {
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (names[i] == name) return name_offsets[i];
    }
    names.push_back(name);
    name_offsets.push_back(size + strings.size());
    AppendU16(strings, static_cast<std::uint16_t>(name.size()));
    for (char16_t c : name) AppendU16(strings, static_cast<std::uint16_t>(c));
    return name_offsets.back();
  };
  for (const Directory& d : directories) {
    for (const auto& [first, last] : runs(d)) {
      if (!key_of(first, d.level).name.empty()) name_offset(key_of(first, d.level).name);
    }
  }
  PadTo(strings, 8);
  const std::size_t entries_at = size + strings.size();
  std::size_t data_at = entries_at + 16 * resources.size();
  std::string data_entries, data;
  for (const Resource& r : resources) {
    AppendU32(data_entries, static_cast<std::uint32_t>(rva + data_at + data.size()));
    AppendU32(data_entries, static_cast<std::uint32_t>(r.data.size()));
    AppendU32(data_entries, r.code_page);
    AppendU32(data_entries, 0);
    data += r.data;
    PadTo(data, 8);
  }
  // Fill in the directories.
  std::size_t next_child = 1;
  for (std::size_t d = 0; d < directories.size(); ++d) {
    const auto children = runs(directories[d]);
    const std::size_t at = offsets[d];
    std::uint16_t named = 0;
    for (const auto& run : children) named += key_of(run.first, directories[d].level).name.empty() ? 0 : 1;
    PutU16(tree, at + 12, named);
    PutU16(tree, at + 14, static_cast<std::uint16_t>(children.size() - named));
    for (std::size_t c = 0; c < children.size(); ++c) {
      const ResourceKey& key = key_of(children[c].first, directories[d].level);
      const std::size_t entry = at + 16 + 8 * c;
      PutU32(tree, entry, key.name.empty() ? key.id : static_cast<std::uint32_t>(0x80000000u | name_offset(key.name)));
      if (directories[d].level < kTreeLevels - 1) {
        PutU32(tree, entry + 4, static_cast<std::uint32_t>(0x80000000u | offsets[next_child++]));
      } else {
        PutU32(tree, entry + 4, static_cast<std::uint32_t>(entries_at + 16 * children[c].first));
      }
    }
  }
  return tree + strings + data_entries + data;
}

std::string Utf16Bytes(const std::u16string& text) {
  std::string bytes;
  for (char16_t c : text) AppendU16(bytes, static_cast<std::uint16_t>(c));
  return bytes;
}

// One node of a version resource: length, value length, type, its key,
// then its value and its children, each on a 4-byte boundary.
std::string VersionNode(const std::u16string& key, const std::string& value, std::uint16_t value_length,
                        bool text, const std::vector<std::string>& children = {}) {
  std::string node(6, '\0');
  node += Utf16Bytes(key + u'\0');
  PadTo(node, 4);
  node += value;
  for (const std::string& child : children) {
    PadTo(node, 4);
    node += child;
  }
  PutU16(node, 0, static_cast<std::uint16_t>(node.size()));
  PutU16(node, 2, value_length);
  PutU16(node, 4, text ? 1 : 0);
  return node;
}

std::string VersionResource(const VersionStrings& v) {
  const std::uint32_t ms = std::uint32_t{v.numbers[0]} << 16 | v.numbers[1];
  const std::uint32_t ls = std::uint32_t{v.numbers[2]} << 16 | v.numbers[3];
  std::string fixed;
  for (std::uint32_t field : {0xFEEF04BDu, 0x00010000u, ms, ls, ms, ls, 0x3Fu, 0u,
                              0x00040004u,  // VOS_NT_WINDOWS32
                              1u,           // VFT_APP
                              0u, 0u, 0u}) {
    AppendU32(fixed, field);
  }
  const std::pair<const char16_t*, const std::string*> fields[] = {
      {u"CompanyName", &v.company_name},         {u"FileDescription", &v.file_description},
      {u"FileVersion", &v.file_version},         {u"LegalCopyright", &v.legal_copyright},
      {u"OriginalFilename", &v.original_filename}, {u"ProductName", &v.product_name},
      {u"ProductVersion", &v.product_version}};
  std::vector<std::string> strings;
  for (const auto& [key, value] : fields) {
    if (value->empty()) continue;
    const std::u16string text = Utf8ToUtf16(*value) + u'\0';
    strings.push_back(VersionNode(key, Utf16Bytes(text), static_cast<std::uint16_t>(text.size()), true));
  }
  const std::string table = VersionNode(u"040904B0", "", 0, true, strings);
  std::string translation;
  AppendU16(translation, kLanguageEnglishUs);
  AppendU16(translation, kUtf16CodePage);
  const std::string var = VersionNode(u"Translation", translation, 4, false);
  return VersionNode(u"VS_VERSION_INFO", fixed, static_cast<std::uint16_t>(fixed.size()), false,
                     {VersionNode(u"StringFileInfo", "", 0, true, {table}),
                      VersionNode(u"VarFileInfo", "", 0, true, {var})});
}

// The group that names the one icon: GRPICONDIR and one 14-byte entry.
std::string IconGroup(const std::string& png, std::uint16_t icon_id) {
  const std::uint32_t width = DecodeBe32(png, 16), height = DecodeBe32(png, 20);
  std::string group;
  AppendU16(group, 0);
  AppendU16(group, 1);  // icons
  AppendU16(group, 1);  // one of them
  group += static_cast<char>(width >= kMaxIconSide ? 0 : width);  // 0 stands for 256
  group += static_cast<char>(height >= kMaxIconSide ? 0 : height);
  group += '\0';  // no palette
  group += '\0';
  AppendU16(group, 1);   // planes
  AppendU16(group, 32);  // bits per pixel
  AppendU32(group, static_cast<std::uint32_t>(png.size()));
  AppendU16(group, icon_id);
  return group;
}

}  // namespace

bool CheckIconPng(const std::string& png, const std::string& name, std::string& error) {
  static const char kPngSignature[] = "\x89PNG\r\n\x1a\n";
  if (png.size() < 33 || png.compare(0, 8, kPngSignature, 8) != 0 || png.compare(12, 4, "IHDR") != 0) {
    std::string kind = "of an unknown kind";
    if (png.compare(0, 3, "\xFF\xD8\xFF") == 0) kind = "a JPEG image";
    if (png.compare(0, 4, "GIF8") == 0) kind = "a GIF image";
    if (png.compare(0, 2, "BM") == 0) kind = "a BMP image";
    if (png.compare(0, 4, std::string("\0\0\1\0", 4)) == 0) kind = "a Windows icon file";
    if (png.compare(0, 8, kPngSignature, 8) == 0) kind = "a damaged PNG file";
    if (png.empty()) kind = "empty";
    error = "the icon '" + name + "' is not a PNG image: it is " + kind;
    return false;
  }
  const std::uint32_t width = DecodeBe32(png, 16), height = DecodeBe32(png, 20);
  if (width == 0 || height == 0 || width > kMaxIconSide || height > kMaxIconSide) {
    error = "the icon '" + name + "' is " + std::to_string(width) + "x" + std::to_string(height) +
            " pixels; at most 256x256 is taken";
    return false;
  }
  return true;
}

bool SetPeResources(std::string& image, const std::string& name, const std::string& png,
                    const VersionStrings& version, std::string& error) {
  PeLayout pe;
  if (!ReadLayout(image, pe)) {
    error = "'" + name + "' is not a Windows program zr-pack can change";
    return false;
  }
  const std::size_t resource_entry = pe.directories + 8 * kResourceDirectory;
  if (U32(image, pe.directories + 8 * kCertificateDirectory + 4) != 0) {
    error = "'" + name + "' is signed: changing it would break the signature; sign after release";
    return false;
  }
  std::vector<Resource> resources;
  const std::uint32_t tree_rva = U32(image, resource_entry), tree_size = U32(image, resource_entry + 4);
  if (tree_size != 0) {
    const std::optional<std::size_t> tree = FileOffset(image, pe, tree_rva, tree_size);
    if (!tree || !TreeReader(image, pe, *tree, tree_size).Read(resources)) {
      error = "the resources of '" + name + "' are damaged";
      return false;
    }
  }
  std::erase_if(resources, [](const Resource& r) {
    return r.type.name.empty() && (r.type.id == kTypeIcon || r.type.id == kTypeGroupIcon || r.type.id == kTypeVersion);
  });
  const ResourceKey language{u"", kLanguageEnglishUs};
  if (!png.empty()) {
    resources.push_back({{u"", kTypeIcon}, {u"", 1}, language, png, 0});
    resources.push_back({{u"", kTypeGroupIcon}, {kIconGroupName, 0}, language, IconGroup(png, 1), 0});
  }
  resources.push_back({{u"", kTypeVersion}, {u"", 1}, language, VersionResource(version), 0});

  // The last section by address; it is rewritten in place when it holds the
  // tree and nothing follows its bytes in the file (a tree this writer made).
  std::size_t last = 0;
  std::uint64_t image_end = 0;  // address after the last section
  std::uint64_t raw_end = 0;    // file offset after the last section's bytes
  for (std::size_t i = 0; i < pe.section_count; ++i) {
    const Section s = SectionAt(image, pe, i);
    if (s.address >= SectionAt(image, pe, last).address) last = i;
    image_end = std::max<std::uint64_t>(image_end, AlignUp(std::uint64_t{s.address} + std::max(s.virtual_size, s.raw_size),
                                                           pe.section_alignment));
    raw_end = std::max<std::uint64_t>(raw_end, std::uint64_t{s.raw_offset} + s.raw_size);
  }
  raw_end = std::min<std::uint64_t>(AlignUp(raw_end, pe.file_alignment), image.size());
  // What follows the sections' bytes (a COFF symbol table, which unstripped
  // MinGW programs carry) moves behind the new section, so readers that
  // expect every section inside the image find it.
  std::string trailer = image.substr(static_cast<std::size_t>(raw_end));
  image.resize(static_cast<std::size_t>(raw_end));
  Section target{};
  if (pe.section_count > 0) target = SectionAt(image, pe, last);
  const bool in_place = pe.section_count > 0 && tree_size != 0 && tree_rva >= target.address &&
                        tree_rva < target.address + std::max(target.virtual_size, target.raw_size) &&
                        std::uint64_t{target.raw_offset} + target.raw_size >= raw_end && target.raw_offset != 0;
  std::size_t header;
  std::uint32_t address, raw_offset;
  if (in_place) {
    header = target.header;
    address = target.address;
    raw_offset = target.raw_offset;
    image.resize(raw_offset);
  } else {
    // A new section header must fit before the first section's bytes.
    header = pe.sections + std::size_t{pe.section_count} * kSectionHeaderSize;
    std::uint64_t first_raw = pe.header_size;
    for (std::size_t i = 0; i < pe.section_count; ++i) {
      const Section s = SectionAt(image, pe, i);
      if (s.raw_size != 0) first_raw = std::min<std::uint64_t>(first_raw, s.raw_offset);
    }
    if (header + kSectionHeaderSize > first_raw) {
      error = "'" + name + "' has no room for another section header";
      return false;
    }
    address = static_cast<std::uint32_t>(image_end);
    raw_offset = static_cast<std::uint32_t>(AlignUp(image.size(), pe.file_alignment));
    image.resize(raw_offset, '\0');
    PutU16(image, pe.coff + 2, static_cast<std::uint16_t>(pe.section_count + 1));
    std::string section_name(".rsrc\0\0\0", 8);
    image.replace(header, 8, section_name);
    PutU32(image, header + 24, 0);
    PutU32(image, header + 28, 0);
    PutU32(image, header + 32, 0);
    PutU32(image, header + 36, kResourceSectionFlags);
  }
  const std::string tree = WriteTree(std::move(resources), address);
  const std::uint32_t raw_size = static_cast<std::uint32_t>(AlignUp(tree.size(), pe.file_alignment));
  image += tree;
  image.resize(std::size_t{raw_offset} + raw_size, '\0');
  const std::uint32_t symbols = U32(image, pe.coff + 8);
  if (symbols >= raw_end) PutU32(image, pe.coff + 8, static_cast<std::uint32_t>(symbols - raw_end + image.size()));
  image += trailer;
  PutU32(image, header + 8, static_cast<std::uint32_t>(tree.size()));
  PutU32(image, header + 12, address);
  PutU32(image, header + 16, raw_size);
  PutU32(image, header + 20, raw_offset);
  PutU32(image, resource_entry, address);
  PutU32(image, resource_entry + 4, static_cast<std::uint32_t>(tree.size()));
  // SizeOfImage covers every section, rounded to the section alignment.
  PutU32(image, pe.optional + 56, static_cast<std::uint32_t>(AlignUp(std::uint64_t{address} + tree.size(),
                                                                      pe.section_alignment)));
  return true;
}

bool UpdatePeChecksum(std::string& file) {
  PeLayout pe;
  if (!ReadLayout(file, pe)) return false;
  const std::size_t field = pe.optional + 64;
  PutU32(file, field, 0);
  // The 16-bit one's-complement style sum of the file with carries folded
  // in, plus the file's length: what CheckSumMappedFile computes.
  std::uint64_t sum = 0;
  const std::size_t words = file.size() / 2;
  for (std::size_t i = 0; i < words; ++i) {
    sum += U16(file, 2 * i);
    sum = (sum & 0xFFFF) + (sum >> 16);
  }
  if (file.size() % 2 != 0) {
    sum += static_cast<unsigned char>(file.back());
    sum = (sum & 0xFFFF) + (sum >> 16);
  }
  sum = (sum & 0xFFFF) + (sum >> 16);
  PutU32(file, field, static_cast<std::uint32_t>(sum + file.size()));
  return true;
}

}  // namespace zr::pack
