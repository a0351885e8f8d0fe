#include "shell/webview_helper.h"

#include <cstdio>

#include "bridge/channel_shim.h"
#include "platform/json.h"

namespace vandrel::shell {
namespace {

constexpr const char* kThemeChannel = "themeChanged";

std::shared_ptr<browser::BrowserPlugin> browserPlugin() {
  return PluginRegistry::global().findOrDefault<browser::BrowserPlugin>(browser::BrowserPlugin::kPluginName);
}

}  // namespace

void WebViewHelper::initialize(const std::string& url, Callbacks callbacks, browser::Done done) {
  callbacks_ = std::move(callbacks);
  std::weak_ptr<WebViewHelper*> alive = self_;
  auto plugin = browserPlugin();
  plugin->manager().initialize([this, alive, plugin, url, done = std::move(done)](auto failure) mutable {
    if (!alive.lock()) return;
    if (failure) return done(failure);
    _controller = plugin->manager().createController();
    _controller->setEventsListener(
        [this] {
          if (callbacks_.onLoadStart) callbacks_.onLoadStart();
        },
        [this] {
          if (callbacks_.onLoadEnd) callbacks_.onLoadEnd();
        });
    // The channels are there before the first document's scripts run, so
    // that none of its messages is lost.
    _controller->setJavaScriptChannels({
        {bridge::kCommandChannel, [this](const browser::ChannelMessage& m) { onCommandMessage(m); }},
        {kThemeChannel, [this](const browser::ChannelMessage& m) { onThemeMessage(m); }},
    });
    _controller->initialize(url, [this, alive, done = std::move(done)](auto failure) {
      if (!alive.lock()) return;
      if (failure) return done(failure);
      _initialized = true;
      done(std::nullopt);
    });
  });
}

void WebViewHelper::onCommandMessage(const browser::ChannelMessage& message) {
  if (callbacks_.refusesSender) {
    if (auto refusal = callbacks_.refusesSender(message.frameUrl, message.pageUrl)) {
      std::fprintf(stderr, "vandrel: ignored a command: %s\n", refusal->c_str());
      return;
    }
  }
  if (!callbacks_.onMessage) return;
  std::weak_ptr<WebViewHelper*> alive = self_;
  callbacks_.onMessage(message.json, [this, alive](std::string replyScript) {
    if (alive.lock()) runReply(replyScript);
  });
}

// A reply goes to the page that is shown when the command finishes. If that
// page is no longer one that may run commands (the user or a script went
// elsewhere meanwhile), the reply is dropped rather than handed to it.
void WebViewHelper::runReply(const std::string& replyScript) {
  const std::string page = currentUrl();
  if (callbacks_.refusesSender) {
    if (auto refusal = callbacks_.refusesSender(page, page)) {
      std::fprintf(stderr, "vandrel: dropped a reply: %s\n", refusal->c_str());
      return;
    }
  }
  executeJavaScript(replyScript);
}

void WebViewHelper::onThemeMessage(const browser::ChannelMessage& message) {
  // The host injects the theme reporter into the main frame only; a report
  // from any other frame, or from a page that may not run commands, is not
  // the web application's and must not change or save the theme.
  if (!message.fromMainFrame) return;
  if (callbacks_.refusesSender && callbacks_.refusesSender(message.frameUrl, message.pageUrl)) return;
  Json theme;
  try {
    theme = parseBrowserJson(message.json);
  } catch (const Json::exception& e) {
    std::fprintf(stderr, "vandrel: dropped a theme message that is not JSON: %s\n", e.what());
    return;
  }
  if (!theme.is_string()) {
    std::fprintf(stderr, "vandrel: dropped a theme message that is not a text: %s\n", message.json.c_str());
    return;
  }
  if (callbacks_.onThemeChanged) callbacks_.onThemeChanged(theme.get<std::string>());
}

void WebViewHelper::loadUrl(const std::string& url) {
  if (_controller) _controller->loadUrl(url);
}

void WebViewHelper::executeJavaScript(const std::string& script) {
  if (_controller) _controller->executeJavaScript(script);
}

GtkWidget* WebViewHelper::buildWebView() const { return _controller ? _controller->widget() : nullptr; }

std::string WebViewHelper::currentUrl() const { return _controller ? _controller->currentUrl() : std::string(); }

}  // namespace vandrel::shell
