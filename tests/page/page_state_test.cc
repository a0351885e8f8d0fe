/*
 * Checks WebViewPageState through its fields and public calls. The areas covered are its defaults,
 * how displayState is derived, the theme background, how applySettings uses the saved history, how
 * rebuilds are batched, the loading flag, the per-frame command refusal, and reading settings from
 * a file. Rebuilds and loaded settings arrive later on the main loop rather than inside the call,
 * so the tests drive that loop with spinFor or spinUntil before checking results.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "shell/settings_store.h"
#include "shell/web_view_page.h"
#include "support/main_loop.h"

namespace vandrel::shell {
namespace {

using namespace std::chrono_literals;
using testing::spinFor;
using testing::spinUntil;

TEST(PageState, StartsWithTheDefaultAddressLightAndTheAddressBarShown) {
  WebViewPageState state;
  EXPECT_EQ(state._currentUrl, "http://127.0.0.1:8080/main");
  EXPECT_FALSE(state._isDarkTheme);
  EXPECT_FALSE(state._isLoading);
  EXPECT_FALSE(state._settingsLoaded);
  EXPECT_TRUE(state._addressBarVisible);
  EXPECT_FALSE(state._pointerOverAddressBar);
  EXPECT_FALSE(state._addressBarFocused);
  EXPECT_EQ(state._webViewHelper, nullptr);
  EXPECT_EQ(state.displayState(), DisplayState::starting);
  EXPECT_EQ(state.backgroundColor(), 0xFFFFFFFFu);
}

// Each row gives an input and the expected state. The result stays starting until settings are
// loaded, even when the helper already reports initialized. After that it is waitingForBrowser
// until a helper exists and is initialized, and only then running.
TEST(PageState, DisplayStateFollowsSettingsAndBrowser) {
  struct Case {
    bool settingsLoaded, helper, initialized;
    DisplayState expected;
  } cases[] = {
      {false, false, false, DisplayState::starting},
      {false, true, false, DisplayState::starting},
      {false, true, true, DisplayState::starting},  // the browser came first: still starting
      {true, false, false, DisplayState::waitingForBrowser},
      {true, true, false, DisplayState::waitingForBrowser},
      {true, true, true, DisplayState::running},
  };
  for (const auto& c : cases) {
    WebViewPageState state;
    state._settingsLoaded = c.settingsLoaded;
    if (c.helper) {
      state._webViewHelper = std::make_unique<WebViewHelper>();
      state._webViewHelper->_initialized = c.initialized;
    }
    // The three streamed flags identify which row failed.
    EXPECT_EQ(state.displayState(), c.expected) << c.settingsLoaded << c.helper << c.initialized;
  }
}

TEST(PageState, BackgroundFollowsTheTheme) {
  WebViewPageState state;
  state._isDarkTheme = true;
  EXPECT_EQ(state.backgroundColor(), 0xFF212529u);
  state._isDarkTheme = false;
  EXPECT_EQ(state.backgroundColor(), 0xFFFFFFFFu);
}

TEST(PageState, SavedSettingsGiveTheLastAddressAndTheThemeInOneRebuild) {
  WebViewPageState state;
  int rebuilds = 0;
  state.onRebuild = [&] { ++rebuilds; };
  // The last history entry becomes the current address: with two entries it is the ".../last" one,
  // not the first.
  state.applySettings({"http://a.example:81/x", "http://127.0.0.1:9000/last"}, true);
  EXPECT_EQ(state._currentUrl, "http://127.0.0.1:9000/last");
  EXPECT_TRUE(state._isDarkTheme);
  EXPECT_TRUE(state._settingsLoaded);
  EXPECT_EQ(state.displayState(), DisplayState::waitingForBrowser);
  EXPECT_EQ(rebuilds, 0) << "a rebuild runs later on the main loop, not inside the update";
  // Gives the main loop time to run the queued rebuild, which the count right after the call shows
  // had not run yet.
  spinFor(50ms);
  EXPECT_EQ(rebuilds, 1);
}

TEST(PageState, EmptyHistoryKeepsTheDefaultAddress) {
  WebViewPageState state;
  state.applySettings({}, false);
  EXPECT_EQ(state._currentUrl, "http://127.0.0.1:8080/main");
  EXPECT_FALSE(state._isDarkTheme);
  EXPECT_TRUE(state._settingsLoaded);
}

TEST(PageState, UpdatesMadeTogetherRebuildOnce) {
  WebViewPageState state;
  int rebuilds = 0;
  state.onRebuild = [&] { ++rebuilds; };
  // Three updates made before the loop runs, including one without a callback, produce one
  // rebuild. The update after the spin schedules a second one.
  state.setState([&] { state._isLoading = true; });
  state.setState([&] { state._addressBarVisible = false; });
  state.setState();
  spinFor(50ms);
  EXPECT_EQ(rebuilds, 1);
  state.setState([&] { state._isLoading = false; });
  spinFor(50ms);
  EXPECT_EQ(rebuilds, 2);
}

TEST(PageState, APendingRebuildDiesWithTheState) {
  int rebuilds = 0;
  {
    WebViewPageState state;
    state.onRebuild = [&] { ++rebuilds; };
    // The rebuild is queued but the state is destroyed before the loop runs. The count staying at
    // zero shows that destruction drops the queued rebuild.
    state.setState();
  }
  spinFor(50ms);
  EXPECT_EQ(rebuilds, 0);
}

TEST(PageState, LoadEventsSetAndClearTheLoadingFlag) {
  WebViewPageState state;
  state._webViewHelper = std::make_unique<WebViewHelper>();  // no browser yet: scripts go nowhere
  state._onLoadStart();
  EXPECT_TRUE(state._isLoading);
  state._onLoadEnd();
  EXPECT_FALSE(state._isLoading);
}

TEST(PageState, CommandsRunOnlyForTrustedFramesInTrustedPages) {
  WebViewPageState state;
  // The history entry and the trustAddress call add accepted origins besides the default address.
  state.applySettings({"https://server.example/app"}, false);
  state.trustAddress("http://LOCALHOST:3000/submitted?q=1");

  // The rows show that an origin is scheme, lowercased host and port, with the default port filled
  // in. They also show that path, query and fragment are ignored. A bad frame is reported as "the
  // origin ...", a bad page as "the page's origin ..."; an address with no origin is quoted. A
  // different scheme on the same host is refused.
  struct Case {
    const char* frame;
    const char* page;
    const char* refusal;  // nullptr: may run
  } cases[] = {
      {"http://127.0.0.1:8080/main", "http://127.0.0.1:8080/main", nullptr},
      {"http://127.0.0.1:8080/other/page#x", "http://127.0.0.1:8080/main", nullptr},
      {"https://server.example/app/frame", "https://server.example:443/", nullptr},
      {"http://localhost:3000/", "http://localhost:3000/", nullptr},
      {"http://127.0.0.1:8081/main", "http://127.0.0.1:8080/main",
       "the origin http://127.0.0.1:8081 is not trusted"},
      {"http://127.0.0.1:8080/main", "http://evil.example/", "the page's origin http://evil.example:80 is not trusted"},
      {"http://server.example/app", "http://server.example/app", "the origin http://server.example:80 is not trusted"},
      {"about:blank", "http://127.0.0.1:8080/main", "the origin \"about:blank\" (no origin) is not trusted"},
      {"http://127.0.0.1:8080/main", "", "the page's origin \"\" (no origin) is not trusted"},
  };
  for (const auto& c : cases) {
    auto refusal = state.refusesCommandsFrom(c.frame, c.page);
    if (!c.refusal) {
      EXPECT_EQ(refusal, std::nullopt) << c.frame << " in " << c.page;
    } else {
      ASSERT_TRUE(refusal.has_value()) << c.frame << " in " << c.page;
      EXPECT_EQ(*refusal, c.refusal);
    }
  }
}

// The store loads once per process, and a failed load is tried again by the
// next caller, so the failing file comes first.
TEST(PageState, SettingsAreReadFromTheFileAndAFailedReadGoesOnWithTheDefaults) {
  // mkdtemp replaces the XXXXXX in place. XDG_DATA_HOME is set before SettingsStore::directory()
  // is asked for the file's location.
  char folder[] = "/tmp/vandrel-page-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  setenv("XDG_DATA_HOME", folder, 1);
  const std::string file = SettingsStore::directory() + "/settings.json";

  // Malformed text: the load fails, yet _settingsLoaded still becomes true, with the default
  // address and light theme.
  std::ofstream(file) << "{not json";
  WebViewPageState failed;
  failed._loadLastUrl();
  ASSERT_TRUE(spinUntil([&] { return failed._settingsLoaded; }));
  EXPECT_EQ(failed._currentUrl, "http://127.0.0.1:8080/main");
  EXPECT_FALSE(failed._isDarkTheme);

  // The broken text is replaced, and the second state's load reads this version.
  std::ofstream(file, std::ios::trunc)
      << R"({"vandrel.history":["http://127.0.0.1:1234/a","http://127.0.0.1:5678/b"],"vandrel.darkTheme":true})";
  WebViewPageState loaded;
  loaded._loadLastUrl();
  EXPECT_FALSE(loaded._settingsLoaded) << "the settings arrive later, on the main loop";
  ASSERT_TRUE(spinUntil([&] { return loaded._settingsLoaded; }));
  EXPECT_EQ(loaded._currentUrl, "http://127.0.0.1:5678/b");
  EXPECT_TRUE(loaded._isDarkTheme);
  // Both history entries are accepted origins: a frame from the first entry inside a page from the
  // second is not refused.
  EXPECT_EQ(loaded.refusesCommandsFrom("http://127.0.0.1:1234/x", "http://127.0.0.1:5678/y"), std::nullopt);

  std::filesystem::remove_all(folder);
  unsetenv("XDG_DATA_HOME");
}

}  // namespace
}  // namespace vandrel::shell
