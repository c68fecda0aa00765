// Tests of the relative path rules: each operation over a table of cases, and
// a generated set of hostile paths that must never come out escaping a root.
#include "launcher/config/relative_path.h"

#include <algorithm>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "archives/entry_name.h"
#include "foundation/name_walk.h"
#include "launcher/config/asset_lookup.h"
#include "launcher/config/config_locate.h"
#include "launcher/config/config_schema.h"

namespace zr::launcher_app {
namespace {

// Stands in the expected column for "the call returned false". No case's input holds this text, so
// a real result cannot be mistaken for it.
constexpr const char* kRejected = "<rejected>";

struct PathCase {
  std::string input;
  std::string expected;  // kRejected when the call must fail
};

// Folds the return value and the output into one string, so that a single comparison checks both.
// After a failure `out` is ignored here, and the tests that care what is left in it check that
// separately.
std::string Describe(bool ok, const std::string& out) { return ok ? out : kRejected; }

TEST(RelativePathNormalForm, Table) {
  const std::vector<PathCase> cases = {
      {"data", "data"},
      {"./data/", "data"},
      {"data\\sub\\", "data/sub"},
      {"a//b/./c", "a/b/c"},
      {"a/b/..", "a"},
      {"a/../b", "b"},
      {"", ""},
      {".", ""},
      {"./", ""},
      {"..", kRejected},
      {"a/../..", kRejected},
      {"../data", kRejected},
      {"/", kRejected},
      {"/data", kRejected},
      {"\\x", kRejected},
      {"d:", kRejected},
      {"d:x", kRejected},
      {"D:/x", kRejected},
      {"d:/data", kRejected},
      {"x/d:y", kRejected},
      {"x/d:", kRejected},
      {"x\\Z:\\y", kRejected},
      {"x/1:y", "x/1:y"},
      {"x/d", "x/d"},
      {"x/:", "x/:"},
      {"Data/Sub", "Data/Sub"},
      {"\xC3\xA9:/x", "\xC3\xA9:/x"},  // bytes from 0x80 up are never drive letters
  };
  for (const PathCase& c : cases) {
    std::string out = "untouched";
    const bool ok = NormalizeAssetName(c.input, out);
    EXPECT_EQ(Describe(ok, out), c.expected) << "input '" << c.input << "'";
    if (!ok) {
      EXPECT_EQ(out, "untouched") << "input '" << c.input << "'";
    }
  }
}

TEST(RelativePathNormalForm, InputAndOutputMayBeOneString) {
  std::string path = "./a\\b/../c/";
  ASSERT_TRUE(NormalizeAssetName(path, path));
  EXPECT_EQ(path, "a/c");
}

TEST(JoinUnderRoot, Table) {
  struct JoinCase {
    std::string root;
    std::string relative;
    std::string expected;
  };
  // The limit for ".." is the end of the root, not the start of the joined path. In "x/../.." the
  // first climb removes x, and the second would remove app, which belongs to the root, so the join
  // fails. An empty root leaves the same rules as NormalizeRelativePath.
  const std::vector<JoinCase> cases = {
      {"data/app", "x/../y", "data/app/y"},
      {"data/app", "", "data/app"},
      {"data/app", "x\\y", "data/app/x/y"},
      {"data/app", "..", kRejected},
      {"data/app", "../app2", kRejected},  // would end inside data, but climbs into the root
      {"data/app", "x/../..", kRejected},
      {"data/app", "/x", kRejected},
      {"data/app", "d:x", kRejected},
      {"data/app", "x/c:", kRejected},
      {"", "a/../b", "b"},
      {"", "", ""},
      {"", "..", kRejected},
      {"", "/x", kRejected},
  };
  for (const JoinCase& c : cases) {
    std::string out = "untouched";
    const bool ok = JoinUnderRoot(c.root, c.relative, out);
    EXPECT_EQ(Describe(ok, out), c.expected) << "root '" << c.root << "' relative '" << c.relative << "'";
    if (!ok) {
      EXPECT_EQ(out, "untouched");
    }
  }
}

TEST(MakeRelativeToRoot, Table) {
  struct RelativeCase {
    std::string path;
    std::string root;
    std::string expected;
  };
  // An absolute path is normalised before it is compared with the root, so "d:/games/demo/../x"
  // becomes "d:/games/x" and is outside. The two short inputs differ on purpose: "" has nothing
  // left after NormalizePath and fails, while "." names the root itself and gives "".
  const std::vector<RelativeCase> cases = {
      // Drive-letter roots.
      {"d:/games/demo/data/tex", "d:/games/demo", "data/tex"},
      {"D:\\games\\demo\\data", "d:/games/demo", "data"},  // the drive letter is lower-cased
      {"d:/Games/Demo/data", "d:/games/demo", kRejected},  // otherwise case-sensitive
      {"d:/games/demo", "d:/games/demo", ""},
      {"d:/games/demo/", "d:/games/demo", ""},
      {"d:/games/demo2/data", "d:/games/demo", kRejected},  // whole components only
      {"d:/games/demo/../demo/data", "d:/games/demo", "data"},
      {"d:/games/demo/../x", "d:/games/demo", kRejected},
      {"e:/games/demo/data", "d:/games/demo", kRejected},
      {"/tex", "d:/games/demo", kRejected},
      {"\\\\server\\share\\data", "d:/games/demo", kRejected},
      // POSIX roots.
      {"/games/demo/data/tex", "/games/demo", "data/tex"},
      {"/games/demo", "/games/demo", ""},
      {"/games/demo2/data", "/games/demo", kRejected},
      {"/games/Demo/data", "/games/demo", kRejected},
      {"/games/demo/../../etc", "/games/demo", kRejected},
      {"/other/data", "/games/demo", kRejected},
      {"d:/games/demo/data", "/games/demo", kRejected},
      // Relative paths are not compared with the root at all.
      {"data/../data/tex", "d:/games/demo", "data/tex"},
      {"data\\tex", "/games/demo", "data/tex"},
      {"../tex", "d:/games/demo", kRejected},
      {"../tex", "/games/demo", kRejected},
      {"", "d:/games/demo", kRejected},
      {".", "/games/demo", ""},
      // With no root, an absolute path is inside nothing.
      {"/data", "", kRejected},
      {"d:/data", "", kRejected},
  };
  for (const RelativeCase& c : cases) {
    // Starts empty and is not examined after a failure, because MakeRelativeToRoot uses `out` for
    // its intermediate values and may leave one there.
    std::string out;
    const bool ok = MakeRelativeToRoot(c.path, c.root, out);
    EXPECT_EQ(Describe(ok, out), c.expected) << "path '" << c.path << "' root '" << c.root << "'";
  }
}

// Every string of up to four tokens: separators of both kinds, dots and
// climbs, drive prefixes and their look-alikes, and a non-ASCII letter.
std::vector<std::string> HostilePaths() {
  // Eleven tokens in strings of zero to four give 1 + 11 + 121 + 1331 + 14641 = 16105 paths. Some
  // repeat, since "/" followed by ".." spells the same text as the token "/..", which costs time
  // but does no harm.
  const std::vector<std::string> tokens = {".", "..", "a", "d:", "Z:x", "1:", "/", "\\", "\xC3\xA9", "/..", "\\.."};
  std::vector<std::string> paths = {""};
  // Holds the strings of exactly length - 1 tokens, so each round extends just the longest ones
  // and does not build the shorter ones again.
  std::vector<std::string> layer = {""};
  for (int length = 1; length <= 4; ++length) {
    std::vector<std::string> next;
    next.reserve(layer.size() * tokens.size());
    for (const std::string& head : layer) {
      for (const std::string& token : tokens) next.push_back(head + token);
    }
    // Must come before the move below, which leaves `next` without its strings.
    paths.insert(paths.end(), next.begin(), next.end());
    layer = std::move(next);
  }
  return paths;
}

// A path that stays below whatever it is placed under.
::testing::AssertionResult StaysInside(const std::string& path) {
  // The empty path names the root itself, which counts as inside. Returning here also lets front()
  // be called below.
  if (path.empty()) return ::testing::AssertionSuccess();
  if (path.front() == '/') return ::testing::AssertionFailure() << "leading slash in '" << path << "'";
  // Tested before the split, which knows only '/'. Otherwise "a\.." would pass as one
  // harmless-looking component.
  if (path.find('\\') != std::string::npos) return ::testing::AssertionFailure() << "backslash in '" << path << "'";
  std::size_t start = 0;
  // The comparison includes size() so that a trailing slash is caught: for "a/" the second round
  // starts at 2, finds an empty component and fails. For "a/b" the last round sets start to 4,
  // past the size of 3, and the loop ends.
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    const std::string component = path.substr(start, end - start);
    // Rejecting the empty component here also makes component[0] below valid.
    if (component.empty() || component == "." || component == "..") {
      return ::testing::AssertionFailure() << "component '" << component << "' in '" << path << "'";
    }
    const unsigned char first = static_cast<unsigned char>(component[0]);
    const bool letter = (first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z');
    // Applied to each component, not just the first, because "x/d:y" is refused too. "Z:x" counts
    // as a drive prefix, while "1:" and a lone "d" do not.
    if (component.size() >= 2 && letter && component[1] == ':') {
      return ::testing::AssertionFailure() << "drive prefix in '" << path << "'";
    }
    start = end + 1;
  }
  return ::testing::AssertionSuccess();
}

TEST(RelativePathProperty, AcceptedPathsNeverEscape) {
  const std::vector<std::string> paths = HostilePaths();
  ASSERT_GT(paths.size(), 5000u);
  std::size_t accepted = 0;
  for (const std::string& path : paths) {
    std::string out;
    if (NormalizeAssetName(path, out)) {
      ++accepted;
      EXPECT_TRUE(StaysInside(out)) << "normalising '" << path << "'";
    }
    if (JoinUnderRoot("data/app", path, out)) {
      EXPECT_TRUE(StaysInside(out)) << "joining '" << path << "'";
      EXPECT_TRUE(out == "data/app" || out.rfind("data/app/", 0) == 0) << "joining '" << path << "' gave " << out;
    }
    if (MakeRelativeToRoot(path, "/games/demo", out)) {
      EXPECT_TRUE(StaysInside(out)) << "relating '" << path << "'";
    }
    if (MakeRelativeToRoot("/games/demo/" + path, "/games/demo", out)) {
      EXPECT_TRUE(StaysInside(out)) << "relating '/games/demo/" << path << "'";
    }
  }
  EXPECT_GT(accepted, 0u);
}

std::string JsonString(const std::string& text) {
  std::string quoted = "\"";
  for (char c : text) {
    // Escaping these two characters is enough for the hostile paths, which hold no control
    // characters. The bytes of the non-ASCII letter go through unchanged as UTF-8.
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
}

// The same hostile set reaching the launcher the way it does in use: as
// configuration values, as the configuration's own location, and as names
// looked up under the archive root.
TEST(RelativePathProperty, ConfigurationPathsNeverEscape) {
  const std::vector<std::string> paths = HostilePaths();
  std::size_t accepted = 0;
  // A step of 3 shares no factor with the 11 tokens, so the sample still contains paths ending in
  // each of them.
  for (std::size_t i = 0; i < paths.size(); i += 3) {  // a spread-out sample keeps this quick
    const std::string& path = paths[i];
    // One key per configuration, so that a refusal of the path under one key cannot hide what the
    // other does with it.
    for (const char* key : {"logical_data_path", "archive_root"}) {
      LauncherConfig config;
      std::string error;
      // For the path "a" and the first key this gives
      // {"entry":"m","assets":{"logical_data_path":"a"}}.
      const std::string text =
          std::string(R"({"entry":"m","assets":{")") + key + "\":" + JsonString(path) + "}}";
      // Refusing a hostile path is a valid answer. What matters is that a value which gets through
      // stays inside.
      if (!ParseLauncherConfig(text, "launcher.json", config, error)) continue;
      ++accepted;
      EXPECT_TRUE(StaysInside(config.logical_data_path)) << text;
      // Checked for both keys, so it also covers a configuration that gives just archive_root. An
      // empty archive_root, by contrast, is allowed.
      EXPECT_FALSE(config.logical_data_path.empty()) << text;
      EXPECT_TRUE(StaysInside(config.archive_root)) << text;
    }

    MountedAssets mounted;
    mounted.source = AssetsSource::Zip;
    LauncherConfig config;
    std::string error;
    if (InferArchiveRoot(mounted, path + "/launcher.json", "x", config, error)) {
      EXPECT_TRUE(StaysInside(config.archive_root)) << "inferred from '" << path << "'";
    }

    // Candidates that are merely spellings of the name as given carry no root, so they are
    // skipped. What remains was built from the root "game" and must lie under it.
    const std::vector<std::string> own = AssetNameVariants(path);
    for (const std::string& candidate : AssetNameCandidates(path, "game")) {
      if (std::find(own.begin(), own.end(), candidate) != own.end()) continue;
      // A candidate may be spelled with backslashes, which StaysInside refuses outright, so the
      // check runs on a copy with '/' throughout.
      std::string slashes = candidate;
      std::replace(slashes.begin(), slashes.end(), '\\', '/');
      EXPECT_TRUE(slashes == "game" || slashes.rfind("game/", 0) == 0) << "'" << path << "' gave " << candidate;
      EXPECT_TRUE(StaysInside(slashes)) << "'" << path << "' gave " << candidate;
    }
  }
  EXPECT_GT(accepted, 100u);
}

// A path placed under a root and an asset name mapped under a prefix follow
// one rule; a second rule would let a name pass one check and fail the other.
TEST(RelativePathProperty, AgreesWithTheAssetNameRule) {
  for (const std::string& path : HostilePaths()) {
    std::string joined;
    std::string mapped;
    const bool join_ok = JoinUnderRoot("game", path, joined);
    const bool map_ok = MapAssetName("game", path, mapped);
    ASSERT_EQ(join_ok, map_ok) << "'" << path << "'";  // never empty under a non-empty root
    if (join_ok) {
      EXPECT_EQ(joined, mapped) << "'" << path << "'";
    }

    // Normal inputs skip the walk; the answer must be the walk's own.
    std::string relative;
    const bool relative_ok = NormalizeAssetName(path, relative);
    std::vector<std::string> stack;
    const bool walk_ok = AppendComponents(path, stack, 0);
    ASSERT_EQ(relative_ok, walk_ok) << "'" << path << "'";
    if (walk_ok) {
      EXPECT_EQ(relative, JoinComponents(stack)) << "'" << path << "'";
    }
    stack = {"game"};
    const bool joined_walk_ok = AppendComponents(path, stack, 1);
    ASSERT_EQ(join_ok, joined_walk_ok) << "'" << path << "'";
    if (joined_walk_ok) {
      EXPECT_EQ(joined, JoinComponents(stack)) << "'" << path << "'";
    }
  }
}

}  // namespace
}  // namespace zr::launcher_app
