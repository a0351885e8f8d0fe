// The theme reporter in a real browser: WebKitGTK through the browser adapter
// and its channel extension, fixture pages served on 127.0.0.1, the reporter
// injected at each load end right after the channel shim, as the page does.
// Runs under a virtual display (see CMakeLists.txt).
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bridge/channel_shim.h"
#include "platform/browser/browser.h"
#include "shell/theme.h"
#include "support/main_loop.h"

namespace vandrel::shell {
namespace {

using namespace std::chrono_literals;
using Strings = std::vector<std::string>;
using testing::spinFor;
using testing::spinUntil;

// Serves fixed pages on 127.0.0.1 at a port the system picks.
class PageServer {
 public:
  // Copies the pages into a map keyed by path, then listens on the IPv4 loopback address with port
  // 0 so the system picks a free port. A failed listen is recorded as a test failure carrying the
  // GError message.
  PageServer(std::initializer_list<std::pair<const std::string, std::string>> pages) : pages_(pages) {
    server_ = soup_server_new(nullptr, nullptr);
    soup_server_add_handler(server_, nullptr, &PageServer::handle, this, nullptr);
    GError* error = nullptr;
    GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
    GSocketAddress* address = g_inet_socket_address_new(loopback, 0);
    EXPECT_TRUE(soup_server_listen(server_, address, static_cast<SoupServerListenOptions>(0), &error))
        << (error ? error->message : "");
    g_object_unref(address);
    g_object_unref(loopback);
    GSList* uris = soup_server_get_uris(server_);
    // The chosen port is read back from the first URI the server reports, since port 0 was only a
    // request for any free one.
    port_ = g_uri_get_port(static_cast<GUri*>(uris->data));
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
  }
  // Copying is deleted because the handler was registered with `this` as its data and the
  // destructor unrefs `server_`, so a copy would leave two owners of one server.
  PageServer(const PageServer&) = delete;
  PageServer& operator=(const PageServer&) = delete;
  // Disconnecting first closes the listening socket before the last reference goes.
  ~PageServer() {
    soup_server_disconnect(server_);
    g_object_unref(server_);
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

 private:
  // Looks the request path up exactly as given, whatever the method. A path with no page gets a
  // bare 404; a known one gets 200 and the HTML copied into the message, so the map's string need
  // not outlive the response.
  static void handle(SoupServer*, SoupServerMessage* message, const char* path, GHashTable*, gpointer self) {
    auto& pages = static_cast<PageServer*>(self)->pages_;
    auto page = pages.find(path);
    if (page == pages.end()) {
      soup_server_message_set_status(message, 404, nullptr);
      return;
    }
    soup_server_message_set_status(message, 200, nullptr);
    soup_server_message_set_response(message, "text/html; charset=utf-8", SOUP_MEMORY_COPY, page->second.data(),
                                     page->second.size());
  }

  std::map<std::string, std::string> pages_;
  SoupServer* server_ = nullptr;
  int port_ = 0;
};

// One browser in a window, with the theme channel recorded and the
// reporter injected at every load end.
class Browser {
 public:
  // The outer optional records whether the manager's callback has run, the inner one holds its
  // failure text. On success `started` is set with an empty inner value, so `started && *started`
  // is false.
  Browser() {
    std::optional<std::optional<std::string>> started;
    browser::BrowserManager::instance().initialize([&](auto failure) { started = failure; });
    EXPECT_TRUE(spinUntil([&] { return started.has_value(); }));
    // The streamed message is evaluated only when the expectation fails, so `**started` is read
    // only when a failure text exists.
    EXPECT_FALSE(started && *started) << **started;
    controller_ = browser::BrowserManager::instance().createController();
    // The second callback runs at each load end. It queues the shim and then the reporter, then
    // counts the load end, which is the counter `open` waits on.
    controller_->setEventsListener([] {}, [this] {
      controller_->executeJavaScript(bridge::kChannelShim);
      controller_->executeJavaScript(kThemeReporterScript);
      ++loadEnds_;
    });
    // A message that decodeThemeMessage cannot turn into text is kept as "<not text>", so it shows
    // up as a mismatch rather than vanishing.
    controller_->setJavaScriptChannels({{kThemeChannel, [this](const browser::ChannelMessage& message) {
                                           reports.push_back(decodeThemeMessage(message.json).value_or("<not text>"));
                                         }}});
  }
  ~Browser() {
    if (window_) gtk_widget_destroy(window_);
  }

  // The first call starts the controller at `url` and only then builds the window around its
  // widget; later calls reuse the same controller with loadUrl.
  void open(const std::string& url) {
    // Taken before loading, so a load end counted earlier cannot satisfy the wait below.
    const int before = loadEnds_;
    if (!window_) {
      std::optional<std::optional<std::string>> ready;
      controller_->initialize(url, [&](auto failure) { ready = failure; });
      // An ASSERT here returns only from `open`, not from the test.
      ASSERT_TRUE(spinUntil([&] { return ready.has_value(); }));
      ASSERT_FALSE(*ready) << **ready;
      window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
      gtk_window_set_default_size(GTK_WINDOW(window_), 400, 300);
      gtk_container_add(GTK_CONTAINER(window_), controller_->widget());
      gtk_widget_show_all(window_);
    } else {
      controller_->loadUrl(url);
    }
    ASSERT_TRUE(spinUntil([&] { return loadEnds_ > before; })) << "no load end for " << url;
  }
  void run(const std::string& script) { controller_->executeJavaScript(script); }
  // Waits for `count` reports, then a little longer for any extra one.
  Strings reportsAfter(std::size_t count) {
    EXPECT_TRUE(spinUntil([&] { return reports.size() >= count; })) << "reports so far: " << reports.size();
    // The extra wait lets a duplicate or stray report arrive, so the tests' exact comparisons
    // catch it.
    spinFor(400ms);
    return reports;
  }

