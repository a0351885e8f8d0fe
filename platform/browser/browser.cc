#include "platform/browser/browser.h"

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>

#include <cstdio>

#include "platform/async.h"
#include "platform/browser/channel_protocol.h"
#include "platform/browser/webkit_compat.h"

namespace vandrel::browser {
namespace {

std::string directoryOf(const std::string& path) {
  gchar* dir = g_path_get_dirname(path.c_str());
  std::string out(dir);
  g_free(dir);
  return out;
}

std::string joinPath(const std::string& a, const std::string& b) {
  gchar* joined = g_build_filename(a.c_str(), b.c_str(), nullptr);
  std::string out(joined);
  g_free(joined);
  return out;
}

// The file this code was loaded from: client_core, or the executable when the
// adapter is linked into a program directly.
std::string thisLibraryPath() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&thisLibraryPath), &info) && info.dli_fname && *info.dli_fname) {
    char resolved[PATH_MAX];
    if (realpath(info.dli_fname, resolved)) return resolved;
  }
  char exe[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return {};
  exe[n] = '\0';
  return exe;
}

// A window that a page opens (a link with a target, window.open): a browser
// of its own in a plain window, sharing the page's session, closed when its
// page closes itself. It has no channels, so it runs no commands.
GtkWidget* openPopup(WebKitWebView* opener, WebKitNavigationAction*, gpointer) {
  GtkWidget* popup = webkit_web_view_new_with_related_view(opener);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1024, 768);
  gtk_container_add(GTK_CONTAINER(window), popup);
  g_signal_connect(popup, "ready-to-show", G_CALLBACK(+[](WebKitWebView* popup, gpointer window) {
                     GdkRectangle geometry{};
                     webkit_window_properties_get_geometry(webkit_web_view_get_window_properties(popup), &geometry);
                     if (geometry.width > 0 && geometry.height > 0)
                       gtk_window_resize(GTK_WINDOW(window), geometry.width, geometry.height);
                     gtk_widget_show_all(GTK_WIDGET(window));
                   }),
                   window);
  g_signal_connect(popup, "notify::title", G_CALLBACK(+[](WebKitWebView* popup, GParamSpec*, gpointer window) {
                     const char* title = webkit_web_view_get_title(popup);
                     gtk_window_set_title(GTK_WINDOW(window), title ? title : "");
                   }),
                   window);
  g_signal_connect_swapped(popup, "close", G_CALLBACK(gtk_widget_destroy), window);
  g_signal_connect(popup, "create", G_CALLBACK(openPopup), nullptr);
  return popup;
}

}  // namespace

void initializeProcess(int, char**) {}

// ---- BrowserManager -------------------------------------------------------

BrowserManager& BrowserManager::instance() {
  static BrowserManager manager;
  return manager;
}

std::string BrowserManager::extensionsDirectory() {
  // client_core lies in lib/, with the extensions in lib/web-extensions; a
  // program that links the adapter itself lies beside lib/.
  const std::string home = directoryOf(thisLibraryPath());
  const std::string beside = joinPath(home, "web-extensions");
  if (g_file_test(beside.c_str(), G_FILE_TEST_IS_DIR)) return beside;
  return joinPath(joinPath(home, "lib"), "web-extensions");
}

std::optional<std::string> BrowserManager::start() {
  const std::string directory = extensionsDirectory();
  const std::string extension = joinPath(directory, kExtensionFileName);
  if (!g_file_test(extension.c_str(), G_FILE_TEST_IS_REGULAR))
    return "The browser's page extension is missing: " + extension;
  // WebKit loads every library in this folder into each web process; it must
  // be named before the first web process starts.
  webkit_web_context_set_web_extensions_directory(webkit_web_context_get_default(), directory.c_str());
  return std::nullopt;
}

void BrowserManager::initialize(Done done) {
  if (phase_ == Phase::idle) {
    if (auto failure = start()) {
      phase_ = Phase::failed;
      failure_ = *failure;
    } else {
      phase_ = Phase::ready;
    }
  }
  std::optional<std::string> outcome;
  if (phase_ == Phase::failed) outcome = failure_;
  async::postToMain([done = std::move(done), outcome] { done(outcome); });
}

std::shared_ptr<BrowserController> BrowserManager::createController() {
  std::shared_ptr<BrowserController> controller(new BrowserController());
  active_ = controller;
  return controller;
}

GtkWidget* BrowserManager::activeWidget() const {
  auto controller = active_.lock();
  return controller ? controller->widget() : nullptr;
}

// ---- BrowserController ----------------------------------------------------

BrowserController::~BrowserController() {
  if (view_) g_signal_handlers_disconnect_by_data(view_.get(), this);
}

void BrowserController::setEventsListener(std::function<void()> onLoadStart, std::function<void()> onLoadEnd) {
  onLoadStart_ = std::move(onLoadStart);
  onLoadEnd_ = std::move(onLoadEnd);
}

