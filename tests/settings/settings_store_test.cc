// The settings store, driven through settings_probe: the store loads once per
// process and remembers the application identifier, so every case runs in a
// fresh probe process against real files in a temporary folder.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gio/gio.h>
#include <gtest/gtest.h>

#include "platform/json.h"

namespace fs = std::filesystem;
using vandrel::Json;

namespace {

// The identifier that createApp gives the GApplication; the store's directory takes this name, as
// in data/app.vandrel.vandrel_client/settings.json.
constexpr const char* kAppId = "app.vandrel.vandrel_client";
// The start of the line the store prints when a write fails; cases that expect this list it in
// printed.
constexpr const char* kErrorLine = "Error saving preferences to disk: ";

// The probe's standard output, split by whether a line starts with {"reply":.
struct ProbeRun {
  std::vector<Json> replies;         // one per step
  std::vector<std::string> printed;  // every other line of standard output
  std::string errors;                // standard error
};

using Environment = std::vector<std::pair<std::string, std::optional<std::string>>>;

// Reads in binary so that stored bytes, including non-UTF-8 ones, are compared exactly; a missing
// file reads as "".
std::string readWhole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Creates the parent directories so that cases can name files deep inside the temporary folder; an
// existing file is truncated.
void writeWhole(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Replaces every "$T" in the strings of `value` with the temporary folder.
Json withFolder(Json value, const std::string& folder) {
  // Works recursively; for example, ["setenv","HOME","$T/home"] becomes
  // ["setenv","HOME","<folder>/home"].
  if (value.is_string()) {
    std::string text = value;
    for (size_t at; (at = text.find("$T")) != std::string::npos;) text.replace(at, 2, folder);
    return text;
  }
  // Covers arrays and objects alike; iterating gives references to the values, so object keys are
  // left as they are.
  if (value.is_structured())
    for (auto& item : value) item = withFolder(item, folder);
  return value;
}

// Parses one JSON value from each line of a raw string table, with $T filled in.
std::vector<Json> jsonLines(const std::string& text, const std::string& folder) {
  std::vector<Json> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    // Lines holding only spaces or tabs are skipped; the indentation the raw literals carry before
    // each value is whitespace that the parser skips.
    if (line.find_first_not_of(" \t") == std::string::npos) continue;
    lines.push_back(withFolder(Json::parse(line), folder));
  }
  return lines;
}

// True when every member of `expected` is in `actual` with the same value. A
// string "~text" in `expected` matches any string that contains "text".
bool matches(const Json& expected, const Json& actual) {
  // For example, "~HOME" matches any failure text that contains HOME.
  if (expected.is_string() && expected.get<std::string>().starts_with("~"))
    return actual.is_string() && actual.get<std::string>().find(expected.get<std::string>().substr(1)) != std::string::npos;
  // Non-objects, arrays included, must be equal as a whole.
  if (!expected.is_object()) return expected == actual;
  if (!actual.is_object()) return false;
  // Members found only in actual are ignored, so {"store":true} matches
  // {"store":true,"failure":"","inline":false}.
  for (const auto& [name, value] : expected.items()) {
    if (!actual.contains(name) || !matches(value, actual[name])) return false;
  }
  return true;
}

// Each test runs probes in a fresh temporary folder that serves as HOME, data home and working
// directory.
class SettingsStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    GError* error = nullptr;
    char* made = g_dir_make_tmp("vandrel-settings-XXXXXX", &error);
    ASSERT_NE(made, nullptr) << error->message;
    folder_ = made;
    g_free(made);
    // Open to every user, so that a probe that drops to nobody can reach it.
    fs::permissions(folder_, fs::perms(0755));
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }

  fs::path at(const std::string& relative) const { return fs::path(folder_) / relative; }
  std::string appDir() const { return "data/" + std::string(kAppId); }

  // Runs the probe (or `program`) with HOME and XDG_DATA_HOME inside the
  // temporary folder, changed by `environment`, and feeds it `steps`.
  ProbeRun runProbe(const std::vector<Json>& steps, const Environment& environment = {},
                    const std::string& program = SETTINGS_PROBE_PATH) {
    // Only PATH is taken from the test's environment; HOME and XDG_DATA_HOME point inside the
    // folder, so the user's real settings are never touched.
    Environment full = {{"PATH", g_getenv("PATH")}, {"HOME", folder_ + "/home"}, {"XDG_DATA_HOME", folder_ + "/data"}};
    for (const auto& [name, value] : environment) {
      std::erase_if(full, [&](const auto& entry) { return entry.first == name; });
      full.emplace_back(name, value);
    }
    std::vector<std::string> texts;
    for (const auto& [name, value] : full)
      if (value) texts.push_back(name + "=" + *value);
    // envp points into texts, which must stay alive until the spawn below has copied the
    // environment.
    std::vector<const char*> envp;
    for (const auto& text : texts) envp.push_back(text.c_str());
    envp.push_back(nullptr);

    GSubprocessLauncher* launcher = g_subprocess_launcher_new(
        static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDIN_PIPE | G_SUBPROCESS_FLAGS_STDOUT_PIPE |
                                      G_SUBPROCESS_FLAGS_STDERR_PIPE));
    // Replaces the whole environment of the child rather than adding to the parent's.
    g_subprocess_launcher_set_environ(launcher, const_cast<char**>(envp.data()));
    g_subprocess_launcher_set_cwd(launcher, folder_.c_str());
    GError* error = nullptr;
    GSubprocess* probe = g_subprocess_launcher_spawn(launcher, &error, program.c_str(), nullptr);
    g_object_unref(launcher);
    ProbeRun run;
    if (!probe) {
      ADD_FAILURE() << "cannot start the probe: " << error->message;
      g_error_free(error);
      return run;
    }
    std::string input;
    // All steps go in as one input; the probe reads them line by line until end of input, so every
    // step runs before the output is read.
    for (const auto& step : steps) input += step.dump() + "\n";
    char* out = nullptr;
    char* err = nullptr;
    // Writes the input, closes standard input and collects both outputs until the probe exits; the
    // probe dumps replies with invalid UTF-8 replaced, which keeps its output readable as UTF-8
    // here.
    if (!g_subprocess_communicate_utf8(probe, input.c_str(), nullptr, &out, &err, &error)) {
      ADD_FAILURE() << "talking to the probe failed: " << error->message;
      g_error_free(error);
    }
    // A crash or nonzero exit fails the test, but whatever output was collected is still checked.
    EXPECT_TRUE(g_subprocess_get_successful(probe)) << "the probe did not end normally";
    g_object_unref(probe);
    std::istringstream lines(out ? out : "");
    for (std::string line; std::getline(lines, line);) {
      // The probe dumps replies compactly, so a reply line always begins exactly {"reply": with no
      // space; lines the store itself prints go to printed.
      if (line.starts_with("{\"reply\":"))
        run.replies.push_back(Json::parse(line)["reply"]);
      else
        run.printed.push_back(line);
    }
    run.errors = err ? err : "";
    g_free(out);
    g_free(err);
    return run;
  }

  void expectReplies(const ProbeRun& run, const std::vector<Json>& steps, const std::vector<Json>& expected) {
    // Counts must match exactly, since a missing reply means the probe stopped early; standard
    // error is shown to explain why.
    ASSERT_EQ(run.replies.size(), steps.size()) << "stderr: " << run.errors;
    for (size_t i = 0; i < expected.size(); ++i)
      EXPECT_TRUE(matches(expected[i], run.replies[i]))
          << "step " << steps[i].dump() << "\n  expected " << expected[i].dump() << "\n  got " << run.replies[i].dump();
  }

  std::string folder_;
};

