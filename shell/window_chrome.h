#pragma once

#include <gtk/gtk.h>

namespace vandrel::shell {

// Makes the window's own chrome follow the page's theme. The Linux desktop
// has no status or navigation bar; what the window has is its title bar:
// the header bar that the window draws itself (under GNOME and Wayland)
// turns dark through a style class on the window, and on X11 the window
// asks the window manager for the dark variant of the title bar it draws.
// GTK's theme itself is left alone, so the page's own "prefers-color-scheme"
// keeps following the desktop. `widget` is any widget inside the window.
void applyWindowChrome(GtkWidget* widget, bool dark);

}  // namespace vandrel::shell
