// Giving a Windows program (a PE image) its own icon and version resource:
// the resource tree is read, its icons and version replaced, every other
// resource (the manifest among them) kept, and the tree written back as the
// image's last section.
#pragma once

#include <cstdint>
#include <string>

namespace zr::pack {

// What Explorer's Details tab and Task Manager show of a program. Empty
// strings are left out of the resource.
struct VersionStrings {
  std::string product_name;
  std::string file_description;
  std::string file_version;     // as written: "1.2.0-beta1"
  std::string product_version;
  std::string original_filename;
  std::string company_name;
  std::string legal_copyright;
  std::uint16_t numbers[4] = {0, 0, 0, 0};  // the numeric version of the fixed part
};

// The width and height a PNG file's header gives; false with a message
// naming `name` and what it is when it is no PNG, or larger than 256x256.
bool CheckIconPng(const std::string& png, const std::string& name, std::string& error);

// Replaces the icons (RT_ICON, RT_GROUP_ICON) and the version resource of the
// PE image `image` (a whole file with nothing appended) with one icon holding
// `png` (none when empty), as the group named GLFW_ICON, and a version
// resource holding `version`. The resource section is rebuilt as the image's
// last section: the old one is kept in place, unused, unless it already is
// the last. The checksum field is left to UpdatePeChecksum. False with a
// message naming `name` when the image is no PE file zr-pack can change, or
// when it is signed ("sign after release").
bool SetPeResources(std::string& image, const std::string& name, const std::string& png,
                    const VersionStrings& version, std::string& error);

// Writes the image checksum of the PE file `file` (all of it, with whatever
// follows the image) into its optional header. False when `file` is no PE file.
bool UpdatePeChecksum(std::string& file);

}  // namespace zr::pack
