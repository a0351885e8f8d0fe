#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vandrel::shell {

// The channel on which the page reports its colour theme ("dark" or "light").
inline constexpr const char* kThemeChannel = "themeChanged";

// The settings key of the remembered theme (a boolean).
inline constexpr const char* kDarkThemeKey = "darkTheme";

// Run in the page at every load end, right after the channel shim. Installs at
// most one reporter per document; the reporter sends the theme of the root
// element's "data-bs-theme" attribute on the theme channel whenever it
// changes. Its first report waits until the page has finished booting (the
// element "loadingWrapper" has left the body), so that a remembered dark
// theme is not switched to light while the page still starts.
extern const char* const kThemeReporterScript;

// True exactly for the theme name "dark"; every other name is light.
bool isDarkThemeName(std::string_view theme);

// The theme name carried by a theme-channel message (the JSON text of the
// value the page passed). Nothing when the message is not a JSON string.
std::optional<std::string> decodeThemeMessage(std::string_view message);

// Mirrors the page's reported theme into the page state's flag (which the
// state owns: it starts light and takes the remembered theme once the
// settings are read). Each change is announced, so that the window restyles,
// and remembered in the settings store.
class ThemeMirror {
 public:
  // `changed` runs after each change of the mirrored theme.
  ThemeMirror(bool& isDarkTheme, std::function<void()> changed);
  ~ThemeMirror();
  ThemeMirror(const ThemeMirror&) = delete;
  ThemeMirror& operator=(const ThemeMirror&) = delete;

  bool isDarkTheme() const { return isDarkTheme_; }

  // A theme report from the page. Nothing happens when it is the theme
  // already shown; otherwise the theme changes, `changed` runs and the new
  // value is saved. Returns whether the theme changed.
  bool applyTheme(std::string_view theme);

 private:
  bool& isDarkTheme_;
  std::function<void()> changed_;
  std::shared_ptr<ThemeMirror*> self_;
};

}  // namespace vandrel::shell
