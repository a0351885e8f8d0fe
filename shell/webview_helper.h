#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "bridge/execute.h"
#include "platform/browser/browser.h"

namespace vandrel::shell {

// The page's wrapper of the embedded browser: creates the one browser of the
// page, registers its two channels ("Flutter" for commands, "themeChanged"
// for the page's theme) and runs scripts and navigations in it.
class WebViewHelper {
 public:
  // Takes a command-channel message and hands the reply script to `reply`
  // once the command has finished; a message that is not the JSON text of an
  // envelope gets no reply and is reported on standard error.
  using OnMessage = std::function<void(std::string_view channelMessage, bridge::ReplyScriptSink reply)>;
  using OnThemeChanged = std::function<void(const std::string& theme)>;
  // Why the sender of a command (its frame's address, the page's address)
  // may not run commands, or nothing when it may.
  using SenderCheck =
      std::function<std::optional<std::string>(const std::string& frameUrl, const std::string& pageUrl)>;

  struct Callbacks {
    std::function<void()> onLoadEnd;
    std::function<void()> onLoadStart;
    OnMessage onMessage;
    OnThemeChanged onThemeChanged;
    SenderCheck refusesSender;
  };

  // Creates the browser at `url` with the channels; `done` runs on the main
  // loop once the browser exists (_initialized is then true), or with the
  // failure when the engine or the browser cannot be created.
  void initialize(const std::string& url, Callbacks callbacks, browser::Done done);

  // Both do nothing until the browser exists.
  void loadUrl(const std::string& url);
  void executeJavaScript(const std::string& script);

  // The browser's display widget; only once _initialized is true.
  GtkWidget* buildWebView() const;
  // The browser's current top-level address ("" before it exists).
  std::string currentUrl() const;

  bool _initialized = false;
  std::shared_ptr<browser::BrowserController> _controller;

 private:
  void onCommandMessage(const browser::ChannelMessage& message);
  void onThemeMessage(const browser::ChannelMessage& message);
  void runReply(const std::string& replyScript);

  Callbacks callbacks_;
  // Lets callbacks that outlive this helper notice that it has gone.
  std::shared_ptr<WebViewHelper*> self_ = std::make_shared<WebViewHelper*>(this);
};

}  // namespace vandrel::shell
