/*
 * Installs one CSS provider on the default screen that styles the address area, its match list and
 * a dark window title bar. Each rule comes in a light default and a dark variant under the classes
 * .vandrel-address-area.dark, .vandrel-match-layer.dark or window.vandrel-dark, so switching theme
 * means toggling those classes, not loading another sheet. installShellStyle uses a static flag so
 * that only the first call that finds a default screen installs the sheet. A call made before a
 * default screen exists does nothing, and a later call can still install it.
 */
#include "shell/shell_style.h"

#include <gtk/gtk.h>

namespace vandrel::shell {

namespace {

// The address bar follows the page's theme on its own (GTK's theme stays
// the default light one): an outlined field whose label sits in the top
// border, a flat go button, and a raised match list whose highlighted row
// takes the focus colour. The window's own title bar follows the page too.
constexpr const char* kStyleSheet = R"css(
.vandrel-address-area { background-color: #ffffff; }
.vandrel-address-area.dark { background-color: #212529; }

frame.vandrel-address-field > border {
  border: 1px solid rgba(0, 0, 0, 0.38);
  border-radius: 4px;
}
frame.vandrel-address-field.focused > border {
  border-color: #3584e4;
  box-shadow: inset 0 0 0 1px #3584e4;
}
frame.vandrel-address-field > label {
  margin: 0 4px 0 8px;
  font-size: smaller;
  color: rgba(0, 0, 0, 0.6);
}
frame.vandrel-address-field.focused > label { color: #3584e4; }
frame.vandrel-address-field entry,
frame.vandrel-address-field entry:focus {
  border: none;
  box-shadow: none;
  background: transparent;
  color: rgba(0, 0, 0, 0.87);
  caret-color: #3584e4;
  padding: 4px 12px;
  min-height: 32px;
}
frame.vandrel-address-field entry selection { background-color: rgba(53, 132, 228, 0.4); color: inherit; }
frame.vandrel-address-field button.flat { color: rgba(0, 0, 0, 0.6); margin: 4px; }
frame.vandrel-address-field spinner { color: #3584e4; }

.vandrel-address-area.dark frame.vandrel-address-field > border { border-color: rgba(255, 255, 255, 0.38); }
.vandrel-address-area.dark frame.vandrel-address-field.focused > border {
  border-color: #78aeed;
  box-shadow: inset 0 0 0 1px #78aeed;
}
.vandrel-address-area.dark frame.vandrel-address-field > label { color: rgba(255, 255, 255, 0.7); }
.vandrel-address-area.dark frame.vandrel-address-field.focused > label { color: #78aeed; }
.vandrel-address-area.dark frame.vandrel-address-field entry { color: #f8f9fa; caret-color: #78aeed; }
.vandrel-address-area.dark frame.vandrel-address-field entry selection { background-color: rgba(120, 174, 237, 0.4); }
.vandrel-address-area.dark frame.vandrel-address-field button.flat { color: rgba(255, 255, 255, 0.7); }
.vandrel-address-area.dark frame.vandrel-address-field button.flat:hover { background-color: rgba(255, 255, 255, 0.08); }
.vandrel-address-area.dark frame.vandrel-address-field spinner { color: #78aeed; }

.vandrel-match-surface {
  background-color: #ffffff;
  border-radius: 4px;
  padding: 8px 0;
  box-shadow: 0 2px 4px -1px rgba(0, 0, 0, 0.2), 0 4px 5px 0 rgba(0, 0, 0, 0.14), 0 1px 10px 0 rgba(0, 0, 0, 0.12);
}
.vandrel-match-surface scrolledwindow, .vandrel-match-surface viewport, .vandrel-match-surface list {
  background: transparent;
  border: none;
}
.vandrel-match-surface row {
  padding: 10px 16px;
  color: rgba(0, 0, 0, 0.87);
  background: transparent;
}
.vandrel-match-surface row:hover { background-color: rgba(0, 0, 0, 0.04); }
.vandrel-match-surface row:selected,
.vandrel-match-surface row:selected:hover { background-color: rgba(0, 0, 0, 0.12); color: rgba(0, 0, 0, 0.87); }
.vandrel-match-surface row:selected label { color: rgba(0, 0, 0, 0.87); }

.vandrel-match-layer.dark .vandrel-match-surface { background-color: #343a40; }
.vandrel-match-layer.dark .vandrel-match-surface row { color: #f8f9fa; }
.vandrel-match-layer.dark .vandrel-match-surface row:hover { background-color: rgba(255, 255, 255, 0.04); }
.vandrel-match-layer.dark .vandrel-match-surface row:selected,
.vandrel-match-layer.dark .vandrel-match-surface row:selected:hover { background-color: rgba(255, 255, 255, 0.12); color: #f8f9fa; }
.vandrel-match-layer.dark .vandrel-match-surface row:selected label { color: #f8f9fa; }

.vandrel-trigger-zone, .vandrel-pointer-region { background: transparent; }

window.vandrel-dark headerbar,
window.vandrel-dark .titlebar {
  background: #212529;
  color: #f8f9fa;
  border-color: #16191c;
  box-shadow: none;
}
window.vandrel-dark headerbar:backdrop,
window.vandrel-dark .titlebar:backdrop { background: #2b3035; color: rgba(248, 249, 250, 0.6); }
window.vandrel-dark headerbar .title { color: inherit; }
window.vandrel-dark headerbar button { color: #f8f9fa; background: transparent; border-color: transparent; box-shadow: none; }
window.vandrel-dark headerbar button:hover { background: rgba(255, 255, 255, 0.1); }
)css";

}  // namespace

void installShellStyle() {
  // A plain static flag for the whole process. It is set only after a screen has been found.
  static bool installed = false;
  GdkScreen* screen = gdk_screen_get_default();
  // The screen is checked before the flag is set. A call made before GDK has a default screen
  // therefore returns without using up the single install, and a later call still installs the
  // sheet.
  if (installed || !screen) return;
  installed = true;
  // The new provider starts with one reference, which this function holds.
  GtkCssProvider* provider = gtk_css_provider_new();
  GError* error = nullptr;
  // Length -1 tells GTK the sheet is NUL-terminated. A failed parse only produces a warning; the
  // code goes on and adds the provider anyway.
  if (!gtk_css_provider_load_from_data(provider, kStyleSheet, -1, &error)) {
    g_warning("the address bar's style sheet does not load: %s", error->message);
    g_error_free(error);
  }
  // Application priority ranks above the GTK theme's own rules. So where a selector here matches,
  // these colours win over the default light theme.
  gtk_style_context_add_provider_for_screen(screen, GTK_STYLE_PROVIDER(provider),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  // The screen keeps its own reference to the provider, so dropping this one does not uninstall
  // the sheet.
  g_object_unref(provider);
}

}  // namespace vandrel::shell