// A file left as it was, made, or absent after the run.
struct FileAfter {
  std::string path;                    // relative to the temporary folder
  std::optional<std::string> content;  // nullopt: must not exist; "<dir>": a directory
};

struct Case {
  const char* name;
  std::vector<std::pair<std::string, std::string>> files;  // made before the run
  // Overrides for runProbe; a nullopt value unsets the variable.
  Environment environment;
  std::string steps;    // one JSON step per line
  std::string replies;  // one expected reply per line
  std::vector<std::string> printed;  // prefixes of the lines the store prints
  std::vector<FileAfter> after;
  bool withApp = true;  // runs under the client's application identifier
};

const std::string kDir = std::string("data/") + kAppId;
const std::string kFile = kDir + "/settings.json";
// Prepended to every table case that runs under the application identifier, which is expected to
// answer "ok".
const std::string kCreate = std::string(R"(["createApp",")") + kAppId + R"("])";

// Built once as a static, since ValuesIn and the name generator both read it. For example, in
// EmptyXdgDataHomeFallsBackToHome an empty XDG_DATA_HOME sends the file to
// home/.local/share/<id>/settings.json, and data is never created.
const std::vector<Case>& cases() {
  // Expected replies use matches, so {"store":true} ignores the failure and inline members, and
  // "~settings.json" only needs the file name somewhere in the failure text.
  static const std::vector<Case> all = {
      {"NoFileReadsAsAbsentAndCreatesOnlyTheDirectory", {}, {},
       R"(["obtain"]
          ["getStringList","history"]
          ["getBool","darkTheme"])",
       R"({"store":true,"failure":"","inline":false}
          {"absent":true}
          {"absent":true})",
       {}, {{kDir, "<dir>"}, {kFile, std::nullopt}}},
      {"EmptyFileReadsAsNoFileAndTheFirstSetWritesAnObject", {{kFile, ""}}, {},
       R"(["obtain"]
          ["getBool","darkTheme"]
          ["setBool","darkTheme",true])",
       R"({"store":true}
          {"absent":true}
          {"written":true})",
       {}, {{kFile, R"({"vandrel.darkTheme":true})"}}},
      {"JsonArrayReadsAsNoFileAndIsReplacedByAnObject", {{kFile, R"(["vandrel.darkTheme", true])"}}, {},
       R"(["obtain"]
          ["getBool","darkTheme"]
          ["setStringList","history",["http://a/"]])",
       R"({"store":true}
          {"absent":true}
          {"written":true})",
       {}, {{kFile, R"({"vandrel.history":["http://a/"]})"}}},
      {"UnknownAndUnprefixedMembersStayInPlace",
       {{kFile, "{\"a\": 1, \"vandrel.history\": [\"x\"], \"vandrel.other\": {\"k\": [1, 2.5]},\n"
                " \"vandrel.darkTheme\": false, \"z\": \"\xc3\xbc\xe2\x82\xac\"}"}},
       {},
       R"(["obtain"]
          ["getBool","a"]
          ["getStringList","history"]
          ["setStringList","history",["x","y"]]
          ["setBool","darkTheme",true]
          ["setBool","fresh",true])",
       R"({"store":true}
          {"absent":true}
          {"value":["x"]}
          {"written":true}
          {"written":true}
          {"written":true})",
       {},
       {{kFile, "{\"a\":1,\"vandrel.history\":[\"x\",\"y\"],\"vandrel.other\":{\"k\":[1,2.5]},"
                "\"vandrel.darkTheme\":true,\"z\":\"\xc3\xbc\xe2\x82\xac\",\"vandrel.fresh\":true}"}}},
      {"HistoryLongerThanTenIsReadUnchanged",
       {{kFile, R"({"vandrel.history":["1","2","3","4","5","6","7","8","9","10","11","12"]})"}}, {},
       R"(["obtain"]
          ["getStringList","history"])",
       R"({"store":true}
          {"value":["1","2","3","4","5","6","7","8","9","10","11","12"]})",
       {}, {}},
      {"EmptyXdgDataHomeFallsBackToHome",
       {{std::string("home/.local/share/") + kAppId + "/settings.json", R"({"vandrel.darkTheme":true})"}},
       {{"XDG_DATA_HOME", ""}},
       R"(["obtain"]
          ["getBool","darkTheme"]
          ["setBool","darkTheme",false])",
       R"({"store":true}
          {"value":true}
          {"written":true})",
       {},
       {{std::string("home/.local/share/") + kAppId + "/settings.json", R"({"vandrel.darkTheme":false})"},
        {"data", std::nullopt}}},
      {"UnsetXdgDataHomeFallsBackToHome", {}, {{"XDG_DATA_HOME", std::nullopt}},
       R"(["obtain"]
          ["setBool","darkTheme",true])",
       R"({"store":true}
          {"written":true})",
       {}, {{std::string("home/.local/share/") + kAppId + "/settings.json", R"({"vandrel.darkTheme":true})"}}},
      {"NoHomeAndNoXdgFailsTheLoadAndTheNextObtainRetries", {}, {{"XDG_DATA_HOME", std::nullopt}, {"HOME", ""}},
       R"(["obtain"]
          ["setenv","HOME","$T/home"]
          ["obtain"]
          ["getBool","darkTheme"])",
       R"({"store":false,"failure":"~HOME","inline":false}
          "ok"
          {"store":true,"failure":""}
          {"absent":true})",
       {}, {{std::string("home/.local/share/") + kAppId, "<dir>"}}},
      {"ExecutableNamedDirectoryIsUsedWhenTheIdentifierOneIsMissing",
       {{"data/settings_probe/settings.json", R"({"vandrel.darkTheme":true})"}}, {},
       R"(["obtain"]
          ["getBool","darkTheme"]
          ["setBool","more",true])",
       R"({"store":true}
          {"value":true}
          {"written":true})",
       {}, {{"data/settings_probe/settings.json", R"({"vandrel.darkTheme":true,"vandrel.more":true})"}, {kDir, std::nullopt}}},
      {"WithoutApplicationTheExecutableNameNamesTheDirectory", {}, {},
       R"(["obtain"]
          ["setBool","darkTheme",true])",
       R"({"store":true}
          {"written":true})",
       {}, {{"data/settings_probe/settings.json", R"({"vandrel.darkTheme":true})"}, {kDir, std::nullopt}}, false},
      {"IdentifierNamedDirectoryWinsWhenBothExist",
       {{"data/settings_probe/settings.json", R"({"vandrel.darkTheme":true})"}, {kFile, R"({"vandrel.darkTheme":false})"}},
       {},
       R"(["obtain"]
          ["getBool","darkTheme"])",
       R"({"store":true}
          {"value":false})",
       {}, {}},
      {"IdentifierIsRememberedAfterTheApplicationIsGone", {}, {},
       R"(["obtain"]
          ["dropApp"]
          ["setBool","darkTheme",true])",
       R"({"store":true}
          "ok"
          {"written":true})",
       {}, {{kFile, R"({"vandrel.darkTheme":true})"}, {"data/settings_probe", std::nullopt}}},
      {"SetThenGetAtOnceSeesTheNewValue", {{kFile, R"({"vandrel.history":["old"]})"}}, {},
       R"(["obtain"]
          ["setStringList","history",["a","b"]]
          ["getStringList","history"]
          ["setBool","darkTheme",true]
          ["getBool","darkTheme"]
          ["setBool","darkTheme",false]
          ["getBool","darkTheme"])",
       R"({"store":true}
          {"written":true}
          {"value":["a","b"]}
          {"written":true}
          {"value":true}
          {"written":true}
          {"value":false})",
       {}, {{kFile, R"({"vandrel.history":["a","b"],"vandrel.darkTheme":false})"}}},
      {"InvalidJsonFailsTheLoadAndTheNextObtainRetries", {{kFile, R"({"vandrel.darkTheme": tru)"}}, {},
       R"(["obtain"]
          ["writeFile","$T/)" + kFile + R"(","{\"vandrel.darkTheme\":true}"]
          ["obtain"]
          ["getBool","darkTheme"])",
       R"({"store":false,"failure":"~settings.json","inline":false}
          "ok"
          {"store":true,"failure":""}
          {"value":true})",
       {}, {}},
      {"NullMemberFailsTheLoadAndTheNextObtainRetries", {{kFile, R"({"unused":null})"}}, {},
       R"(["obtain"]
          ["writeFile","$T/)" + kFile + R"(","{\"unused\":0}"]
          ["obtain"])",
       R"({"store":false,"failure":"~unused"}
          "ok"
          {"store":true})",
       {}, {}},
      {"InvalidUtf8FailsTheLoad", {{kFile, "{\"vandrel.history\":[\"\xff\xfe\"]}"}}, {},
       R"(["obtain"])", R"({"store":false,"failure":"~settings.json"})", {}, {}},
      {"ValueOfTheWrongTypeFailsTheGet",
       {{kFile, R"({"vandrel.darkTheme":"yes","vandrel.history":["a",1],"vandrel.flag":[true],"vandrel.text":"a"})"}}, {},
       R"(["obtain"]
          ["getBool","darkTheme"]
          ["getStringList","history"]
          ["getBool","flag"]
          ["getStringList","text"]
          ["getStringList","darkTheme"])",
       R"({"store":true}
          {"typeError":"~darkTheme"}
          {"typeError":"~history"}
          {"typeError":"~flag"}
          {"typeError":"~text"}
          {"typeError":"~darkTheme"})",
       {}, {}},
      {"LoadedOnceAndNeverReadAgain", {{kFile, R"({"vandrel.darkTheme":true})"}}, {},
       R"(["obtain"]
          ["writeFile","$T/)" + kFile + R"(","{\"vandrel.darkTheme\":false,\"other\":1}"]
          ["obtain"]
          ["getBool","darkTheme"]
          ["setBool","x",true])",
       R"({"store":true}
          "ok"
          {"store":true,"inline":false}
          {"value":true}
          {"written":true})",
       {}, {{kFile, R"({"vandrel.darkTheme":true,"vandrel.x":true})"}}},
      {"CallsMadeDuringTheLoadShareIt", {}, {},
       R"(["obtainTwice"]
          ["obtainTwice"])",
       R"({"same":true,"inline":false,"stores":true}
          {"same":true,"inline":false,"stores":true})",
       {}, {}},
      {"RemovedDirectoryIsMadeAgainByTheNextWrite", {}, {},
       R"(["obtain"]
          ["setBool","a",true]
          ["removeTree","$T/data"]
          ["setBool","b",true])",
       R"({"store":true}
          {"written":true}
          "ok"
          {"written":true})",
       {}, {{kFile, R"({"vandrel.a":true,"vandrel.b":true})"}}},
      {"DataHomeIsDerivedAgainForEveryWrite", {}, {},
       R"(["obtain"]
          ["setenv","XDG_DATA_HOME","$T/moved"]
          ["setBool","a",true])",
       R"({"store":true}
          "ok"
          {"written":true})",
       {}, {{std::string("moved/") + kAppId + "/settings.json", R"({"vandrel.a":true})"}, {kFile, std::nullopt}}},
      {"TextThatIsNotUtf8IsWrittenWithReplacementCharacters", {}, {},
       R"(["obtain"]
          ["setStringListBytes","history",["41ff42"]]
          ["setBool","darkTheme",true])",
       R"({"store":true}
          {"written":true}
          {"written":true})",
       {}, {{kFile, "{\"vandrel.history\":[\"A\xef\xbf\xbd" "B\"],\"vandrel.darkTheme\":true}"}}},
      {"WriteThatCannotMakeTheDirectoryReportsFalseAndKeepsTheValue", {}, {},
       R"(["obtain"]
          ["removeTree","$T/data"]
          ["writeFile","$T/data","a file, not a directory"]
          ["setStringList","history",["http://kept/"]]
          ["getStringList","history"])",
       R"({"store":true}
          "ok"
          "ok"
          {"written":false}
          {"value":["http://kept/"]})",
       {kErrorLine}, {{"data", "a file, not a directory"}}},
  };
  return all;
}

