#pragma once

// The browser adapter: the embedded browser behind a small interface, on
// WebKitGTK. One process-wide BrowserManager; one BrowserController per
// browser, created with an initial address; load-start and load-end events;
// named JavaScript channels fed by the page's
// external.JavaScriptChannel(name, message, callbackId); loading an address;
// running a script without waiting; the display widget.

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/browser/gobject_ptr.h"
#include "platform/plugin_registry.h"

typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitUserMessage WebKitUserMessage;

namespace vandrel::browser {

// Completion of an asynchronous step: nothing on success, else the failure.
using Done = std::function<void(std::optional<std::string> failure)>;

// One call of external.JavaScriptChannel as the host receives it.
struct ChannelMessage {
  std::string json;      // JSON serialisation of the value the page passed as `message`
  std::string frameUrl;  // address of the document whose script made the call
  bool fromMainFrame = false;
  std::string pageUrl;   // the browser's current top-level address when the message arrived
};

using ChannelHandler = std::function<void(const ChannelMessage& message)>;

struct JavaScriptChannel {
  std::string name;
  ChannelHandler handler;
};

class BrowserController;

// The process's browser engine: the WebKit web context with the channel
// extension loaded into every web process.
class BrowserManager {
 public:
  static BrowserManager& instance();

  // Starts the engine once. `done` runs later on the main loop; calls made
  // while it starts, and later ones, get the same outcome.
  void initialize(Done done);
  std::shared_ptr<BrowserController> createController();

  // The display widget of the most recently created browser that still
  // exists, or null: the key handler forwards keys to it.
  GtkWidget* activeWidget() const;

  // Folder of the web process extension: web-extensions/ beside the library
  // that holds this adapter.
  static std::string extensionsDirectory();

 private:
  BrowserManager() = default;
  std::optional<std::string> start();

  enum class Phase { idle, ready, failed } phase_ = Phase::idle;
  std::string failure_;
  std::weak_ptr<BrowserController> active_;
};

// One browser.
class BrowserController : public std::enable_shared_from_this<BrowserController> {
 public:
  ~BrowserController();
  BrowserController(const BrowserController&) = delete;
  BrowserController& operator=(const BrowserController&) = delete;

  // Load start is reported when a navigation's new document has been
  // committed (the document that scripts injected at load start reach),
  // load end when the navigation has finished, failed ones included.
  void setEventsListener(std::function<void()> onLoadStart, std::function<void()> onLoadEnd);

  // Creates the browser and starts loading `url`; `done` runs later on the
  // main loop, once the browser has its first document to show (committed,
  // or its load failed). An address that never answers keeps it waiting.
  void initialize(const std::string& url, Done done);

  // Replaces the set of channels. A call naming a channel outside the set
  // is dropped.
  void setJavaScriptChannels(std::vector<JavaScriptChannel> channels);

  void loadUrl(const std::string& url);
  // Runs the script in the main frame of the current page; nothing comes back.
  void executeJavaScript(const std::string& script);
  // The current top-level address ("" before the first load).
  std::string currentUrl() const;
  // The display widget; null before initialize.
  GtkWidget* widget() const;

 private:
  friend class BrowserManager;
  BrowserController() = default;
  void connectSignals();
  void onLoadChanged(int loadEvent);
  bool onUserMessage(WebKitUserMessage* message);
  void onWebProcessTerminated(int reason);

  GObjectPtr<WebKitWebView> view_;
  std::function<void()> onLoadStart_, onLoadEnd_;
  std::vector<JavaScriptChannel> channels_;
  Done pendingReady_;
  gint64 lastCrashReload_ = 0;  // monotonic time of the last reload after a crash
};

// The browser plug-in that the launcher registers under kPluginName.
class BrowserPlugin : public Plugin {
 public:
  static constexpr const char* kPluginName = "browser";
  BrowserManager& manager() { return BrowserManager::instance(); }
};

// The plug-in's process initialisation, the first call of main. WebKitGTK
// runs its web and network processes from programs of its own, never from
// this executable, so there is no sub-process to divert here; the call keeps
// its place at the very start so that the order of start-up stays as it is
// when an engine needs it.
void initializeProcess(int argc, char** argv);

// The plug-in's key handler, connected to the view's key-press and
// key-release signals. A key that reaches the view itself (the view holds the
// focus, the browser does not) is handed to the browser, which takes the
// focus; keys that bubbled up unhandled from the browser are left alone.
gboolean handleKeyEvent(GtkWidget* view, GdkEventKey* event, gpointer unused);

}  // namespace vandrel::browser
