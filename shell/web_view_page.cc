/*
 * Splits the browser page into WebViewPageState, which holds settings, trust, theme and
 * browser-helper state, and WebViewPage, which owns the GTK widgets and redraws them from that
 * state. Start-up runs in two strands: initState asks the settings store for history and theme,
 * and it also creates the browser helper. startBrowserOnceReady creates the browser only after
 * both strands are done. Every state change goes through setState, which merges a burst of changes
 * into one high-priority idle rebuild. rebuild picks the spinner or the browser from displayState.
 * Page events return through the helper's callbacks: load start and end inject scripts, channel
 * messages run as commands, and theme reports go to ThemeMirror.
 */
#include "shell/web_view_page.h"

#include <glib.h>

#include <cstdio>

#include "bridge/channel_shim.h"
#include "shell/address_bar_area.h"
#include "shell/settings_store.h"
#include "shell/trace.h"
#include "shell/window_chrome.h"

namespace vandrel::shell {

// ---- WebViewPageState -----------------------------------------------------

WebViewPageState::WebViewPageState() { trusted_.trust(kDefaultUrl); }

WebViewPageState::~WebViewPageState() {
  // A pending rebuild idle holds this state as its data. Removing it keeps it from running on a
  // destroyed object.
  if (rebuildSource_) g_source_remove(rebuildSource_);
}

void WebViewPageState::initState() {
  _loadLastUrl();
  _initCefWebView();
}

void WebViewPageState::setState(const std::function<void()>& change) {
  if (change) change();
  // The change runs at once, but the rebuild waits. While rebuildSource_ is nonzero an idle is
  // already queued, so five setState calls in a row give one rebuild.
  if (rebuildSource_) return;
  // Before GTK's own layout and paint passes, so a change shows in the next frame.
  rebuildSource_ = g_idle_add_full(
      G_PRIORITY_HIGH_IDLE + 5,
      +[](gpointer data) -> gboolean {
        auto* state = static_cast<WebViewPageState*>(data);
        // Cleared before onRebuild runs, so that a setState made during the rebuild queues a fresh
        // idle instead of being swallowed.
        state->rebuildSource_ = 0;
        if (state->onRebuild) state->onRebuild();
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
}

// The stages go in order: starting until the settings have answered, then waitingForBrowser until
// the helper reports initialized, then running.
DisplayState WebViewPageState::displayState() const {
  if (!_settingsLoaded) return DisplayState::starting;
  if (_webViewHelper && _webViewHelper->_initialized) return DisplayState::running;
  return DisplayState::waitingForBrowser;
}

std::uint32_t WebViewPageState::backgroundColor() const { return _isDarkTheme ? kDarkBackground : kLightBackground; }

void WebViewPageState::trustAddress(const std::string& url) { trusted_.trust(url); }

// Returns the reason for refusing, or nullopt when both addresses pass trusted_. A trusted frame
// inside a page that fails the check is still refused.
std::optional<std::string> WebViewPageState::refusesCommandsFrom(const std::string& frameUrl,
                                                                 const std::string& pageUrl) const {
  // Shows the origin when one can be derived, and otherwise the quoted address marked "(no
  // origin)".
  auto describe = [](const std::string& url) {
    auto origin = bridge::TrustedOrigins::originOf(url);
    return origin ? *origin : "\"" + url + "\" (no origin)";
  };
  if (!trusted_.isTrusted(frameUrl)) return "the origin " + describe(frameUrl) + " is not trusted";
  if (!trusted_.isTrusted(pageUrl)) return "the page's origin " + describe(pageUrl) + " is not trusted";
  return std::nullopt;
}

void WebViewPageState::execute(std::string_view channelMessage, bridge::ReplyScriptSink onReply) {
  // A dropped message is only logged to standard error. The reply sink passes to the bridge.
  bridge::handleChannelMessage(std::string(channelMessage), std::move(onReply), [](const std::string& why) {
    std::fprintf(stderr, "vandrel: dropped a command message: %s\n", why.c_str());
  });
}

void WebViewPageState::applySettings(const std::vector<std::string>& history, bool darkTheme) {
  // Every saved address passes the check from now on. Since the history is oldest first, its last
  // entry is the newest, and it becomes the start address. An empty history leaves _currentUrl
  // unchanged.
  for (const auto& url : history) trusted_.trust(url);
  if (!history.empty()) _currentUrl = history.back();
  setState([&] {
    _isDarkTheme = darkTheme;
    _settingsLoaded = true;
  });
}

void WebViewPageState::_loadLastUrl() {
  std::weak_ptr<WebViewPageState*> alive = self_;
  SettingsStore::obtain([this, alive](SettingsStore* store, const std::string& failure) {
    // Once the state is destroyed, the lock fails and the callback returns before it touches this.
    if (!alive.lock()) return;
    std::vector<std::string> history;
    bool darkTheme = false;
    if (!store) {
      std::fprintf(stderr, "vandrel: the settings could not be read, starting with the defaults: %s\n",
                   failure.c_str());
    } else {
      // History and theme each fall back to their own default. A wrongly typed history still keeps
      // the saved theme, and a wrongly typed theme still keeps the history.
      try {
        history = store->getStringList("history").value_or(std::vector<std::string>{});
      } catch (const SettingsTypeError& e) {
        std::fprintf(stderr, "vandrel: the saved address history is ignored: %s\n", e.what());
      }
      try {
        darkTheme = store->getBool("darkTheme").value_or(false);
      } catch (const SettingsTypeError& e) {
        std::fprintf(stderr, "vandrel: the saved theme is ignored: %s\n", e.what());
      }
    }
    // Order matters here. applySettings sets _settingsLoaded, which startBrowserOnceReady needs,
    // and the window chrome gets the remembered theme before the browser starts.
    applySettings(history, darkTheme);
    _applySystemBars();
    startBrowserOnceReady();
  });
}

void WebViewPageState::_initCefWebView() {
  _webViewHelper = std::make_unique<WebViewHelper>();
  _webViewHelper->_initialized = false;
  // obtain always answers later on the main loop, so the settings are not loaded yet and this call
  // returns at once. The settings callback is what starts the browser.
  startBrowserOnceReady();
}

// The browser opens _currentUrl, which is the saved last address only once
// the settings are read; so it is created when both have happened.
void WebViewPageState::startBrowserOnceReady() {
  // browserStarted_ makes the body run once, whichever strand finishes last.
  if (browserStarted_ || !_settingsLoaded || !_webViewHelper) return;
  browserStarted_ = true;
  std::weak_ptr<WebViewPageState*> alive = self_;
  WebViewHelper::Callbacks callbacks{
      [this] { _onLoadEnd(); },
      [this] { _onLoadStart(); },
      [this](std::string_view message, bridge::ReplyScriptSink reply) { execute(message, std::move(reply)); },
      [this](const std::string& theme) { _applyTheme(theme); },
      [this](const std::string& frameUrl, const std::string& pageUrl) {
        return refusesCommandsFrom(frameUrl, pageUrl);
      },
  };
  // On failure no rebuild is queued, so the page keeps showing what it showed before.
  _webViewHelper->initialize(_currentUrl, std::move(callbacks), [this, alive](auto failure) {
    if (!alive.lock()) return;
    if (failure) {
      std::fprintf(stderr, "vandrel: the browser could not be created: %s\n", failure->c_str());
      return;
    }
    // A setState with no change only schedules a rebuild. That rebuild finds the helper
    // initialized and shows the browser.
    setState();
  });
}

void WebViewPageState::_onLoadStart() {
  addressBarVisibility_.loadStarted();
  _webViewHelper->executeJavaScript(bridge::kChannelShim);
}

void WebViewPageState::_onLoadEnd() {
  // Clears the loading flag, then lets the bar hide now that the load is over.
  addressBarVisibility_.loadEnded();
  // The shim is injected again at load end, and the theme reporter goes after it because the
  // reporter sends its messages through the shim.
  _webViewHelper->executeJavaScript(bridge::kChannelShim);
  _webViewHelper->executeJavaScript(kThemeReporterScript);
  trace("load finished: " + _webViewHelper->currentUrl());
}

void WebViewPageState::_applyTheme(const std::string& theme) {
  // Only real changes are traced, because applyTheme returns false for a repeated report.
  if (themeMirror_.applyTheme(theme)) trace(std::string("theme: ") + (_isDarkTheme ? "dark" : "light"));
}

void WebViewPageState::_applySystemBars() {
  if (onApplySystemBars) onApplySystemBars(_isDarkTheme);
}

void WebViewPageState::_checkHideAddressBar() { addressBarVisibility_.checkHideAddressBar(); }

void WebViewPageState::_setAddressBarVisible() { addressBarVisibility_.setAddressBarVisible(); }

void WebViewPageState::_onAddressSubmitted(const std::string& url) {
  _currentUrl = url;
  // The user chose this address: its page may run commands.
  trustAddress(url);
  addressBarVisibility_.addressSubmitted();
  trace("address submitted: " + url);
  if (_webViewHelper) _webViewHelper->loadUrl(url);
}

// ---- WebViewPage ----------------------------------------------------------

namespace {

void paintBackground(cairo_t* cr, std::uint32_t argb) {
  // Unpacks 0xAARRGGBB: for example, 0x80FF0000 gives red 255/255 = 1.0, green 0, blue 0 and alpha
  // 128/255 ≈ 0.50.
  cairo_set_source_rgba(cr, ((argb >> 16) & 0xFF) / 255.0, ((argb >> 8) & 0xFF) / 255.0, (argb & 0xFF) / 255.0,
                        ((argb >> 24) & 0xFF) / 255.0);
  cairo_paint(cr);
}

}  // namespace

WebViewPage::WebViewPage() {
  build();
  // Both callbacks are set before initState, because the settings answer calls _applySystemBars
  // and setState.
  state_.onRebuild = [this] { rebuild(); };
  state_.onApplySystemBars = [this](bool dark) { applyWindowChrome(root_.get(), dark); };
  state_.initState();
}

WebViewPage::~WebViewPage() {
  // The callbacks are cleared first, so nothing that fires during teardown reaches this
  // half-destroyed page. The draw handler, which carries this as its data, is then disconnected.
  state_.onRebuild = nullptr;
  state_.onApplySystemBars = nullptr;
  addressBarArea_.reset();
  if (root_) g_signal_handlers_disconnect_by_data(root_.get(), this);
}

void WebViewPage::build() {
  root_ = GObjectPtr<GtkWidget>::adopt(gtk_overlay_new());
  // The background is painted under the children, which GtkOverlay draws next.
  g_signal_connect(root_.get(), "draw", G_CALLBACK(+[](GtkWidget*, cairo_t* cr, gpointer self) -> gboolean {
                     paintBackground(cr, static_cast<WebViewPage*>(self)->state_.backgroundColor());
                     return FALSE;
                   }),
                   this);

  browserLayer_ = gtk_stack_new();
  spinner_ = gtk_spinner_new();
  gtk_widget_set_halign(spinner_, GTK_ALIGN_CENTER);
  gtk_widget_set_valign(spinner_, GTK_ALIGN_CENTER);
  gtk_widget_set_size_request(spinner_, 32, 32);
  // The spinner stays visible on the dark background.
  GtkCssProvider* css = gtk_css_provider_new();
  // The provider is added to the spinner's own style context. rebuild toggles the on-dark class on
  // it.
  gtk_css_provider_load_from_data(css, "spinner.on-dark { color: #f8f9fa; }", -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(spinner_), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
  gtk_stack_add_named(GTK_STACK(browserLayer_), spinner_, "spinner");
  gtk_container_add(GTK_CONTAINER(root_.get()), browserLayer_);

  topColumn_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_widget_set_valign(topColumn_, GTK_ALIGN_START);
  gtk_widget_set_halign(topColumn_, GTK_ALIGN_FILL);
  gtk_overlay_add_overlay(GTK_OVERLAY(root_.get()), topColumn_);

  gtk_widget_show_all(root_.get());
  // Called directly once, so the first frame already shows the spinner with the top column hidden.
  rebuild();
}

void WebViewPage::rebuild() {
  const DisplayState display = state_.displayState();
  // buildWebView is asked for on every running rebuild. showBrowser ignores a widget it already
  // shows.
  if (display == DisplayState::running) showBrowser(state_._webViewHelper->buildWebView());
  const bool spinning = display != DisplayState::running;
  if (spinning) {
    gtk_stack_set_visible_child(GTK_STACK(browserLayer_), spinner_);
    gtk_spinner_start(GTK_SPINNER(spinner_));
  } else {
    gtk_spinner_stop(GTK_SPINNER(spinner_));
  }
  GtkStyleContext* spinnerStyle = gtk_widget_get_style_context(spinner_);
  if (state_._isDarkTheme) gtk_style_context_add_class(spinnerStyle, "on-dark");
  else gtk_style_context_remove_class(spinnerStyle, "on-dark");
  // The top column stays hidden while starting. The address area is built at the first later
  // rebuild, from _currentUrl as it is then.
  gtk_widget_set_visible(topColumn_, display != DisplayState::starting);
  if (display != DisplayState::starting) {
    buildAddressBarArea();
    addressBarArea_->refresh(state_._addressBarVisible, state_._isLoading, state_._isDarkTheme);
  }
  gtk_widget_queue_draw(root_.get());
}

void WebViewPage::buildAddressBarArea() {
  // Built only once; later rebuilds only refresh it.
  if (addressBarArea_) return;
  addressBarArea_ = std::make_unique<AddressBarArea>(
      state_.addressBarVisibility(), state_._currentUrl,
      [this](const std::string& url) { state_._onAddressSubmitted(url); });
  addressBarArea_->placeIn(GTK_OVERLAY(root_.get()), topColumn_);
  // A field that gives up the focus hands it to the page, so typing reaches it.
  addressBarArea_->setFocusTarget([this] {
    if (shownBrowser_) gtk_widget_grab_focus(shownBrowser_);
  });
}

void WebViewPage::showBrowser(GtkWidget* browser) {
  // A null widget or the one already shown does nothing, so the browser is added to the stack
  // once.
  if (!browser || browser == shownBrowser_) return;
  shownBrowser_ = browser;
  gtk_stack_add_named(GTK_STACK(browserLayer_), browser, "browser");
  gtk_widget_show(browser);
  gtk_stack_set_visible_child(GTK_STACK(browserLayer_), browser);
  // Typing reaches the page at once, unless the user is already in the address bar.
  GtkWidget* top = gtk_widget_get_toplevel(root_.get());
  GtkWidget* focus = GTK_IS_WINDOW(top) ? gtk_window_get_focus(GTK_WINDOW(top)) : nullptr;
  // Focus goes to the browser unless it already sits inside the top column, for example in the
  // address field while the page was still loading.
  if (!focus || !gtk_widget_is_ancestor(focus, topColumn_)) gtk_widget_grab_focus(browser);
}

}  // namespace vandrel::shell
