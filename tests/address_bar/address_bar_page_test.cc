// The page state's share of the address bar and the theme, without a display:
// the submission handler, the hide check at load end, and the theme mirrored
// into the window chrome and the settings file.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "platform/json.h"
#include "shell/settings_store.h"
#include "shell/web_view_page.h"
#include "support/main_loop.h"

namespace vandrel::shell {
namespace {

using namespace std::chrono_literals;
using testing::spinFor;
using testing::spinUntil;

// A data home of its own for the settings file, removed at the end.
class DataHome {
 public:
  explicit DataHome(const std::string& settings) {
    char pattern[] = "/tmp/vandrel-address-page-XXXXXX";
    root_ = mkdtemp(pattern);
    setenv("XDG_DATA_HOME", root_.c_str(), 1);
    std::ofstream(file()) << settings;
  }
  ~DataHome() {
    std::filesystem::remove_all(root_);
    unsetenv("XDG_DATA_HOME");
  }
  std::string file() const { return SettingsStore::directory() + "/settings.json"; }
  Json read() const {
    std::stringstream text;
    text << std::ifstream(file()).rdbuf();
    return Json::parse(text.str());
  }

 private:
  std::string root_;
};

// The store is loaded once per process: this case, which needs the file's
// first reading, comes first (CTest runs each case in a process of its own).
TEST(AddressBarPage, TheSavedThemeStylesTheWindowOnceTheSettingsAreRead) {
  DataHome home(R"({"vandrel.darkTheme":true})");
  WebViewPageState state;
  std::vector<bool> chrome;
  state.onApplySystemBars = [&](bool dark) { chrome.push_back(dark); };
  state._loadLastUrl();
  ASSERT_TRUE(spinUntil([&] { return state._settingsLoaded; }));
  EXPECT_EQ(chrome, std::vector<bool>{true});
}

TEST(AddressBarPage, ThemeReportsRestyleTheWindowAndAreRememberedOnlyWhenTheyChangeIt) {
  DataHome home("{}");
  WebViewPageState state;
  std::vector<bool> chrome;
  int rebuilds = 0;
  state.onApplySystemBars = [&](bool dark) { chrome.push_back(dark); };
  state.onRebuild = [&] { ++rebuilds; };

  state._applyTheme("dark");
  EXPECT_TRUE(state._isDarkTheme);
  EXPECT_EQ(state.backgroundColor(), 0xFF212529u);
  ASSERT_TRUE(spinUntil([&] { return home.read().value("vandrel.darkTheme", false); }));
  ASSERT_TRUE(spinUntil([&] { return rebuilds == 1; }));

  state._applyTheme("dark");
  state._applyTheme("dark");
  spinFor(100ms);
  EXPECT_EQ(chrome, std::vector<bool>{true});
  EXPECT_EQ(rebuilds, 1);

  state._applyTheme("light");
  ASSERT_TRUE(spinUntil([&] { return home.read()["vandrel.darkTheme"] == false; }));
  EXPECT_EQ(chrome, (std::vector<bool>{true, false}));
}

TEST(AddressBarPage, ASubmittedAddressBecomesCurrentTrustedAndHoldsTheBarUntilItsLoadEnds) {
  WebViewPageState state;
  const std::string submitted = "http://127.0.0.1:4321/other";
  EXPECT_TRUE(state.refusesCommandsFrom(submitted, submitted).has_value());

  // Before the browser exists: the flags are set, nothing is loaded.
  state._onAddressSubmitted(submitted);
  EXPECT_EQ(state._currentUrl, submitted);
  EXPECT_TRUE(state._addressBarVisible);
  EXPECT_TRUE(state._isLoading);
  EXPECT_EQ(state.refusesCommandsFrom(submitted, submitted), std::nullopt);

  state._webViewHelper = std::make_unique<WebViewHelper>();  // no browser yet: scripts go nowhere
  state.addressBarVisibility().focusChanged(false);
  EXPECT_TRUE(state._addressBarVisible) << "the load holds the bar";
  state._onLoadStart();
  state._onLoadEnd();
  EXPECT_FALSE(state._isLoading);
  EXPECT_FALSE(state._addressBarVisible);

  // The top edge brings it back; a load end with the pointer over it keeps it.
  state.addressBarVisibility().pointerEnteredTriggerZone();
  EXPECT_TRUE(state._addressBarVisible);
  EXPECT_TRUE(state._pointerOverAddressBar);
  state._onLoadStart();
  state._onLoadEnd();
  EXPECT_TRUE(state._addressBarVisible);
}

}  // namespace
}  // namespace vandrel::shell
