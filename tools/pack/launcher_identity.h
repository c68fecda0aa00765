// Telling a zr-launcher executable from any other file: the identity text
// every launcher carries (its version and platform), read from its bytes.
#pragma once

#include <string>

#include "archives/byte_source.h"

namespace zr::pack {

inline constexpr const char* kLinuxPlatform = "linux-x86_64";
inline constexpr const char* kWindowsPlatform = "windows-x86_64";

struct LauncherIdentity {
  std::string version;   // "0.3.0"
  std::string platform;  // kLinuxPlatform or kWindowsPlatform
};

// The identity text of the launcher in `source`, the first one in the file.
// False when there is none (or it cannot be read): no zr-launcher.
bool ReadLauncherIdentity(ByteSource& source, LauncherIdentity& identity);

// Whether `name` ends in ".exe", in any letter case.
bool HasExeSuffix(const std::string& name);

}  // namespace zr::pack