// Lets googletest print a case by its name instead of dumping its fields.
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class SettingsCases : public SettingsStoreTest, public ::testing::WithParamInterface<Case> {};

TEST_P(SettingsCases, BehavesAsExpected) {
  const Case& c = GetParam();
  // Files are written before the probe starts, so the store's single load sees them.
  for (const auto& [path, content] : c.files) writeWhole(at(path), content);
  std::vector<Json> steps = jsonLines(c.steps, folder_);
  std::vector<Json> expected = jsonLines(c.replies, folder_);
  if (c.withApp) {
    // The "ok" inserted into expected keeps each expected reply at the same index as its step.
    steps.insert(steps.begin(), Json::parse(kCreate));
    expected.insert(expected.begin(), "ok");
  }
  ProbeRun run = runProbe(steps, c.environment);
  expectReplies(run, steps, expected);

  // The count of printed lines is exact, but each one is checked only by its prefix, since the
  // rest includes system error text.
  ASSERT_EQ(run.printed.size(), c.printed.size()) << "printed: " << ::testing::PrintToString(run.printed);
  for (size_t i = 0; i < c.printed.size(); ++i) EXPECT_TRUE(run.printed[i].starts_with(c.printed[i])) << run.printed[i];

  // nullopt means the path must be absent, "<dir>" means it must be a directory, and any other
  // value must be a regular file with exactly those bytes.
  for (const auto& file : c.after) {
    fs::path path = at(file.path);
    if (!file.content) {
      EXPECT_FALSE(fs::exists(path)) << file.path << " should not exist";
    } else if (*file.content == "<dir>") {
      EXPECT_TRUE(fs::is_directory(path)) << file.path << " should be a directory";
    } else {
      EXPECT_TRUE(fs::is_regular_file(path)) << file.path << " should be a file";
      EXPECT_EQ(readWhole(path), *file.content) << file.path;
    }
  }
}