  Strings reports;

 private:
  std::shared_ptr<browser::BrowserController> controller_;
  GtkWidget* window_ = nullptr;
  int loadEnds_ = 0;
};

// The fixture pages: no theme, a root marked dark, and a booting page with the loading wrapper
// beside a second child.
const char* const kPlain = "<!doctype html><html><body><p>plain</p></body></html>";
const char* const kDark = "<!doctype html><html data-bs-theme=\"dark\"><body><p>dark</p></body></html>";
// The second paragraph lets a test remove some child other than the wrapper.
const char* const kBooting =
    "<!doctype html><html><body><div id=\"loadingWrapper\">loading</div><p id=\"other\">x</p></body></html>";

TEST(ThemeReporter, APageMarkedDarkReportsDark) {
  PageServer server({{"/dark", kDark}});
  Browser browser;
  browser.open(server.url("/dark"));
  EXPECT_EQ(browser.reportsAfter(1), (Strings{"dark"}));
}

TEST(ThemeReporter, APageWithoutThemeOrLoadingWrapperReportsLightOnceParsed) {
  PageServer server({{"/plain", kPlain}});
  Browser browser;
  browser.open(server.url("/plain"));
  EXPECT_EQ(browser.reportsAfter(1), (Strings{"light"}));
}

TEST(ThemeReporter, TheFirstReportWaitsUntilTheLoadingWrapperHasLeftTheBody) {
  PageServer server({{"/booting", kBooting}});
  Browser browser;
  browser.open(server.url("/booting"));
  spinFor(500ms);
  EXPECT_TRUE(browser.reports.empty()) << "reported while the page still boots";
  // Removing a child that is not the wrapper must not count as the end of booting.
  browser.run("document.getElementById('other').remove();");
  spinFor(300ms);
  EXPECT_TRUE(browser.reports.empty()) << "another child left, the wrapper is still there";
  browser.run("document.getElementById('loadingWrapper').remove();");
  EXPECT_EQ(browser.reportsAfter(1), (Strings{"light"}));
}

TEST(ThemeReporter, AThemeSetWhileBootingIsReportedAtOnceAndNotAgainAfterBoot) {
  PageServer server({{"/booting", kBooting}});
  Browser browser;
  browser.open(server.url("/booting"));
  // Set while the wrapper is still in the body: the report must come now, and the wrapper's later
  // removal must not repeat it.
  browser.run("document.documentElement.setAttribute('data-bs-theme', 'dark');");
  EXPECT_EQ(browser.reportsAfter(1), (Strings{"dark"}));
  browser.run("document.getElementById('loadingWrapper').remove();");
  spinFor(300ms);
  EXPECT_EQ(browser.reports, (Strings{"dark"}));
}

TEST(ThemeReporter, RunningTheReporterTwiceStillReportsEachChangeOnce) {
  PageServer server({{"/plain", kPlain}});
  Browser browser;
  browser.open(server.url("/plain"));
  ASSERT_EQ(browser.reportsAfter(1), (Strings{"light"}));
  // Injecting again into the same document. If each injection reported on its own, every change
  // below would add two entries and the size checks would fail.
  browser.run(bridge::kChannelShim);
  browser.run(kThemeReporterScript);
  const std::string root = "document.documentElement";
  browser.run(root + ".setAttribute('data-bs-theme', 'dark');");
  ASSERT_EQ(browser.reportsAfter(2).size(), 2u);
  browser.run(root + ".setAttribute('data-bs-theme', 'light');");
  ASSERT_EQ(browser.reportsAfter(3).size(), 3u);
  browser.run(root + ".setAttribute('data-bs-theme', 'dark');");
  EXPECT_EQ(browser.reportsAfter(4), (Strings{"light", "dark", "light", "dark"}));
}

TEST(ThemeReporter, OnlyTheRootElementsThemeCounts) {
  PageServer server({{"/plain", kPlain}});
  Browser browser;
  browser.open(server.url("/plain"));
  ASSERT_EQ(browser.reportsAfter(1), (Strings{"light"}));
  // A theme on the body, and a root value differing from "dark" only in case, must both produce no
  // report.
  browser.run("document.body.setAttribute('data-bs-theme', 'dark');");
  spinFor(300ms);
  browser.run("document.documentElement.setAttribute('data-bs-theme', 'Dark');");  // not exactly "dark"
  spinFor(300ms);
  EXPECT_EQ(browser.reports, (Strings{"light"}));
  // Removing and then setting the attribute in one script ends at "dark", which is reported once.
  browser.run("document.documentElement.removeAttribute('data-bs-theme');"
              "document.documentElement.setAttribute('data-bs-theme', 'dark');");
  EXPECT_EQ(browser.reportsAfter(2), (Strings{"light", "dark"}));
}

// Each open loads a new document, whose reporter starts over with a report of its own. The list
// keeps every report from earlier documents, so it grows by one per page.
TEST(ThemeReporter, EachNewDocumentGetsItsOwnReporter) {
  PageServer server({{"/plain", kPlain}, {"/dark", kDark}});
  Browser browser;
  browser.open(server.url("/plain"));
  ASSERT_EQ(browser.reportsAfter(1), (Strings{"light"}));
  browser.open(server.url("/dark"));
  ASSERT_EQ(browser.reportsAfter(2), (Strings{"light", "dark"}));
  browser.open(server.url("/plain"));
  EXPECT_EQ(browser.reportsAfter(3), (Strings{"light", "dark", "light"}));
}

}  // namespace
}  // namespace vandrel::shell
