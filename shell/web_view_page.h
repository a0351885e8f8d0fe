#pragma once

#include <gtk/gtk.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/execute.h"
#include "bridge/trusted_origins.h"
#include "platform/browser/gobject_ptr.h"
#include "shell/address_bar_visibility.h"
#include "shell/theme.h"
#include "shell/webview_helper.h"

namespace vandrel::shell {

class AddressBarArea;

// The address the browser opens when no address has been saved.
inline constexpr const char* kDefaultUrl = "http://127.0.0.1:8080/main";

// Page backgrounds, as 0xAARRGGBB.
inline constexpr std::uint32_t kDarkBackground = 0xFF212529;
inline constexpr std::uint32_t kLightBackground = 0xFFFFFFFF;

enum class DisplayState {
  starting,           // settings not read yet: a spinner on the plain background
  waitingForBrowser,  // settings read, browser not ready: a spinner in the browser layer, address bar above
  running,            // the browser, address bar above
};

// The page's state: plain fields and the decisions made from them. It knows
// no widget; WebViewPage shows it. Every field changes on the main loop.
class WebViewPageState {
 public:
  WebViewPageState();
  ~WebViewPageState();
  WebViewPageState(const WebViewPageState&) = delete;
  WebViewPageState& operator=(const WebViewPageState&) = delete;

  std::unique_ptr<WebViewHelper> _webViewHelper;
  bool _addressBarVisible = true;
  bool _isLoading = false;
  bool _settingsLoaded = false;
  bool _pointerOverAddressBar = false;
  bool _addressBarFocused = false;
  bool _isDarkTheme = false;
  std::string _currentUrl = kDefaultUrl;

  // Reads the settings and creates the browser, awaiting neither. The
  // browser is created once the settings are read (or have failed), so it
  // opens the saved last address.
  void initState();

  // A state update: applies `change`, then asks the page to rebuild its
  // widgets from the state. Rebuilds are coalesced and run on the main loop.
  void setState(const std::function<void()>& change = {});
  // Set by the page: re-applies the state to its widgets.
  std::function<void()> onRebuild;

  DisplayState displayState() const;
  std::uint32_t backgroundColor() const;

  // Pages whose origin the user trusts may run commands: the default
  // address, every saved address, and each address the user submits.
  void trustAddress(const std::string& url);
  // Why a command from a frame at `frameUrl`, inside a page at `pageUrl`,
  // may not run; nothing when both origins are trusted.
  std::optional<std::string> refusesCommandsFrom(const std::string& frameUrl, const std::string& pageUrl) const;

  // The command bridge: one command-channel message in, its reply script out.
  void execute(std::string_view channelMessage, bridge::ReplyScriptSink onReply);

  // The saved settings taken over: the last saved address (when there is
  // one) becomes the current one, every saved address is trusted, and the
  // theme follows the saved flag. Marks the settings as loaded.
  void applySettings(const std::vector<std::string>& history, bool darkTheme);

  void _loadLastUrl();
  void _initCefWebView();
  void _onLoadStart();
  void _onLoadEnd();

  // Theme mirroring: a theme reported by the page ("dark" or anything else
  // for light) becomes the window's theme and is remembered.
  void _applyTheme(const std::string& theme);
  // Restyles the window's own chrome for _isDarkTheme, through the page.
  void _applySystemBars();
  std::function<void(bool dark)> onApplySystemBars;

  // Address-bar visibility: hides the bar when nothing holds it, or shows it.
  void _checkHideAddressBar();
  void _setAddressBarVisible();
  // The bar's submission handler: the address becomes the current one and a
  // trusted origin, the bar stays shown and busy, and the browser loads it.
  void _onAddressSubmitted(const std::string& url);
  // The rules that move _addressBarVisible, _pointerOverAddressBar,
  // _addressBarFocused and _isLoading; the address-bar area feeds it events.
  AddressBarVisibility& addressBarVisibility() { return addressBarVisibility_; }

 private:
  void startBrowserOnceReady();

  bridge::TrustedOrigins trusted_;
  AddressBarVisibility addressBarVisibility_{
      {_addressBarVisible, _pointerOverAddressBar, _addressBarFocused, _isLoading}, [this] { setState(); }};
  ThemeMirror themeMirror_{_isDarkTheme, [this] {
                             setState();
                             _applySystemBars();
                           }};
  bool browserStarted_ = false;
  unsigned rebuildSource_ = 0;
  // Lets asynchronous completions notice that the state has gone.
  std::shared_ptr<WebViewPageState*> self_ = std::make_shared<WebViewPageState*>(this);
};

// The browser page: shows a WebViewPageState. A GtkOverlay over the themed
// background: its base is the browser layer (a spinner, then the browser);
// over it, anchored to the top edge, a column for the address-bar trigger
// zone and the address-bar area, which never resizes the browser.
class WebViewPage {
 public:
  WebViewPage();
  ~WebViewPage();
  WebViewPage(const WebViewPage&) = delete;
  WebViewPage& operator=(const WebViewPage&) = delete;

  GtkWidget* widget() const { return root_.get(); }
  WebViewPageState& state() { return state_; }
  // The column over the top of the browser (trigger zone, then address bar).
  GtkWidget* topColumn() const { return topColumn_; }

  // Re-applies the state to the widgets.
  void rebuild();

 private:
  void build();
  void showBrowser(GtkWidget* browser);
  // The trigger zone and the address-bar area in the top column, made once
  // the settings are read (the bar starts with the saved last address).
  void buildAddressBarArea();

  WebViewPageState state_;
  GObjectPtr<GtkWidget> root_;
  GtkWidget* browserLayer_ = nullptr;
  GtkWidget* spinner_ = nullptr;
  GtkWidget* topColumn_ = nullptr;
  GtkWidget* shownBrowser_ = nullptr;
  std::unique_ptr<AddressBarArea> addressBarArea_;
};

}  // namespace vandrel::shell