// The generator names each instance after its case, so googletest requires every name to contain
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Table, SettingsCases, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// The executable's name is taken with symbolic links resolved and without its
// extension, when no application identifier is known.
TEST_F(SettingsStoreTest, ExecutableNameIsResolvedAndLosesItsExtension) {
  fs::create_directories(at("bin"));
  // A copy under a name of its own, so that the file's real name differs from the name it is
  // started by.
  fs::copy_file(SETTINGS_PROBE_PATH, at("bin/vandrel-probe.bin"));
  fs::permissions(at("bin/vandrel-probe.bin"), fs::perms(0755));
  // Started through this link, the probe sees another-name as the name it was invoked by.
  fs::create_symlink(at("bin/vandrel-probe.bin"), at("bin/another-name"));
  std::vector<Json> steps = {Json::parse(R"(["obtain"])"), Json::parse(R"(["setBool","darkTheme",true])")};
  ProbeRun run = runProbe(steps, {}, at("bin/another-name").string());
  expectReplies(run, steps, {Json::parse(R"({"store":true})"), Json::parse(R"({"written":true})")});
  // The directory takes the link target's name with .bin removed.
  EXPECT_EQ(readWhole(at("data/vandrel-probe/settings.json")), R"({"vandrel.darkTheme":true})");
  EXPECT_FALSE(fs::exists(at("data/another-name")));
  EXPECT_FALSE(fs::exists(at("data/vandrel-probe.bin")));
}