void BrowserController::initialize(const std::string& url, Done done) {
  if (!view_) {
    view_ = GObjectPtr<WebKitWebView>::adopt(WEBKIT_WEB_VIEW(webkit_web_view_new()));
    connectSignals();
  }
  pendingReady_ = std::move(done);
  webkit_web_view_load_uri(view_.get(), url.c_str());
}

// Every WebKit signal the adapter listens to.
void BrowserController::connectSignals() {
  WebKitWebView* view = view_.get();
  g_signal_connect(view, "load-changed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer self) {
                     static_cast<BrowserController*>(self)->onLoadChanged(event);
                   }),
                   this);
  g_signal_connect(view, "user-message-received",
                   G_CALLBACK(+[](WebKitWebView*, WebKitUserMessage* message, gpointer self) -> gboolean {
                     return static_cast<BrowserController*>(self)->onUserMessage(message);
                   }),
                   this);
  g_signal_connect(view, "web-process-terminated",
                   G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self) {
                     static_cast<BrowserController*>(self)->onWebProcessTerminated(reason);
                   }),
                   this);
  g_signal_connect(view, "create", G_CALLBACK(openPopup), nullptr);
}

// A crashed web process leaves a blank page: load it again, so the user is
// not left in front of an empty window. A page that crashes again within a
// few seconds is left alone rather than reloaded in a loop.
void BrowserController::onWebProcessTerminated(int reason) {
  const char* uri = webkit_web_view_get_uri(view_.get());
  const bool crashed = reason == WEBKIT_WEB_PROCESS_CRASHED;
  std::fprintf(stderr, "vandrel: the page's web process %s (%s)\n", crashed ? "crashed" : "was ended", uri ? uri : "");
  if (!crashed) return;
  const gint64 now = g_get_monotonic_time();
  const bool crashedJustNow = lastCrashReload_ != 0 && now - lastCrashReload_ < 10 * G_USEC_PER_SEC;
  if (crashedJustNow) return;
  lastCrashReload_ = now;
  webkit_web_view_reload(view_.get());
}

void BrowserController::onLoadChanged(int loadEvent) {
  // Ready once the first document is there to be shown (or its load has
  // failed, and WebKit's error page follows): until then the view would only
  // show an empty white area.
  if ((loadEvent == WEBKIT_LOAD_COMMITTED || loadEvent == WEBKIT_LOAD_FINISHED) && pendingReady_) {
    std::weak_ptr<BrowserController> weak = weak_from_this();
    async::postToMain([weak, done = std::exchange(pendingReady_, nullptr)] {
      if (weak.lock()) done(std::nullopt);
    });
  }
  if (loadEvent == WEBKIT_LOAD_COMMITTED && onLoadStart_) onLoadStart_();
  if (loadEvent == WEBKIT_LOAD_FINISHED && onLoadEnd_) onLoadEnd_();
}

bool BrowserController::onUserMessage(WebKitUserMessage* message) {
  if (g_strcmp0(webkit_user_message_get_name(message), kChannelMessageName) != 0) return false;
  GVariant* parameters = webkit_user_message_get_parameters(message);
  if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE(kChannelMessageFormat))) return true;
  const char *name = nullptr, *json = nullptr, *frameUrl = nullptr;
  gboolean mainFrame = FALSE;
  g_variant_get(parameters, "(&s&s&sb)", &name, &json, &frameUrl, &mainFrame);
  for (const auto& channel : channels_) {
    if (channel.name != name) continue;
    // The handler may replace the channels; keep this one alive meanwhile.
    ChannelHandler handler = channel.handler;
    handler(ChannelMessage{json, frameUrl, mainFrame != FALSE, currentUrl()});
    break;
  }
  return true;
}

void BrowserController::setJavaScriptChannels(std::vector<JavaScriptChannel> channels) {
  channels_ = std::move(channels);
}

void BrowserController::loadUrl(const std::string& url) {
  if (view_) webkit_web_view_load_uri(view_.get(), url.c_str());
}

void BrowserController::executeJavaScript(const std::string& script) {
  if (view_) compat::runScript(view_.get(), script.c_str());
}

std::string BrowserController::currentUrl() const {
  const char* uri = view_ ? webkit_web_view_get_uri(view_.get()) : nullptr;
  return uri ? uri : "";
}

GtkWidget* BrowserController::widget() const { return view_ ? GTK_WIDGET(view_.get()) : nullptr; }

// ---- key handler ----------------------------------------------------------

gboolean handleKeyEvent(GtkWidget* view, GdkEventKey* event, gpointer) {
  GtkWidget* browser = BrowserManager::instance().activeWidget();
  if (!browser || !gtk_widget_is_focus(view) || !gtk_widget_get_mapped(browser)) return FALSE;
  if (!gtk_widget_is_ancestor(browser, view)) return FALSE;
  gtk_widget_grab_focus(browser);
  return gtk_widget_event(browser, reinterpret_cast<GdkEvent*>(event));
}

}  // namespace vandrel::browser
