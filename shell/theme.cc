/*
 * Connects the page's colour theme to the shell. A script injected into the page reports the root
 * element's data-bs-theme value over the theme channel, and decodeThemeMessage turns a channel
 * message back into a theme name. ThemeMirror then writes the result into the caller's flag, runs
 * the change callback and saves the flag through the settings store. Store callbacks hold only a
 * weak pointer to a shared cell that points at the mirror, and the destructor clears that cell, so
 * an answer that arrives after destruction is dropped.
 */
#include "shell/theme.h"

#include <utility>

#include "platform/json.h"
#include "shell/settings_store.h"

namespace vandrel::shell {

// The window flag makes re-running the script at every load end harmless. Because last starts
// empty, the first report always sends.
const char* const kThemeReporterScript = R"js(  (function() {
    if (window.__vandrelThemeReporterInstalled) return;
    window.__vandrelThemeReporterInstalled = true;
    var last = '';
    function report() {
      var el = document.documentElement;
      var theme = (el && el.getAttribute('data-bs-theme') === 'dark') ? 'dark' : 'light';
      if (theme === last) return;
      last = theme;
      external.JavaScriptChannel('themeChanged', theme, null);
    }
    new MutationObserver(report).observe(document, {
      attributes: true, attributeFilter: ['data-bs-theme'], subtree: true
    });
    function reportFinal() {
      if (document.getElementById('loadingWrapper')) {
        var mo = new MutationObserver(function() {
          if (!document.getElementById('loadingWrapper')) {
            mo.disconnect();
            report();
          }
        });
        mo.observe(document.body, { childList: true });
      } else {
        report();
      }
    }
    if (document.readyState === 'loading') {
      document.addEventListener('DOMContentLoaded', reportFinal);
    } else {
      reportFinal();
    }
  })();
)js";

bool isDarkThemeName(std::string_view theme) { return theme == "dark"; }

// Both a parse failure and a JSON value that is not a string give nullopt, so a malformed message
// is ignored rather than thrown to the caller.
std::optional<std::string> decodeThemeMessage(std::string_view message) {
  try {
    Json value = parseBrowserJson(message);
    if (value.is_string()) return value.get<std::string>();
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

ThemeMirror::ThemeMirror(bool& isDarkTheme, std::function<void()> changed)
    : isDarkTheme_(isDarkTheme), changed_(std::move(changed)), self_(std::make_shared<ThemeMirror*>(this)) {}

// The cell is cleared, not freed. Store callbacks that still hold the weak pointer can lock it but
// then see nullptr.
ThemeMirror::~ThemeMirror() { *self_ = nullptr; }

bool ThemeMirror::applyTheme(std::string_view theme) {
  const bool dark = isDarkThemeName(theme);
  if (dark == isDarkTheme_) return false;
  isDarkTheme_ = dark;
  if (changed_) changed_();
  // The value saved is the one shown when the store answers, so two quick
  // changes both end with the latest theme on disk.
  std::weak_ptr<ThemeMirror*> weak = self_;
  // The callback reads isDarkTheme_ when it runs, not when it is queued. After dark then light in
  // quick succession, both saves write light.
  SettingsStore::obtain([weak](SettingsStore* store, const std::string&) {
    auto self = weak.lock();
    if (!self || !*self || !store) return;
    store->setBool(kDarkThemeKey, (*self)->isDarkTheme_);
  });
  return true;
}

}  // namespace vandrel::shell