// A directory the user may not write to: the set reports false, prints the
// line, and memory keeps the value. Root ignores permissions, so as root the
// probe drops to the user nobody first.
TEST_F(SettingsStoreTest, UnwritableDirectoryReportsFalseAndKeepsTheValueInMemory) {
  const std::string before = R"({"vandrel.darkTheme":false})";
  writeWhole(at(kFile), before);
  // The parent must stay readable and searchable for nobody, or the load would fail before the
  // write is tried.
  fs::permissions(at("data"), fs::perms(0755));
  std::vector<Json> steps = {Json::parse(kCreate)};
  // As root, the directory stays 0755 but is owned by root, so nobody cannot write to it;
  // otherwise 0555 takes write permission away from the owner.
  if (geteuid() == 0) {
    steps.push_back(Json::parse(R"(["dropToNobody"])"));
    fs::permissions(at(kDir), fs::perms(0755));
  } else {
    fs::permissions(at(kDir), fs::perms(0555));
  }
  for (const char* step : {R"(["obtain"])", R"(["setBool","darkTheme",true])", R"(["getBool","darkTheme"])"})
    steps.push_back(Json::parse(step));
  // One "ok" for createApp, plus one for dropToNobody when running as root: 4 or 5 steps, minus 3,
  // give 1 or 2.
  std::vector<Json> expected(steps.size() - 3, "ok");
  for (const char* reply : {R"({"store":true})", R"({"written":false})", R"({"value":true})"})
    expected.push_back(Json::parse(reply));

  ProbeRun run = runProbe(steps);
  // Write permission is restored before any assertion, so that TearDown can still remove the
  // folder if an ASSERT ends the test early.
  fs::permissions(at(kDir), fs::perms(0755));
  expectReplies(run, steps, expected);
  ASSERT_EQ(run.printed.size(), 1u);
  EXPECT_TRUE(run.printed[0].starts_with(kErrorLine)) << run.printed[0];
  // Matching "ermission denied" accepts the message with either a capital or a small P.
  EXPECT_NE(run.printed[0].find("ermission denied"), std::string::npos) << run.printed[0];
  EXPECT_EQ(readWhole(at(kFile)), before);
}

