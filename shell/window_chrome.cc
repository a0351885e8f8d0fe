#include "shell/window_chrome.h"

#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

#include "shell/shell_style.h"

namespace vandrel::shell {

namespace {

void setThemeVariant(GtkWidget* window, bool dark) {
#ifdef GDK_WINDOWING_X11
  GdkWindow* native = gtk_widget_get_window(window);
  // GDK takes the variant's name as a non-const string but only reads it.
  static char darkVariant[] = "dark", lightVariant[] = "light";
  if (native && GDK_IS_X11_WINDOW(native)) gdk_x11_window_set_theme_variant(native, dark ? darkVariant : lightVariant);
#else
  (void)window;
  (void)dark;
#endif
}

void onRealize(GtkWidget* window, gpointer) {
  setThemeVariant(window, gtk_style_context_has_class(gtk_widget_get_style_context(window), "vandrel-dark"));
}

}  // namespace

void applyWindowChrome(GtkWidget* widget, bool dark) {
  GtkWidget* window = widget ? gtk_widget_get_toplevel(widget) : nullptr;
  if (!window || !GTK_IS_WINDOW(window)) return;
  installShellStyle();
  GtkStyleContext* style = gtk_widget_get_style_context(window);
  if (dark) gtk_style_context_add_class(style, "vandrel-dark");
  else gtk_style_context_remove_class(style, "vandrel-dark");
  if (gtk_widget_get_realized(window)) {
    setThemeVariant(window, dark);
  } else {
    // Told before the window is on screen: set the variant once it is.
    g_signal_handlers_disconnect_by_func(window, reinterpret_cast<gpointer>(onRealize), nullptr);
    g_signal_connect(window, "realize", G_CALLBACK(onRealize), nullptr);
  }
}

}  // namespace vandrel::shell
