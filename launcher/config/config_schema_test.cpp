// Tests of configuration parsing: one table of documents and the message or
// record each gives, argument conversion, hostile documents, and inference of
// the archive root.
#include "launcher/config/config_schema.h"

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "foundation/log.h"
#include "launcher/config/argument_text.h"

namespace zr::launcher_app {
namespace {

using namespace std::string_literals;

// A fixed label for messages, in the form of an archive path and an entry name joined by a colon.
// It must stay above kInvalid, which is built from it: objects at namespace scope in one source
// file are initialized in the order of their definition.
const std::string kPath = "/games/demo/data.zip:launcher.json";
const std::string kInvalid = "invalid JSON in " + kPath + ": ";

// A record as one line, so that a failing case shows every field.
std::string Describe(const LauncherConfig& c) {
  // Joins the arguments with a bar between them, so "a" and "b" come out as a|b and no arguments
  // leave the brackets empty.
  std::string args;
  for (const std::string& a : c.args) args += (args.empty() ? "" : "|") + a;
  // The expected records in AcceptedDocuments spell this layout out byte for byte, so a new field
  // or another order here means editing each of them. Mounts, save, failure_dialog and chunks are
  // not part of the line; ReadsMountsSaveAndRuntimeSwitches checks those.
  return "entry=" + c.entry + " args=[" + args + "] logical=" + c.logical_data_path + " root=" + c.archive_root +
         " pass=" + (c.pass_mode_argument ? "1" : "0") + " hidpi=" + (c.hidpi ? "1" : "0");
}

// What one parse gave. The config member starts from LauncherConfig's own initializers, which
// meets the parser's demand that it be handed the defaults. After a failure, look at ok and error
// and not at config.
struct Outcome {
  bool ok = false;
  std::string error;
  LauncherConfig config;
};

// Each call starts from a new Outcome, so nothing that one document sets can leak into the next
// case of a table.
Outcome Parse(const std::string& text) {
  Outcome outcome;
  outcome.ok = ParseLauncherConfig(text, kPath, outcome.config, outcome.error);
  return outcome;
}

// Arrays inside arrays with nothing in the innermost one: Nested(2) gives [[]]. The parentheses
// matter, since braces would pick the constructor that takes a list of characters instead of a
// count and a character.
std::string Nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// Messages are compared whole, so this table fixes their wording as well as which check speaks
// first when a document has several faults.
TEST(ParseLauncherConfig, RejectedDocuments) {
  struct Case {
    std::string text;
    std::string error;
  };
  const std::string no_entry = "configuration must define a string field named 'entry' or 'script'";
  // This rule is stricter than the one for the archive root. Values that reduce to nothing, such
  // as "", "." and "a/..", are refused here, while AcceptedDocuments shows the same three accepted
  // as an archive root meaning the top.
  const std::string bad_logical = "'assets.logical_data_path' must be a relative path inside the asset root";
  const std::string bad_root = "'assets.archive_root' must be a relative archive path";
  const std::vector<Case> cases = {
      {"", "configuration file is empty: " + kPath},
      {"[]", "configuration root must be a JSON object"},
      {"null", "configuration root must be a JSON object"},
      {R"("main.lua")", "configuration root must be a JSON object"},
      // Entry rules: an empty "entry" string hides "script"; other types do not.
      {"{}", no_entry},
      {R"({"entry":""})", no_entry},
      {R"({"entry":"","script":"main.lua"})", no_entry},
      {R"({"entry":null})", no_entry},
      {R"({"script":7})", no_entry},
      {R"({"Entry":"main.lua"})", no_entry},
      // Each type check, and null counting as present.
      {R"({"entry":"m","args":null})", "'args' must be an array"},
      {R"({"entry":"m","args":{"a":1}})", "'args' must be an array"},
      {R"({"entry":"m","assets":null})", "'assets' must be a JSON object"},
      {R"({"entry":"m","assets":["data"]})", "'assets' must be a JSON object"},
      {R"({"entry":"m","assets":{"logical_data_path":null}})", "'assets.logical_data_path' must be a string"},
      {R"({"entry":"m","assets":{"archive_root":5}})", "'assets.archive_root' must be a string"},
      {R"({"entry":"m","assets":{"pass_mode_argument":"true"}})", "'assets.pass_mode_argument' must be a boolean"},
      {R"({"entry":"m","assets":{"pass_mode_argument":1}})", "'assets.pass_mode_argument' must be a boolean"},
      {R"({"entry":"m","runtime":false})", "'runtime' must be a JSON object"},
      {R"({"entry":"m","runtime":{"hidpi":null}})", "'runtime.hidpi' must be a boolean"},
      // Two faults: the earlier check reports, whatever the key order in the text.
      {R"({"args":5})", no_entry},
      {R"({"assets":5,"args":5,"entry":"m"})", "'args' must be an array"},
      {R"({"runtime":5,"assets":5,"entry":"m"})", "'assets' must be a JSON object"},
      {R"({"entry":"m","assets":{"archive_root":1,"logical_data_path":2}})",
       "'assets.logical_data_path' must be a string"},
      {R"({"entry":"m","assets":{"pass_mode_argument":0,"archive_root":1}})", "'assets.archive_root' must be a string"},
      {R"({"entry":"m","runtime":{"hidpi":1},"assets":{"pass_mode_argument":0}})",
       "'assets.pass_mode_argument' must be a boolean"},
      {R"({"entry":"m","assets":{"logical_data_path":"/x"},"runtime":{"hidpi":1}})",
       "'runtime.hidpi' must be a boolean"},
      {R"({"entry":"m","assets":{"logical_data_path":"/x","archive_root":"/y"}})", bad_logical},
      // Path rules.
      {R"({"entry":"m","assets":{"logical_data_path":""}})", bad_logical},
      {R"({"entry":"m","assets":{"logical_data_path":"."}})", bad_logical},
      {R"({"entry":"m","assets":{"logical_data_path":"a/.."}})", bad_logical},
      {R"({"entry":"m","assets":{"logical_data_path":"../data"}})", bad_logical},
      {R"({"entry":"m","assets":{"logical_data_path":"/data"}})", bad_logical},
      {R"({"entry":"m","assets":{"logical_data_path":"d:/data"}})", bad_logical},
      {R"({"entry":"m","assets":{"logical_data_path":"x/d:y"}})", bad_logical},
      {R"({"entry":"m","assets":{"logical_data_path":"\\\\server\\data"}})", bad_logical},
      {R"({"entry":"m","assets":{"archive_root":"a/../.."}})", bad_root},
      {R"({"entry":"m","assets":{"archive_root":"/assets"}})", bad_root},
      {R"({"entry":"m","assets":{"archive_root":"C:assets"}})", bad_root},
      // A NUL would cut the value short where it is passed on as a C string.
      {R"({"entry":"m","assets":{"logical_data_path":"data\u0000x"}})", bad_logical},
      {R"({"entry":"m","assets":{"archive_root":"game\u0000y"}})", bad_root},
      // The sections added for saves, mounts and the failure dialog: type checks
      // in document order, null counting as present.
      {R"({"entry":"m","assets":{"mounts":{}}})", "'assets.mounts' must be an array"},
      {R"({"entry":"m","assets":{"mounts":["p",5]}})", "'assets.mounts[2]' must be a string or a JSON object"},
      {R"({"entry":"m","assets":{"mounts":[{"base":"app"}]}})", "'assets.mounts[1].path' must be a string"},
      {R"({"entry":"m","assets":{"mounts":[{"path":null}]}})", "'assets.mounts[1].path' must be a string"},
      {R"({"entry":"m","assets":{"mounts":[{"path":"p","base":"App"}]}})",
       "'assets.mounts[1].base' must be \"app\" or \"save\""},
      {R"({"entry":"m","assets":{"mounts":[{"path":"p","at":1}]}})", "'assets.mounts[1].at' must be a relative asset name"},
      {R"({"entry":"m","assets":{"mounts":[{"path":"p","optional":"yes"}]}})",
       "'assets.mounts[1].optional' must be a boolean"},
      {R"({"entry":"m","assets":{"mounts":[{"path":"p","chunks":"binary"}]}})",
       "'assets.mounts[1].chunks' must be \"any\" or \"text\""},
      {R"({"entry":"m","runtime":{"failure_dialog":0}})", "'runtime.failure_dialog' must be a boolean"},
      {R"({"entry":"m","runtime":{"chunks":true}})", "'runtime.chunks' must be \"any\" or \"text\""},
      {R"({"entry":"m","save":"game"})", "'save' must be a JSON object"},
      {R"({"entry":"m","save":{}})", "'save.identity' must be a string"},
      {R"({"entry":"m","save":{"portable":true}})", "'save.identity' must be a string"},
      {R"({"entry":"m","save":{"identity":7}})", "'save.identity' must be a string"},
      {R"({"entry":"m","save":{"identity":"g","portable":"no"}})", "'save.portable' must be a boolean"},
      // Type checks of the later sections come first, then every path rule.
      {R"({"entry":"m","save":{"identity":""},"assets":{"mounts":[{"path":"p","at":"/x"}]},"runtime":{"chunks":1}})",
       "'runtime.chunks' must be \"any\" or \"text\""},
      {R"({"entry":"m","save":{"identity":5},"assets":{"mounts":[{"path":"p","at":"/x"}]}})",
       "'save.identity' must be a string"},
      {R"({"entry":"m","save":{"identity":""},"assets":{"logical_data_path":"/x","mounts":[{"path":"p","at":"/x"}]}})",
       bad_logical},
      {R"({"entry":"m","save":{"identity":""},"assets":{"mounts":[{"path":"p","at":"../x"}]}})",
       "'assets.mounts[1].at' must be a relative asset name"},
      {R"({"entry":"m","assets":{"mounts":["a",""]}})", "'assets.mounts[2].path' must be a non-empty path"},
      {R"({"entry":"m","assets":{"mounts":["a\u0000b"]}})", "'assets.mounts[1].path' must be a non-empty path"},
      {R"({"entry":"m","assets":{"mounts":[{"path":"../mods","base":"save"}]}})",
       "'assets.mounts[1].path' must be a relative path inside the save folder"},
      {R"({"entry":"m","assets":{"mounts":[{"path":"/abs","base":"save"}]}})",
       "'assets.mounts[1].path' must be a relative path inside the save folder"},
      {R"({"entry":"m","assets":{"mounts":[{"path":"p","at":"x\u0000"}]}})",
       "'assets.mounts[1].at' must be a relative asset name"},
      {R"({"entry":"m","save":{"identity":""}})", "'save.identity' must be a single folder name"},
      {R"({"entry":"m","save":{"identity":"a/b"}})", "'save.identity' must be a single folder name"},
      {R"({"entry":"m","save":{"identity":".game"}})", "'save.identity' must be a single folder name"},
      {R"({"entry":"m","save":{"identity":"Game "}})", "'save.identity' must be a single folder name"},
      {R"({"entry":"m","save":{"identity":"COM1.save"}})", "'save.identity' must be a single folder name"},
      {"{\"entry\":\"m\",\"save\":{\"identity\":\"" + std::string(101, 'g') + "\"}}",
       "'save.identity' must be a single folder name"},
      // One level past the limit (the root object is the first level).
      {"{\"entry\":\"m\",\"x\":" + Nested(512) + "}", kInvalid + "nesting depth exceeds 512"},
  };
  // The checks are EXPECT and not ASSERT, so one failing row does not hide the rows after it. The
  // text is cut to 80 bytes because the nesting row alone is over a thousand bytes long.
  for (const Case& c : cases) {
    const Outcome outcome = Parse(c.text);
    EXPECT_FALSE(outcome.ok) << c.text.substr(0, 80);
    EXPECT_EQ(outcome.error, c.error) << c.text.substr(0, 80);
  }
}

// The library's own text follows the prefix; what matters here is that these
// are syntax failures and not some later message.
TEST(ParseLauncherConfig, SyntaxFailuresGiveTheInvalidJsonMessage) {
  // The row with a NUL needs the s suffix, because a plain literal converted to std::string would
  // end at that byte and test a shorter document. In the last row the parser meets the bare x at
  // the second byte, long before the brackets could reach the depth limit, so the syntax message
  // must win.
  const std::vector<std::string> texts = {
      "   ",                                       // white space is not "empty"
      "{\"entry\":\"m\"} // note",                 // comments are rejected
      "/* note */ {\"entry\":\"m\"}",
      "{\"entry\":\"m\"} {}",                      // a second value
      "{\"entry\":\"m\"} x",
      "{\"entry\":\"m\",}",
      "{\"entry\":\"\xFF\"}",                      // not UTF-8
      "{\"entry\":\"m\",\"args\":[1e400]}",        // out of range
      "{\"entry\":\"m\0\"}"s,      // a NUL inside a value
      "{x" + std::string(100000, '['),             // the syntax error comes before the depth
  };
  for (const std::string& text : texts) {
    const Outcome outcome = Parse(text);
    EXPECT_FALSE(outcome.ok) << text.substr(0, 40);
    // Searching backwards from position 0 can match only at the very start, so a result of 0 means
    // "begins with". The bracketed part is how the library opens its exception texts; it tells
    // these failures from the depth and NUL messages, which share the kInvalid prefix.
    EXPECT_EQ(outcome.error.rfind(kInvalid + "[json.exception.", 0), 0u) << outcome.error;
  }
}

// The library stops reading at a NUL byte; what follows must not be ignored.
TEST(ParseLauncherConfig, ANulByteAfterTheValueIsRejected) {
  // Offsets count bytes from zero. The object {"entry":"m"} takes 13 bytes, 0 to 12, so a NUL
  // directly after it is at 13, and one space moves it to 14. The second row hides another
  // complete object behind the NUL, which would be dropped silently if parsing ended there.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"{\"entry\":\"m\"}\0"s, "13"},
      {"{\"entry\":\"m\"} \0{\"entry\":\"other\"}"s, "14"},
  };
  for (const auto& [text, offset] : cases) {
    EXPECT_EQ(Parse(text).error, kInvalid + "unexpected NUL byte at offset " + offset);
  }
  // Before the value is complete, the library's own message stands.
  const Outcome early = Parse("{\"entry\":\0\"m\"}"s);
  // Here the NUL stands where the value of "entry" should begin, so the library fails before there
  // is a finished value to look behind. Only the start of the message is compared, which leaves
  // the library's detailed wording open.
  EXPECT_EQ(early.error.rfind(kInvalid + "[json.exception.parse_error.", 0), 0u) << early.error;
}

// The expected text is taken from the library at run time by parsing the same string directly, so
// a library upgrade that rewords its errors does not break the test. The position inside that text
// must agree too, which ties the reported place to the user's own document.
TEST(ParseLauncherConfig, InvalidJsonMessageCarriesTheLibraryText) {
  const std::string text = "{\"entry\": }";
  std::string library_text;
  try {
    const nlohmann::json parsed = nlohmann::json::parse(text);
    // Reached only if the library accepts the malformed text, in which case there is no message to
    // compare with.
    ADD_FAILURE() << "parsed: " << parsed.dump();
  } catch (const nlohmann::json::exception& e) {
    // The text is copied because the pointer from what() is not valid after the exception object
    // is gone.
    library_text = e.what();
  }
  // Stops the test when no library text was captured; the comparison below would then be against
  // the bare prefix.
  ASSERT_FALSE(library_text.empty());
  EXPECT_EQ(Parse(text).error, kInvalid + library_text);
}

// Writes each mount as its path, base, prefix, an optional flag and chunk mode, in list order. A
// required mount has no flag word: "dlc.zip" with the flag set gives [dlc.zip app at= optional
// text], and without it [dlc.zip app at= text].
std::string DescribeMounts(const LauncherConfig& c) {
  std::string text;
  for (const MountSpec& m : c.mounts) {
    text += "[" + m.path + (m.base == MountBase::Save ? " save" : " app") + " at=" + m.at +
            (m.optional ? " optional" : "") + (m.chunks == ChunkMode::Text ? " text" : " any") + "]";
  }
  return text;
}

// The four mounts cover the plain string form, which takes all defaults, and the object form with
// different keys left out. "mods" has base "save" and names no chunk mode, so it becomes text,
// while "m2" has the same base and its explicit "any" wins. The prefix ./mods\x/ is stored as
// mods/x.
TEST(ParseLauncherConfig, ReadsMountsSaveAndRuntimeSwitches) {
  const Outcome outcome = Parse(
      R"({"entry":"m","assets":{"mounts":["patches/*.zip",{"path":"mods","base":"save","at":"./mods\\x/"},)"
      R"({"path":"dlc.zip","optional":true,"chunks":"text"},{"path":"m2","base":"save","chunks":"any"}]},)"
      R"("runtime":{"failure_dialog":false,"chunks":"text"},"save":{"identity":"Caf\u00e9 Quest","portable":true}})");
  ASSERT_TRUE(outcome.ok) << outcome.error;
  // The first mount still reads "any" although runtime.chunks is "text". The parser stores the two
  // settings apart and does not fold the global one into each mount, so code that uses a mount has
  // to consult both.
  EXPECT_EQ(DescribeMounts(outcome.config),
            "[patches/*.zip app at= any][mods save at=mods/x text][dlc.zip app at= optional text][m2 save at= any]");
  EXPECT_FALSE(outcome.config.failure_dialog);
  EXPECT_EQ(outcome.config.chunks, ChunkMode::Text);
  EXPECT_EQ(outcome.config.save.identity, "Caf\xC3\xA9 Quest");
  EXPECT_TRUE(outcome.config.save.portable);

  // With the sections absent, the initial values of LauncherConfig have to survive the parse
  // untouched.
  const Outcome defaults = Parse(R"({"entry":"m"})");
  ASSERT_TRUE(defaults.ok) << defaults.error;
  EXPECT_TRUE(defaults.config.mounts.empty());
  EXPECT_TRUE(defaults.config.failure_dialog);
  EXPECT_EQ(defaults.config.chunks, ChunkMode::Any);
  EXPECT_FALSE(defaults.config.save.identity.has_value());
  EXPECT_FALSE(defaults.config.save.portable);
}

TEST(ParseLauncherConfig, AcceptedDocuments) {
  struct Case {
    std::string text;
    std::string record;
  };
  // Paths are compared in normal form: ./data/ becomes data and game\sub becomes game/sub, while
  // letter case is kept, as in Game/Data. A leading UTF-8 byte order mark is skipped. An "entry"
  // of the wrong type gives way to "script", unlike the empty string in RejectedDocuments.
  // Nested(511) plus the root object is exactly 512 levels, the deepest document that passes.
  const std::vector<Case> cases = {
      {R"({"entry":"main.lua"})", "entry=main.lua args=[] logical=data root= pass=0 hidpi=1"},
      {R"({"script":"s.lua"})", "entry=s.lua args=[] logical=data root= pass=0 hidpi=1"},
      {R"({"entry":5,"script":"main.lua"})", "entry=main.lua args=[] logical=data root= pass=0 hidpi=1"},
      {R"({"entry":"e.lua","script":"s.lua"})", "entry=e.lua args=[] logical=data root= pass=0 hidpi=1"},
      {"\xEF\xBB\xBF{\"entry\":\"main.lua\"}", "entry=main.lua args=[] logical=data root= pass=0 hidpi=1"},
      {" \n\t{\"entry\":\"main.lua\"}\r\n ", "entry=main.lua args=[] logical=data root= pass=0 hidpi=1"},
      {R"({"entry":"e.lua","args":["a","b"],"assets":{"logical_data_path":"./data/","archive_root":"game\\sub",)"
       R"("pass_mode_argument":true},"runtime":{"hidpi":false}})",
       "entry=e.lua args=[a|b] logical=data root=game/sub pass=1 hidpi=0"},
      {R"({"entry":"m","runtime":{}})", "entry=m args=[] logical=data root= pass=0 hidpi=1"},
      {R"({"entry":"m","args":[],"assets":{}})", "entry=m args=[] logical=data root= pass=0 hidpi=1"},
      {R"({"entry":"m","assets":{"logical_data_path":"data\\sub"}})",
       "entry=m args=[] logical=data/sub root= pass=0 hidpi=1"},
      {R"({"entry":"m","assets":{"logical_data_path":"Game/Data","archive_root":"."}})",
       "entry=m args=[] logical=Game/Data root= pass=0 hidpi=1"},
      {R"({"entry":"m","assets":{"archive_root":""}})", "entry=m args=[] logical=data root= pass=0 hidpi=1"},
      {R"({"entry":"m","assets":{"archive_root":"a/.."}})", "entry=m args=[] logical=data root= pass=0 hidpi=1"},
      // Keys outside the schema are ignored at every level.
      {R"({"entry":"m","Args":5,"assets":{"Archive_root":5},"runtime":{"HiDPI":5}})",
       "entry=m args=[] logical=data root= pass=0 hidpi=1"},
      // Brackets inside strings are not nesting.
      {"{\"entry\":\"" + std::string(5000, '[') + "\"}",
       "entry=" + std::string(5000, '[') + " args=[] logical=data root= pass=0 hidpi=1"},
      {"{\"entry\":\"m\",\"x\":" + Nested(511) + "}", "entry=m args=[] logical=data root= pass=0 hidpi=1"},
  };
  for (const Case& c : cases) {
    const Outcome outcome = Parse(c.text);
    // On an unexpected rejection the parser's message is printed too, since the record alone would
    // not say why.
    EXPECT_TRUE(outcome.ok) << c.text.substr(0, 80) << ": " << outcome.error;
    EXPECT_EQ(Describe(outcome.config), c.record) << c.text.substr(0, 80);
  }
}

// A log hook that keeps warnings and ignores other levels. The user pointer is whatever was given
// to SetLogHook, and it must point to a vector of strings, because the cast cannot check that. The
// text is copied into the vector, so the message pointer need not outlive the call.
void CollectWarning(const char* message, int level, const char*, void* user) {
  if (level == kLogWarning) static_cast<std::vector<std::string>*>(user)->push_back(message);
}

// Every unknown key of the three objects is named, with the key it was
// probably meant to be; keys inside "args" and deeper objects are data.
TEST(ParseLauncherConfig, WarnsOfUnknownKeysWithASuggestion) {
  struct Case {
    std::string text;
    std::vector<std::string> warnings;
  };
  const std::string in = " in " + kPath;
  // The warnings are compared as an ordered list, in byte order of the keys, where capitals sort
  // before small letters: 'Runtime' precedes 'assets', and 'runtime.IDENTITY' precedes
  // 'runtime.failure_dialogs'. The key with a line break shows that control characters are written
  // as escapes such as \x0A, which keeps a warning on one line. Mount places count the plain
  // strings as well, so the object after "p" is mounts[2].
  const std::vector<Case> cases = {
      {R"({"entry":"m.lua","args":[{"x":1}],"assets":{},"runtime":{"hidpi":true}})", {}},
      {R"({"entry":"m.lua","arg":["a"]})", {"unknown key 'arg'" + in + " (did you mean 'args'?)"}},
      {R"({"entry":"m.lua","hidpi":false})", {"unknown key 'hidpi'" + in + " (did you mean 'runtime.hidpi'?)"}},
      {R"({"entry":"m.lua","x":1})", {"unknown key 'x'" + in}},
      {R"({"Entry":"m.lua","script":"m.lua"})", {"unknown key 'Entry'" + in + " (did you mean 'entry'?)"}},
      // A key known elsewhere wins over a near one; a distance of 3 is too far.
      {R"({"entry":"m.lua","assets":{"args":[],"archiveroot":"d","logical":"d"}})",
       {"unknown key 'assets.archiveroot'" + in + " (did you mean 'assets.archive_root'?)",
        "unknown key 'assets.args'" + in + " (did you mean 'args'?)", "unknown key 'assets.logical'" + in}},
      {R"({"entry":"m.lua","runtime":{"hidp":true,"archive_root":"d"}})",
       {"unknown key 'runtime.archive_root'" + in + " (did you mean 'assets.archive_root'?)",
        "unknown key 'runtime.hidp'" + in + " (did you mean 'runtime.hidpi'?)"}},
      // Also when validation then fails, where the typo is the likely cause.
      {R"({"entyr":"m.lua"})", {"unknown key 'entyr'" + in + " (did you mean 'entry'?)"}},
      {"{\"entry\":\"m.lua\",\"a\\nb\":1}", {"unknown key 'a\\x0Ab'" + in}},
      // A key that differs from a known one only in letter case is named, here first.
      {R"({"entry":"m.lua","runtime":{"HiDPI":false}})",
       {"unknown key 'runtime.HiDPI'" + in + " (did you mean 'runtime.hidpi'?)"}},
      {R"({"entry":"m.lua","assets":{"Pass_Mode_Argument":true},"Runtime":{}})",
       {"unknown key 'Runtime'" + in + " (did you mean 'runtime'?)",
        "unknown key 'assets.Pass_Mode_Argument'" + in + " (did you mean 'assets.pass_mode_argument'?)"}},
      {R"({"entry":"m.lua","save":{"Identity":"g"},"runtime":{"IDENTITY":1,"failure_dialogs":true}})",
       {"unknown key 'runtime.IDENTITY'" + in + " (did you mean 'save.identity'?)",
        "unknown key 'runtime.failure_dialogs'" + in + " (did you mean 'runtime.failure_dialog'?)",
        "unknown key 'save.Identity'" + in + " (did you mean 'save.identity'?)"}},
      // Inside a mount object, named by its place in the list.
      {R"({"entry":"m.lua","assets":{"mounts":["p",{"path":"q","optinal":true,"zzz":1}]}})",
       {"unknown key 'assets.mounts[2].optinal'" + in + " (did you mean 'assets.mounts[2].optional'?)",
        "unknown key 'assets.mounts[2].zzz'" + in}},
      // Objects of the wrong type are reported by their own message only.
      {R"({"entry":"m.lua","assets":[{"hidpi":1}],"runtime":5})", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<std::string> warnings;
    // The hook holds a raw pointer to this iteration's vector, so it has to be removed before the
    // vector goes out of scope; otherwise a later log message would write to a dead object.
    SetLogHook(&CollectWarning, &warnings);
    // The result is dropped on purpose, because some rows fail validation and must still give
    // their warnings.
    Parse(c.text);
    SetLogHook(nullptr, nullptr);
    EXPECT_EQ(warnings, c.warnings);
  }
}

// Inputs and expected texts pair up by position. 1e3 is a floating-point value and prints as
// 1000.0. 18446744073709551615 is the largest unsigned 64-bit number and is expected as -1, the
// same bits read as signed. One more no longer fits an integer, so it is held as a double and
// printed with an exponent. Arrays and objects become compact JSON, with é as raw UTF-8 and not as
// an escape.
TEST(ArgumentText, ConvertsEachJsonType) {
  const Outcome outcome = Parse(
      R"({"entry":"m","args":[1,-2,true,false,null,1.5,2.0,"x",[1,2],{"k":"v","n":[null,{}]},1e3,)"
      R"(18446744073709551615,-9223372036854775808,18446744073709551616,"\u00e9",{"k":"\u00e9"},"",-0]})");
  ASSERT_TRUE(outcome.ok) << outcome.error;
  const std::vector<std::string> expected = {
      "1",     "-2",          "true", "false", "null", "1.5", "2.0", "x", "[1,2]", R"({"k":"v","n":[null,{}]})",
      "1000.0", "-1",         "-9223372036854775808",  "1.8446744073709552e+19",
      "\xC3\xA9", "{\"k\":\"\xC3\xA9\"}", "", "0"};
  EXPECT_EQ(outcome.config.args, expected);
}

TEST(ArgumentText, InvalidUtf8InsideAContainerThrowsTheLibraryError) {
  // The value is built in code because the parser refuses such bytes, as
  // SyntaxFailuresGiveTheInvalidJsonMessage shows. Constructing it does not check the encoding;
  // the library does that when it serializes the array, and there it throws.
  const nlohmann::json value = nlohmann::json::array({std::string("\xFF")});
  EXPECT_THROW(ArgumentText(value), nlohmann::json::exception);
  // A string stands for itself, whatever its bytes.
  EXPECT_EQ(ArgumentText(nlohmann::json(std::string("\xFF"))), "\xFF");
}

// Calls the parser directly, since Parse offers no way to start from a config that already holds
// arguments. A caller that reuses one config for two documents therefore collects the arguments of
// both.
TEST(ParseLauncherConfig, AppendsToArgsAndKeepsOtherFields) {
  LauncherConfig config;
  config.args = {"first"};
  std::string error;
  ASSERT_TRUE(ParseLauncherConfig(R"({"entry":"m","args":["second"]})", kPath, config, error)) << error;
  EXPECT_EQ(config.args, (std::vector<std::string>{"first", "second"}));
}

TEST(ParseLauncherConfig, DeeplyNestedDocumentsEndInAMessage) {
  // Each shape, 100,000 levels deep, must give a message rather than exhaust the stack.
  const std::vector<std::string> texts = {
      std::string(100000, '['),
      Nested(100000),
      "{\"entry\":\"m\",\"args\":" + Nested(100000) + "}",
      "{\"entry\":\"m\",\"args\":[" + std::string(100000, '['),
      [] {
        std::string text = "{\"entry\":\"m\",\"x\":";
        for (int i = 0; i < 100000; ++i) text += "{\"a\":";
        return text + "1" + std::string(100000, '}') + "}";
      }(),
  };
  for (const std::string& text : texts) {
    const Outcome outcome = Parse(text);
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.error, kInvalid + "nesting depth exceeds 512") << text.substr(0, 40);
  }
}

TEST(InferArchiveRoot, FromTheConfigurationFolder) {
  struct Case {
    AssetsSource source;
    std::string config_asset;
    std::string configured_root;  // after parsing, so already normal
    std::string expected;
  };
  // Two conditions must hold before the root is changed: the source is not a folder, and no root
  // is set yet. When either fails the call still returns true and leaves archive_root as it was. A
  // configuration at the archive's top has no folder part, so the inferred root stays empty. The
  // backslash row shows that both separators end a folder name.
  const std::vector<Case> cases = {
      {AssetsSource::Zip, "data/launcher.json", "", "data"},
      {AssetsSource::Zip, "data/bootstrap.json", "", "data"},
      {AssetsSource::Legacy, "data\\launcher.json", "", "data"},
      {AssetsSource::Zip, "launcher.json", "", ""},
      {AssetsSource::Zip, "bootstrap.json", "", ""},
      {AssetsSource::Zip, "data/launcher.json", "game", "game"},     // configured roots win
      {AssetsSource::None, "data/launcher.json", "", "data"},        // any source but a folder
      {AssetsSource::Folder, "data/launcher.json", "", ""},          // a data folder keeps its root
      {AssetsSource::Folder, "launcher.json", "game", "game"},
  };
  for (const Case& c : cases) {
    MountedAssets mounted;
    // Of the mounted assets, just the source kind is set; the cases need neither a real archive
    // nor a real folder.
    mounted.source = c.source;
    LauncherConfig config;
    config.archive_root = c.configured_root;
    std::string error;
    EXPECT_TRUE(InferArchiveRoot(mounted, c.config_asset, kPath, config, error)) << c.config_asset << ": " << error;
    EXPECT_EQ(config.archive_root, c.expected) << c.config_asset;
  }
}

TEST(InferArchiveRoot, RejectsAFolderThatIsNotARelativePath) {
  MountedAssets mounted;
  mounted.source = AssetsSource::Zip;
  // The folder part breaks the rule in a different way in each: it is the parent itself, it climbs
  // out after entering a, it starts with a drive, or it has a colon in a later component. The
  // error names the path meant for messages, kPath, and not the asset name.
  for (const std::string asset : {"../launcher.json", "a/../../launcher.json", "c:/x/launcher.json", "a/d:/launcher.json"}) {
    // The root must start out empty, or the configured value would win and the bad folder would
    // not be looked at.
    LauncherConfig config;
    std::string error;
    EXPECT_FALSE(InferArchiveRoot(mounted, asset, kPath, config, error)) << asset;
    EXPECT_EQ(error, "invalid inferred archive root from configuration path: " + kPath) << asset;
  }
}

// The two calls run in the order they need: parsing reduces "./" to the empty string, and
// inference then reads empty as "not configured" and puts in "data". So a configuration inside
// data/ cannot choose the archive's top by writing "./" or ".".
TEST(InferArchiveRoot, AfterParsingAnEmptyingRootCountsAsUnset) {
  LauncherConfig config;
  std::string error;
  ASSERT_TRUE(ParseLauncherConfig(R"({"entry":"m","assets":{"archive_root":"./"}})", kPath, config, error));
  MountedAssets mounted;
  mounted.source = AssetsSource::Zip;
  ASSERT_TRUE(InferArchiveRoot(mounted, "data/launcher.json", kPath, config, error)) << error;
  EXPECT_EQ(config.archive_root, "data");
}

}  // namespace
}  // namespace zr::launcher_app