// A write that fails part-way (here: past a file size limit, which binds root
// too) leaves the previous file whole and no temporary file behind.
TEST_F(SettingsStoreTest, FailedWriteLeavesThePreviousFileWhole) {
  const std::string before = R"({"keep":"me","vandrel.history":["http://first/"]})";
  writeWhole(at(kFile), before);
  Json longHistory = Json::array();
  // Each URL is 42 characters, so ten of them far exceed the 200-byte limit, while the 50-byte
  // file written before stays below it.
  for (int i = 0; i < 10; ++i) longHistory.push_back("http://server.example/a/rather/long/path/" + std::to_string(i));
  // The limit is set after obtain, so the load is unaffected and only the set's write runs into
  // it.
  std::vector<Json> steps = {Json::parse(kCreate), Json::parse(R"(["obtain"])"), Json::parse(R"(["limitFileSize",200])"),
                             Json::array({"setStringList", "history", longHistory}),
                             Json::parse(R"(["getStringList","history"])")};
  ProbeRun run = runProbe(steps);
  expectReplies(run, steps,
                {"ok", Json::parse(R"({"store":true})"), "ok", Json::parse(R"({"written":false})"),
                 Json{{"value", longHistory}}});
  ASSERT_EQ(run.printed.size(), 1u);
  EXPECT_TRUE(run.printed[0].starts_with(kErrorLine)) << run.printed[0];
  EXPECT_EQ(readWhole(at(kFile)), before);
  std::vector<std::string> names;
  // Only settings.json may remain, so a temporary file from the failed rewrite must not be left
  // behind.
  for (const auto& entry : fs::directory_iterator(at(kDir))) names.push_back(entry.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"settings.json"});
}

