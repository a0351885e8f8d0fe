// The address history and the remembered theme against a real settings file
// in a temporary data home. The store is loaded once per process, so the
// cases run in the order written (CTest runs each in a process of its own).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <glib.h>

#include "platform/json.h"
#include "shell/address_bar_model.h"
#include "shell/settings_store.h"
#include "shell/theme.h"
#include "support/main_loop.h"

namespace vandrel::shell {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;
using namespace std::chrono_literals;

Strings twelveAddresses() {
  Strings list;
  for (int i = 0; i < 12; ++i) list.push_back("http://host" + std::to_string(i) + ".test/");
  return list;
}

// A data home of its own for this process, with a settings file holding a
// history longer than the bar keeps and a member the client does not use.
class DataHome : public ::testing::Environment {
 public:
  void SetUp() override {
    char pattern[] = "/tmp/vandrel-address-bar-XXXXXX";
    root_ = g_mkdtemp(pattern);
    setenv("XDG_DATA_HOME", root_.c_str(), 1);
    Json image = Json::object();
    image["unrelated"] = "kept";
    image["vandrel.history"] = twelveAddresses();
    image["vandrel.darkTheme"] = false;
    fs::create_directories(SettingsStore::directory());
    writeText(settingsFile(), image.dump());
  }
  void TearDown() override { fs::remove_all(root_); }

  static fs::path settingsFile() { return fs::path(SettingsStore::directory()) / "settings.json"; }
  static void writeText(const fs::path& path, const std::string& text) { std::ofstream(path) << text; }
  static std::string readText(const fs::path& path) {
    std::stringstream text;
    text << std::ifstream(path).rdbuf();
    return text.str();
  }
  static Json readSettings() { return Json::parse(readText(settingsFile())); }

 private:
  std::string root_;
};

const auto* const dataHome = ::testing::AddGlobalTestEnvironment(new DataHome);

struct Bar {
  Strings submitted;
  int redraws = 0;
  AddressBarModel model{AddressBarModel::Hooks{
      [this](const std::string& url) { submitted.push_back(url); }, [](const std::string&) {}, [] {},
      [this] { ++redraws; }}};
};

TEST(AddressBarStore, WithoutAStoreTheSubmissionHappensAndTheHistoryStaysAsItIs) {
  // Point the store at a data home whose settings file is not JSON: the load fails.
  const char* saved = g_getenv("XDG_DATA_HOME");
  std::string home = std::string(saved) + "/broken";
  setenv("XDG_DATA_HOME", home.c_str(), 1);
  fs::create_directories(SettingsStore::directory());
  DataHome::writeText(DataHome::settingsFile(), "{not json");

  Bar bar;
  bar.model.setHistory({"http://old.test"});
  bool answered = false;
  bar.model.loadHistory();
  SettingsStore::obtain([&](SettingsStore*, const std::string&) { answered = true; });
  ASSERT_TRUE(testing::spinUntil([&] { return answered; }));
  EXPECT_EQ(bar.model.history(), (Strings{"http://old.test"})) << "a failed load leaves the history alone";

  EXPECT_TRUE(bar.model.handleSubmit("new.test"));
  EXPECT_EQ(bar.submitted, (Strings{"http://new.test"}));
  answered = false;
  SettingsStore::obtain([&](SettingsStore*, const std::string&) { answered = true; });
  ASSERT_TRUE(testing::spinUntil([&] { return answered; }));
  EXPECT_EQ(bar.model.history(), (Strings{"http://old.test"}));
  EXPECT_EQ(DataHome::readText(DataHome::settingsFile()), "{not json");

  setenv("XDG_DATA_HOME", std::string(saved).c_str(), 1);
}

TEST(AddressBarStore, LoadsAStoredHistoryOfTwelveUnchanged) {
  Bar bar;
  bar.model.loadHistory();
  ASSERT_TRUE(testing::spinUntil([&] { return !bar.model.history().empty(); }));
  EXPECT_EQ(bar.model.history(), twelveAddresses());
  EXPECT_GE(bar.redraws, 1);
}

TEST(AddressBarStore, EachSubmissionRewritesTheStoredHistory) {
  Bar bar;
  bar.model.loadHistory();
  ASSERT_TRUE(testing::spinUntil([&] { return !bar.model.history().empty(); }));
  const Strings loaded = bar.model.history();

  bar.model.handleSubmit(" host5.test/ ");  // already stored, as http://host5.test/
  Strings expected = historyWithAddress(loaded, "http://host5.test/");
  ASSERT_TRUE(testing::spinUntil([&] { return bar.model.history() == expected; }));
  EXPECT_EQ(DataHome::readSettings()["vandrel.history"].get<Strings>(), expected);
  EXPECT_EQ(expected.size(), 10u);

  bar.model.handleSubmit("https://fresh.test");
  expected = historyWithAddress(expected, "https://fresh.test");
  ASSERT_TRUE(testing::spinUntil([&] { return bar.model.history() == expected; }));
  Json settings = DataHome::readSettings();
  EXPECT_EQ(settings["vandrel.history"].get<Strings>(), expected);
  EXPECT_EQ(settings["vandrel.history"].back(), "https://fresh.test");
  EXPECT_EQ(settings["unrelated"], "kept");
}

TEST(AddressBarStore, ApplyThemeSavesEachChangeAndNothingWhenTheThemeIsTheSame) {
  int changes = 0;
  bool isDarkTheme = false;
  ThemeMirror theme(isDarkTheme, [&] { ++changes; });

  EXPECT_TRUE(theme.applyTheme("dark"));
  EXPECT_TRUE(isDarkTheme);
  EXPECT_EQ(changes, 1);
  ASSERT_TRUE(testing::spinUntil([] { return DataHome::readSettings().value("vandrel.darkTheme", false); }));

  // Replace the file behind the store's back: a save would overwrite the marker.
  const std::string marker = R"({"marker":true})";
  DataHome::writeText(DataHome::settingsFile(), marker);
  EXPECT_FALSE(theme.applyTheme("dark"));
  testing::spinFor(300ms);
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(DataHome::readText(DataHome::settingsFile()), marker) << "the same theme saved again";

  // Any other name is light, which is a change now.
  EXPECT_TRUE(theme.applyTheme("DARK"));
  EXPECT_FALSE(isDarkTheme);
  EXPECT_EQ(changes, 2);
  ASSERT_TRUE(testing::spinUntil([] { return DataHome::readSettings().contains("vandrel.darkTheme"); }));
  EXPECT_EQ(DataHome::readSettings()["vandrel.darkTheme"], false);
}

TEST(AddressBarStore, TwoQuickChangesLeaveTheLatestThemeOnDisk) {
  bool isDarkTheme = false;
  ThemeMirror theme(isDarkTheme, [] {});
  theme.applyTheme("dark");
  theme.applyTheme("light");
  testing::spinFor(300ms);
  EXPECT_EQ(DataHome::readSettings()["vandrel.darkTheme"], false);
}

}  // namespace
}  // namespace vandrel::shell
