// The application mounted as the launcher mounts it, its configuration read
// by the launcher's own code, and every Lua file compiled (not run).
#include "tools/pack/app_check.h"

#include <lua.hpp>

#include "archives/container.h"
#include "assets/asset_read.h"
#include "assets/registry.h"
#include "foundation/log.h"
#include "foundation/path.h"
#include "foundation/platform.h"
#include "launcher/config/asset_lookup.h"
#include "launcher/config/chunk_body.h"
#include "launcher/config/config_locate.h"
#include "launcher/config/config_schema.h"
#include "launcher/config/mounted_assets.h"
#include "tools/pack/pack.h"

namespace zr::pack {
namespace {

using launcher_app::MountedAssets;

// Mounts `source` for the checks and unmounts it when done.
class CheckedMount final {
 public:
  explicit CheckedMount(const std::string& source) : source_(source) {
    // Whatever it is now, a player gets it as a ZIP archive: the
    // configuration may sit under data/ too.
    mounted_.source = launcher_app::AssetsSource::Zip;
    mounted_.data_package = source;
    if (platform::QueryFileStatus(source).type == platform::ObjectType::kDirectory) {
      folder_ = true;
      mounted_ok_ = MountAssetsFolder(source.c_str());
      return;
    }
    // The mount's warning would be the launcher's log line on standard
    // output; its reason goes into the check's own line instead.
    const std::uint32_t level = GetLogLevel();
    SetLogLevel(0);
    ArchiveMountReport report;
    std::string error;
    if (RecogniseArchive(source, error) == ArchiveKind::kZip) {
      mounted_ok_ = MountArchive(source.c_str(), &report);
    } else {
      mounted_ok_ = MountAppendedArchive(source.c_str(), &report) == AppendedArchive::kFound;
    }
    SetLogLevel(level);
    reason_ = report.error.text;
  }
  ~CheckedMount() {
    if (!mounted_ok_) return;
    if (folder_) {
      UnmountAssetsFolder(source_.c_str());
    } else {
      UnmountArchive(source_.c_str());
    }
  }
  CheckedMount(const CheckedMount&) = delete;
  CheckedMount& operator=(const CheckedMount&) = delete;

  bool ok() const { return mounted_ok_; }
  // Why an archive could not be mounted; "" when it mounted or says nothing.
  const std::string& reason() const { return reason_; }
  const MountedAssets& mounted() const { return mounted_; }

 private:
  std::string source_;
  std::string reason_;
  MountedAssets mounted_;
  bool folder_ = false;
  bool mounted_ok_ = false;
};

// The configuration's parser warns through the log (a key it does not
// know): as zr-pack's own warning lines on standard error, not the
// launcher's log lines on standard output.
void WarnAsZrPack(const char* message, int level, const char* /*details*/, void* /*user*/) {
  if (level != kLogWarning && level != kLogError) return;
  Say(std::string("warning: ") + message);
}

class WarningsAsZrPack final {
 public:
  WarningsAsZrPack() { SetLogHook(WarnAsZrPack, nullptr); }
  ~WarningsAsZrPack() { SetLogHook(nullptr, nullptr); }
  WarningsAsZrPack(const WarningsAsZrPack&) = delete;
  WarningsAsZrPack& operator=(const WarningsAsZrPack&) = delete;
};

// Every file of the mounted assets whose name ends in ".lua", in name order.
void CollectLuaFiles(const std::string& folder, std::vector<std::string>& found) {
  std::vector<std::string> names;
  std::string error;
  if (ListAssetFolder(folder, names, error) != AssetFolderListing::kListed) return;
  for (const std::string& name : names) {
    const std::string full = folder.empty() ? name : folder + "/" + name;
    if (name.ends_with('/')) {
      CollectLuaFiles(full.substr(0, full.size() - 1), found);
    } else if (name.ends_with(".lua")) {
      found.push_back(full);
    }
  }
}

// Lua's message for `bytes` when they do not compile as the chunk `chunk`
// in `mode` (null: any), led by the chunk's name; "" when they do.
std::string CompileMessage(lua_State* state, const std::string& bytes, const std::string& chunk, const char* mode) {
  const std::string_view body = launcher_app::ChunkBody(bytes);
  const int status = luaL_loadbufferx(state, body.data(), body.size(), ("=" + chunk).c_str(), mode);
  std::string message;
  if (status != LUA_OK) {
    const char* text = lua_tostring(state, -1);
    message = text != nullptr ? text : "does not compile";
    // A refused precompiled chunk is not named in Lua's words.
    if (!message.starts_with(chunk + ":")) message = chunk + ": " + message;
  }
  lua_settop(state, 0);
  return message;
}

// Under "runtime.chunks" "text" the launcher compiles every chunk as text.
void CheckLuaFiles(const MountedAssets& mounted, const char* mode, std::vector<std::string>& problems) {
  std::vector<std::string> files;
  CollectLuaFiles("", files);
  if (files.empty()) return;
  lua_State* state = luaL_newstate();
  if (state == nullptr) {
    problems.push_back("cannot compile the Lua files: out of memory");
    return;
  }
  for (const std::string& name : files) {
    FoundAsset found;
    AssetError error;
    const std::string shown = launcher_app::MountedAssetPath(mounted, name);
    if (FindAsset({name}, AssetUse::kBytes, true, found, error) != AssetFind::kFound) {
      problems.push_back("cannot read '" + shown + "': " + error.text);
      continue;
    }
    const std::string message = CompileMessage(state, std::string(found.bytes.text()), shown, mode);
    if (!message.empty()) problems.push_back("a Lua file does not compile: " + message);
  }
  lua_close(state);
}

}  // namespace

std::vector<std::string> CheckApplication(const std::string& source, bool* readable) {
  std::vector<std::string> problems;
  const CheckedMount mount(source);
  if (readable != nullptr) *readable = mount.ok();
  if (!mount.ok()) {
    problems.push_back("'" + source + "' is neither a folder nor a ZIP archive the launcher reads" +
                       (mount.reason().empty() ? "" : ": " + mount.reason()));
    return problems;
  }
  const WarningsAsZrPack warnings;
  const MountedAssets& mounted = mount.mounted();
  std::string config_asset, text, error;
  if (!launcher_app::LocateLauncherConfig(mounted, config_asset, text, error)) {
    if (error.starts_with("asset not found: ")) {
      error = "no launch configuration in '" + source + "': the launcher would not start it; add bootstrap.json";
    }
    problems.push_back(error);
    return problems;
  }
  const std::string config_path = launcher_app::MountedAssetPath(mounted, config_asset);
  launcher_app::LauncherConfig config;
  if (!launcher_app::ParseLauncherConfig(text, config_path, config, error) ||
      !launcher_app::InferArchiveRoot(mounted, config_asset, config_path, config, error)) {
    problems.push_back(config_path + ": " + error);
    return problems;
  }
  std::string entry;
  if (!IsAbsolutePath(config.entry) && !launcher_app::FindAssetNameUnder(config.entry, config.archive_root, entry)) {
    problems.push_back("the entry script '" + config.entry + "' that " + config_path + " names is not in '" + source +
                       "'" + launcher_app::NotFoundHint(config.entry, config.archive_root));
  }
  CheckLuaFiles(mounted, config.chunks == launcher_app::ChunkMode::Text ? "t" : nullptr, problems);
  return problems;
}

}  // namespace zr::pack