// New directories are private to the user; a rewritten file keeps the
// permission bits the user gave it.
TEST_F(SettingsStoreTest, NewDirectoryIsPrivateAndRewritesKeepTheFileMode) {
  // An existing file with mode 0600 that the second set will rewrite.
  writeWhole(at("other/" + std::string(kAppId) + "/settings.json"), "{}");
  fs::permissions(at("other/" + std::string(kAppId) + "/settings.json"), fs::perms(0600));
  // The first set has to create data/<id> itself; after the move the second set rewrites the file
  // that already exists under other.
  std::vector<Json> steps = {Json::parse(kCreate), Json::parse(R"(["obtain"])"),
                             Json::parse(R"(["setBool","a",true])"),
                             Json::parse(R"(["setenv","XDG_DATA_HOME","$T/other"])"),
                             Json::parse(R"(["setBool","b",true])")};
  // The $T in the setenv step must be filled in here, since these steps do not go through
  // jsonLines.
  for (auto& step : steps) step = withFolder(step, folder_);
  ProbeRun run = runProbe(steps);
  expectReplies(run, steps,
                {"ok", Json::parse(R"({"store":true})"), Json::parse(R"({"written":true})"), "ok",
                 Json::parse(R"({"written":true})")});
  struct stat info;
  ASSERT_EQ(stat(at(kDir).c_str(), &info), 0);
  // The directory the store created has permission bits 0700 exactly.
  EXPECT_EQ(info.st_mode & 07777, 0700u);
  // umask can only be read by setting it, so it is set to 0 and the returned previous mask is put
  // straight back.
  mode_t mask = umask(0);
  umask(mask);
  ASSERT_EQ(stat(at(kFile).c_str(), &info), 0);
  // A newly made file gets 0666 less the umask; with a mask of 022 that is 0644.
  EXPECT_EQ(info.st_mode & 07777, 0666u & ~mask);
  ASSERT_EQ(stat(at("other/" + std::string(kAppId) + "/settings.json").c_str(), &info), 0);
  // The rewrite kept the 0600 the file had, not the default mode.
  EXPECT_EQ(info.st_mode & 07777, 0600u);
}

// A settings file that is a symbolic link is read through the link; the
// atomic rewrite then puts a regular file in the link's place and leaves the
// link's target as it was.
TEST_F(SettingsStoreTest, SymbolicLinkIsReadThroughAndReplacedByTheRewrite) {
  writeWhole(at("elsewhere.json"), R"({"vandrel.darkTheme":true})");
  fs::create_directories(at(kDir));
  // The settings file itself is the link, inside a real directory.
  fs::create_symlink(at("elsewhere.json"), at(kFile));
  std::vector<Json> steps = {Json::parse(kCreate), Json::parse(R"(["obtain"])"), Json::parse(R"(["getBool","darkTheme"])"),
                             Json::parse(R"(["setBool","darkTheme",false])")};
  ProbeRun run = runProbe(steps);
  expectReplies(run, steps,
                {"ok", Json::parse(R"({"store":true})"), Json::parse(R"({"value":true})"),
                 Json::parse(R"({"written":true})")});
  // After the rewrite, a regular file stands where the link was.
  EXPECT_FALSE(fs::is_symlink(at(kFile)));
  EXPECT_EQ(readWhole(at(kFile)), R"({"vandrel.darkTheme":false})");
  // The file the link pointed to keeps its old content.
  EXPECT_EQ(readWhole(at("elsewhere.json")), R"({"vandrel.darkTheme":true})");
}

}  // namespace
