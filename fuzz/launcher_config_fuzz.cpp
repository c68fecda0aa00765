// Fuzz target: arbitrary bytes as the launch configuration, and as the name
// under which the configuration was found.
//
// Whatever the text, parsing ends in a result, never an exception, and a
// configuration that passes holds values the rest of the launch can trust:
// an entry, and a logical data path and archive root already in normal form.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "launcher/config/config_schema.h"
#include "launcher/config/mounted_assets.h"
#include "launcher/config/relative_path.h"

namespace zr::fuzz {
namespace {

using launcher_app::AssetsSource;
using launcher_app::LauncherConfig;
using launcher_app::MountedAssets;

// The names a configuration is found under, plus a few nobody should pass.
const char* const kConfigAssets[] = {
    "bootstrap.json", "launcher.json", "data/launcher.json", "data\\bootstrap.json",
    "../launcher.json", "/launcher.json", "d:launcher.json", "a/../../launcher.json",
};

bool IsNormal(const std::string& path) {
  std::string again;
  return NormalizeAssetName(path, again) && again == path;
}

void CheckParsed(const LauncherConfig& config, const std::string& text) {
  ZR_FUZZ_CHECK(!config.entry.empty(), Printable(text));
  ZR_FUZZ_CHECK(!config.logical_data_path.empty() && IsNormal(config.logical_data_path),
                Printable(config.logical_data_path));
  ZR_FUZZ_CHECK(IsNormal(config.archive_root), Printable(config.archive_root));
}

void CheckInference(const LauncherConfig& parsed, const std::string& config_asset) {
  for (AssetsSource source : {AssetsSource::Folder, AssetsSource::Zip, AssetsSource::Legacy}) {
    MountedAssets mounted;
    mounted.source = source;
    LauncherConfig config = parsed;
    std::string error;
    if (launcher_app::InferArchiveRoot(mounted, config_asset, "fuzz/" + config_asset, config, error)) {
      ZR_FUZZ_CHECK(IsNormal(config.archive_root), Printable(config_asset) + " -> " + Printable(config.archive_root));
      if (source == AssetsSource::Folder || !parsed.archive_root.empty())
        ZR_FUZZ_CHECK(config.archive_root == parsed.archive_root, Printable(config_asset));
    } else {
      ZR_FUZZ_CHECK(!error.empty(), Printable(config_asset));
      ZR_FUZZ_CHECK(source != AssetsSource::Folder, "a folder source never infers");
    }
  }
}

void CheckInput(const std::string& text) {
  LauncherConfig config;
  std::string error;
  if (launcher_app::ParseLauncherConfig(text, "fuzz/launcher.json", config, error)) {
    CheckParsed(config, text);
    for (const char* asset : kConfigAssets) CheckInference(config, asset);
  } else {
    ZR_FUZZ_CHECK(!error.empty(), Printable(text));
  }
  // The same bytes as the name the configuration was found under.
  LauncherConfig defaults;
  defaults.entry = "main.lua";
  CheckInference(defaults, text);
}

}  // namespace
}  // namespace zr::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  zr::fuzz::CheckInput(std::string(reinterpret_cast<const char*>(data), size));
  return 0;
}
