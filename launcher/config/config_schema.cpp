// Parsing and validating the launch configuration. The text is outside
// input: whatever its bytes, size or nesting, the result is one of the
// messages below or success.
#include "launcher/config/config_schema.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "foundation/log.h"
#include "foundation/path.h"
#include "foundation/portable_name.h"
#include "launcher/config/argument_text.h"
#include "launcher/config/relative_path.h"

namespace zr::launcher_app {
namespace {

using nlohmann::json;

// The parser itself is iterative, but destroying and serialising a value
// recurse once per level, so a deeply nested document could exhaust the stack.
constexpr std::size_t kMaxNestingDepth = 512;

// Thrown by the parser's callback at the first container that opens deeper
// than the limit, so the one parse stops there: whichever fault comes first
// in the text (a syntax error or the depth) is the one reported.
struct NestedTooDeep {};

json ParseWithinDepth(const std::string& text) {
  const json::parser_callback_t depth_check = [](int depth, json::parse_event_t event, json&) {
    const bool opens = event == json::parse_event_t::object_start || event == json::parse_event_t::array_start;
    // `depth` counts the containers around the one that opens.
    if (opens && static_cast<std::size_t>(depth) >= kMaxNestingDepth) throw NestedTooDeep{};
    return true;
  };
  return json::parse(text, depth_check, /*allow_exceptions=*/true, /*ignore_comments=*/false);
}

std::string InvalidJson(const std::string& config_path, const std::string& reason) {
  return "invalid JSON in " + config_path + ": " + reason;
}

// The member's value, or nullptr when the key is absent. A JSON null is present.
const json* Member(const json& object, const char* key) {
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// The keys each object of the schema knows; "" is the document root.
struct SchemaObject {
  std::string_view name;
  std::span<const std::string_view> keys;
};
constexpr std::string_view kRootKeys[] = {"entry", "script", "args", "assets", "runtime", "save"};
constexpr std::string_view kAssetsKeys[] = {"logical_data_path", "archive_root", "pass_mode_argument", "mounts"};
constexpr std::string_view kRuntimeKeys[] = {"hidpi", "failure_dialog", "chunks"};
constexpr std::string_view kSaveKeys[] = {"identity", "portable"};
constexpr SchemaObject kSchema[] = {
    {"", kRootKeys}, {"assets", kAssetsKeys}, {"runtime", kRuntimeKeys}, {"save", kSaveKeys}};
// The keys of one object element of "assets.mounts"; its warnings name the
// element ("assets.mounts[2].optinal").
constexpr std::string_view kMountKeys[] = {"path", "base", "at", "optional", "chunks"};
// A typo within this many edits of a known key is named in the warning.
constexpr std::size_t kMaxSuggestionDistance = 2;

std::string Dotted(std::string_view object, std::string_view key) {
  return object.empty() ? std::string(key) : std::string(object) + "." + std::string(key);
}

// Levenshtein distance, one row at a time.
std::size_t EditDistance(std::string_view a, std::string_view b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

std::string Lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

// The known key of `keys` that `key` differs from only in letter case, or "".
std::string_view CaseVariant(std::span<const std::string_view> keys, std::string_view key) {
  const std::string lower = Lower(key);
  for (std::string_view known : keys) {
    if (Lower(known) == lower) return known;
  }
  return {};
}

// The known key an unknown `key` of `object` probably meant, dotted; "" when
// none is near. A key known exactly in another object wins, then a key that
// differs only in letter case (here, then elsewhere), then a near one here.
std::string Suggestion(std::string_view name, std::span<const std::string_view> keys, std::string_view key) {
  for (const SchemaObject& other : kSchema) {
    if (other.keys.data() == keys.data()) continue;
    for (std::string_view known : other.keys) {
      if (known == key) return Dotted(other.name, known);
    }
  }
  if (const std::string_view known = CaseVariant(keys, key); !known.empty()) return Dotted(name, known);
  for (const SchemaObject& other : kSchema) {
    if (other.keys.data() == keys.data()) continue;
    if (const std::string_view known = CaseVariant(other.keys, key); !known.empty()) {
      return Dotted(other.name, known);
    }
  }
  const std::string lower = Lower(key);
  std::string_view best;
  std::size_t best_distance = kMaxSuggestionDistance + 1;
  for (std::string_view known : keys) {
    const std::size_t distance = EditDistance(lower, Lower(known));
    if (distance < best_distance) {
      best = known;
      best_distance = distance;
    }
  }
  return best.empty() ? std::string() : Dotted(name, best);
}

// The key as it can stand in one log line: control bytes as \xNN.
std::string Printable(std::string_view key) {
  std::string shown;
  for (const char c : key) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
      shown += escaped;
    } else {
      shown += c;
    }
  }
  return shown;
}

void WarnUnknownKeysOf(const json& members, std::string_view name, std::span<const std::string_view> keys,
                       const std::string& config_path) {
  for (const auto& member : members.items()) {
    const std::string& key = member.key();
    if (std::find(keys.begin(), keys.end(), key) != keys.end()) continue;
    std::string message = "unknown key '" + Printable(Dotted(name, key)) + "' in " + config_path;
    const std::string suggestion = Suggestion(name, keys, key);
    if (!suggestion.empty()) message += " (did you mean '" + Printable(suggestion) + "'?)";
    Warn(message);
  }
}

// One warning per key the schema does not know in the root, its objects and
// the object elements of "assets.mounts", so that a typo does not drop a
// setting silently.
void WarnUnknownKeys(const json& root, const std::string& config_path) {
  if (!root.is_object()) return;
  for (const SchemaObject& object : kSchema) {
    const json* members = &root;
    if (!object.name.empty()) {
      auto it = root.find(object.name);
      if (it == root.end() || !it->is_object()) continue;
      members = &*it;
    }
    WarnUnknownKeysOf(*members, object.name, object.keys, config_path);
  }
  const auto assets = root.find("assets");
  if (assets == root.end() || !assets->is_object()) return;
  const auto mounts = assets->find("mounts");
  if (mounts == assets->end() || !mounts->is_array()) return;
  for (std::size_t i = 0; i < mounts->size(); ++i) {
    const json& element = (*mounts)[i];
    if (!element.is_object()) continue;
    const std::string name = "assets.mounts[" + std::to_string(i + 1) + "]";
    WarnUnknownKeysOf(element, name, kMountKeys, config_path);
  }
}

bool ReadEntry(const json& root, LauncherConfig& config, std::string& error) {
  // A string "entry", even an empty one, hides "script".
  const json* entry = Member(root, "entry");
  if (entry == nullptr || !entry->is_string()) entry = Member(root, "script");
  if (entry != nullptr && entry->is_string()) config.entry = entry->get<std::string>();
  if (!config.entry.empty()) return true;
  error = "configuration must define a string field named 'entry' or 'script'";
  return false;
}

bool ReadArgs(const json& root, LauncherConfig& config, std::string& error) {
  const json* args = Member(root, "args");
  if (args == nullptr) return true;
  if (!args->is_array()) {
    error = "'args' must be an array";
    return false;
  }
  for (const json& value : *args) config.args.push_back(ArgumentText(value));
  return true;
}

bool ReadString(const json& object, const char* key, std::string& field, const char* message,
                std::string& error) {
  const json* value = Member(object, key);
  if (value == nullptr) return true;
  if (!value->is_string()) {
    error = message;
    return false;
  }
  field = value->get<std::string>();
  return true;
}

bool ReadBool(const json& object, const char* key, bool& field, const char* message, std::string& error) {
  const json* value = Member(object, key);
  if (value == nullptr) return true;
  if (!value->is_boolean()) {
    error = message;
    return false;
  }
  field = value->get<bool>();
  return true;
}

// One of `names` (indexed by the enum's values), or `message`.
template <typename Enum, std::size_t N>
bool ReadChoice(const json& object, const char* key, const std::string_view (&names)[N], Enum& field,
                const std::string& message, std::string& error) {
  const json* value = Member(object, key);
  if (value == nullptr) return true;
  if (value->is_string()) {
    const std::string& text = value->get_ref<const std::string&>();
    for (std::size_t i = 0; i < N; ++i) {
      if (text == names[i]) {
        field = static_cast<Enum>(i);
        return true;
      }
    }
  }
  error = message;
  return false;
}

constexpr std::string_view kChunkNames[] = {"any", "text"};
constexpr std::string_view kBaseNames[] = {"app", "save"};

// Type checks of one "assets.mounts" element; `chunks` left unset is chosen
// by the base. The path and `at` rules run later, with the other path rules.
bool ReadMount(const json& element, const std::string& name, MountSpec& mount, std::string& error) {
  if (element.is_string()) {
    mount.path = element.get<std::string>();
    return true;
  }
  if (!element.is_object()) {
    error = "'" + name + "' must be a string or a JSON object";
    return false;
  }
  const json* path = Member(element, "path");
  if (path == nullptr || !path->is_string()) {
    error = "'" + name + ".path' must be a string";
    return false;
  }
  mount.path = path->get<std::string>();
  if (!ReadChoice(element, "base", kBaseNames, mount.base, "'" + name + ".base' must be \"app\" or \"save\"",
                  error)) {
    return false;
  }
  if (!ReadString(element, "at", mount.at, ("'" + name + ".at' must be a relative asset name").c_str(), error) ||
      !ReadBool(element, "optional", mount.optional, ("'" + name + ".optional' must be a boolean").c_str(), error)) {
    return false;
  }
  mount.chunks = mount.base == MountBase::Save ? ChunkMode::Text : ChunkMode::Any;
  return ReadChoice(element, "chunks", kChunkNames, mount.chunks,
                    "'" + name + ".chunks' must be \"any\" or \"text\"", error);
}

bool ReadMounts(const json& assets, LauncherConfig& config, std::string& error) {
  const json* mounts = Member(assets, "mounts");
  if (mounts == nullptr) return true;
  if (!mounts->is_array()) {
    error = "'assets.mounts' must be an array";
    return false;
  }
  for (std::size_t i = 0; i < mounts->size(); ++i) {
    MountSpec mount;
    if (!ReadMount((*mounts)[i], "assets.mounts[" + std::to_string(i + 1) + "]", mount, error)) return false;
    config.mounts.push_back(std::move(mount));
  }
  return true;
}

bool ReadAssets(const json& root, LauncherConfig& config, std::string& error) {
  const json* assets = Member(root, "assets");
  if (assets == nullptr) return true;
  if (!assets->is_object()) {
    error = "'assets' must be a JSON object";
    return false;
  }
  return ReadString(*assets, "logical_data_path", config.logical_data_path,
                    "'assets.logical_data_path' must be a string", error) &&
         ReadString(*assets, "archive_root", config.archive_root, "'assets.archive_root' must be a string",
                    error) &&
         ReadBool(*assets, "pass_mode_argument", config.pass_mode_argument,
                  "'assets.pass_mode_argument' must be a boolean", error) &&
         ReadMounts(*assets, config, error);
}

bool ReadRuntime(const json& root, LauncherConfig& config, std::string& error) {
  const json* runtime = Member(root, "runtime");
  if (runtime == nullptr) return true;
  if (!runtime->is_object()) {
    error = "'runtime' must be a JSON object";
    return false;
  }
  return ReadBool(*runtime, "hidpi", config.hidpi, "'runtime.hidpi' must be a boolean", error) &&
         ReadBool(*runtime, "failure_dialog", config.failure_dialog, "'runtime.failure_dialog' must be a boolean",
                  error) &&
         ReadChoice(*runtime, "chunks", kChunkNames, config.chunks, "'runtime.chunks' must be \"any\" or \"text\"",
                    error);
}

// A "save" section must name its identity; without the section the
// application simply has no save folder.
bool ReadSave(const json& root, LauncherConfig& config, std::string& error) {
  const json* save = Member(root, "save");
  if (save == nullptr) return true;
  if (!save->is_object()) {
    error = "'save' must be a JSON object";
    return false;
  }
  const json* identity = Member(*save, "identity");
  if (identity == nullptr || !identity->is_string()) {
    error = "'save.identity' must be a string";
    return false;
  }
  config.save.identity = identity->get<std::string>();
  return ReadBool(*save, "portable", config.save.portable, "'save.portable' must be a boolean", error);
}

bool ReadDocument(const json& root, LauncherConfig& config, std::string& error) {
  if (!root.is_object()) {
    error = "configuration root must be a JSON object";
    return false;
  }
  return ReadEntry(root, config, error) && ReadArgs(root, config, error) && ReadAssets(root, config, error) &&
         ReadRuntime(root, config, error) && ReadSave(root, config, error);
}

// Both values reach the engine module as NUL-terminated strings; one with a
// NUL inside would hand it a shorter path than the one the launcher resolves.
bool NormalizePathValue(std::string& value) {
  return value.find('\0') == std::string::npos && NormalizeAssetName(value, value);
}

// A mount's path reaches the system, so it may hold no NUL; one under the save
// folder may not leave it. Its `at` prefix becomes its normal form.
bool CheckMountPaths(MountSpec& mount, const std::string& name, std::string& error) {
  if (mount.path.empty() || mount.path.find('\0') != std::string::npos) {
    error = "'" + name + ".path' must be a non-empty path";
    return false;
  }
  std::string inside;
  if (mount.base == MountBase::Save && (!NormalizeAssetName(mount.path, inside) || inside.empty())) {
    error = "'" + name + ".path' must be a relative path inside the save folder";
    return false;
  }
  if (!NormalizePathValue(mount.at)) {
    error = "'" + name + ".at' must be a relative asset name";
    return false;
  }
  return true;
}

// Runs after every type check, on configured and default values alike.
bool NormalizeConfigPaths(LauncherConfig& config, std::string& error) {
  if (!NormalizePathValue(config.logical_data_path) || config.logical_data_path.empty()) {
    error = "'assets.logical_data_path' must be a relative path inside the asset root";
    return false;
  }
  if (!NormalizePathValue(config.archive_root)) {
    error = "'assets.archive_root' must be a relative archive path";
    return false;
  }
  for (std::size_t i = 0; i < config.mounts.size(); ++i) {
    if (!CheckMountPaths(config.mounts[i], "assets.mounts[" + std::to_string(i + 1) + "]", error)) return false;
  }
  if (config.save.identity && !IsPortableName(*config.save.identity, kMaxSaveIdentityBytes)) {
    error = "'save.identity' must be a single folder name";
    return false;
  }
  return true;
}

}  // namespace

bool ParseLauncherConfig(const std::string& text, const std::string& config_path, LauncherConfig& config,
                         std::string& error) {
  if (text.empty()) {
    error = "configuration file is empty: " + config_path;
    return false;
  }
  try {
    const json root = ParseWithinDepth(text);
    // The library takes a NUL byte for the end of input, so anything after
    // one would go unread; inside a value it would have failed already.
    const std::size_t nul = text.find('\0');
    if (nul != std::string::npos) {
      error = InvalidJson(config_path, "unexpected NUL byte at offset " + std::to_string(nul));
      return false;
    }
    WarnUnknownKeys(root, config_path);
    if (!ReadDocument(root, config, error)) return false;
  } catch (const json::exception& e) {
    error = InvalidJson(config_path, e.what());
    return false;
  } catch (const NestedTooDeep&) {
    error = InvalidJson(config_path, "nesting depth exceeds " + std::to_string(kMaxNestingDepth));
    return false;
  }
  return NormalizeConfigPaths(config, error);
}

bool InferArchiveRoot(const MountedAssets& mounted, const std::string& config_asset,
                      const std::string& config_path, LauncherConfig& config, std::string& error) {
  if (mounted.source == AssetsSource::Folder || !config.archive_root.empty()) return true;
  std::string root;
  if (!NormalizeAssetName(DirectoryPart(config_asset), root)) {
    error = "invalid inferred archive root from configuration path: " + config_path;
    return false;
  }
  config.archive_root = root;
  return true;
}

}  // namespace zr::launcher_app
