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

void reapplyThemeVariant(GtkWidget* window, gpointer) {
  setThemeVariant(window, gtk_style_context_has_class(gtk_widget_get_style_context(window), "vandrel-dark"));
}

// GTK writes its own variant (from its dark-theme setting) when it realizes
// and maps the window: ours goes on after it each time.
void followWindowLifecycle(GtkWidget* window) {
  constexpr const char* kFollowing = "vandrel-chrome-follows";
  if (g_object_get_data(G_OBJECT(window), kFollowing)) return;
  g_object_set_data(G_OBJECT(window), kFollowing, GINT_TO_POINTER(1));
  g_signal_connect_after(window, "realize", G_CALLBACK(reapplyThemeVariant), nullptr);
  g_signal_connect_after(window, "map", G_CALLBACK(reapplyThemeVariant), nullptr);
}

}  // namespace

void applyWindowChrome(GtkWidget* widget, bool dark) {
  GtkWidget* window = widget ? gtk_widget_get_toplevel(widget) : nullptr;
  if (!window || !GTK_IS_WINDOW(window)) return;
  installShellStyle();
  GtkStyleContext* style = gtk_widget_get_style_context(window);
  if (dark) gtk_style_context_add_class(style, "vandrel-dark");
  else gtk_style_context_remove_class(style, "vandrel-dark");
  followWindowLifecycle(window);
  if (gtk_widget_get_realized(window)) setThemeVariant(window, dark);
}

}  // namespace vandrel::shell
