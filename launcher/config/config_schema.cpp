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
#include <vector>

#include <nlohmann/json.hpp>

#include "foundation/log.h"
#include "foundation/path.h"
#include "launcher/config/argument_text.h"
#include "launcher/config/relative_path.h"

namespace zr::launcher_app {
namespace {

using nlohmann::json;

// The parser itself is iterative, but destroying and serialising a value
// recurse once per level, so a deeply nested document could exhaust the stack.
constexpr std::size_t kMaxNestingDepth = 512;

// Walks the document without building it, and stops at the first container
// that opens deeper than the limit. Syntax errors also stop it; the real
// parse that follows reports them, so whichever fault comes first in the
// text is the one reported.
class DepthCheck final : public nlohmann::json_sax<json> {
 public:
  bool exceeded() const { return exceeded_; }

  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool key(string_t&) override { return true; }
  bool start_object(std::size_t) override { return Open(); }
  bool end_object() override { return Close(); }
  bool start_array(std::size_t) override { return Open(); }
  bool end_array() override { return Close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  bool Open() {
    if (++depth_ <= kMaxNestingDepth) return true;
    exceeded_ = true;
    return false;
  }
  bool Close() {
    --depth_;
    return true;
  }

  std::size_t depth_ = 0;
  bool exceeded_ = false;
};

bool NestedTooDeep(const std::string& text) {
  DepthCheck check;
  json::sax_parse(text, &check, json::input_format_t::json, /*strict=*/true, /*ignore_comments=*/false);
  return check.exceeded();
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
constexpr std::string_view kRootKeys[] = {"entry", "script", "args", "assets", "runtime"};
constexpr std::string_view kAssetsKeys[] = {"logical_data_path", "archive_root", "pass_mode_argument"};
constexpr std::string_view kRuntimeKeys[] = {"hidpi"};
constexpr SchemaObject kSchema[] = {{"", kRootKeys}, {"assets", kAssetsKeys}, {"runtime", kRuntimeKeys}};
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

// The known key an unknown `key` of `object` probably meant, dotted; "" when
// none is near. A key known in another object wins over a near one here.
std::string Suggestion(const SchemaObject& object, std::string_view key) {
  for (const SchemaObject& other : kSchema) {
    if (&other == &object) continue;
    for (std::string_view known : other.keys) {
      if (known == key) return Dotted(other.name, known);
    }
  }
  std::string_view best;
  std::size_t best_distance = kMaxSuggestionDistance + 1;
  for (std::string_view known : object.keys) {
    const std::size_t distance = EditDistance(key, known);
    if (distance < best_distance) {
      best = known;
      best_distance = distance;
    }
  }
  return best.empty() ? std::string() : Dotted(object.name, best);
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

// One warning per key the schema does not know in the root, "assets" and
// "runtime" objects, so that a typo does not drop a setting silently.
void WarnUnknownKeys(const json& root, const std::string& config_path) {
  if (!root.is_object()) return;
  for (const SchemaObject& object : kSchema) {
    const json* members = &root;
    if (!object.name.empty()) {
      auto it = root.find(object.name);
      if (it == root.end() || !it->is_object()) continue;
      members = &*it;
    }
    for (const auto& member : members->items()) {
      const std::string& key = member.key();
      if (std::find(object.keys.begin(), object.keys.end(), key) != object.keys.end()) continue;
      std::string message = "unknown key '" + Printable(Dotted(object.name, key)) + "' in " + config_path;
      const std::string suggestion = Suggestion(object, key);
      if (!suggestion.empty()) message += " (did you mean '" + suggestion + "'?)";
      Warn(message);
    }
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
                  "'assets.pass_mode_argument' must be a boolean", error);
}

bool ReadRuntime(const json& root, LauncherConfig& config, std::string& error) {
  const json* runtime = Member(root, "runtime");
  if (runtime == nullptr) return true;
  if (!runtime->is_object()) {
    error = "'runtime' must be a JSON object";
    return false;
  }
  return ReadBool(*runtime, "hidpi", config.hidpi, "'runtime.hidpi' must be a boolean", error);
}

bool ReadDocument(const json& root, LauncherConfig& config, std::string& error) {
  if (!root.is_object()) {
    error = "configuration root must be a JSON object";
    return false;
  }
  return ReadEntry(root, config, error) && ReadArgs(root, config, error) && ReadAssets(root, config, error) &&
         ReadRuntime(root, config, error);
}

// Both values reach the engine module as NUL-terminated strings; one with a
// NUL inside would hand it a shorter path than the one the launcher resolves.
bool NormalizePathValue(std::string& value) {
  return value.find('\0') == std::string::npos && NormalizeRelativePath(value, value);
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
    if (NestedTooDeep(text)) {
      error = InvalidJson(config_path, "nesting depth exceeds " + std::to_string(kMaxNestingDepth));
      return false;
    }
    const json root = json::parse(text, /*cb=*/nullptr, /*allow_exceptions=*/true, /*ignore_comments=*/false);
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
  }
  return NormalizeConfigPaths(config, error);
}

bool InferArchiveRoot(const MountedAssets& mounted, const std::string& config_asset,
                      const std::string& config_path, LauncherConfig& config, std::string& error) {
  if (mounted.source == AssetsSource::Folder || !config.archive_root.empty()) return true;
  std::string root;
  if (!NormalizeRelativePath(DirectoryPart(config_asset), root)) {
    error = "invalid inferred archive root from configuration path: " + config_path;
    return false;
  }
  config.archive_root = root;
  return true;
}

}  // namespace zr::launcher_app
