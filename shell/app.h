#pragma once

// client_core's face to the launcher: the UI project (the entry point and
// the arguments it gets), the UI view (a GTK widget that runs the entry point
// and is the plug-in registry), and the application root that the entry
// point shows in the view.

#include <gtk/gtk.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/plugin_registry.h"

namespace vandrel::shell {

class WebViewPage;

using EntryPoint = void (*)(const std::vector<std::string>& arguments);

// client_core's entry point: shows MyApp in the view that runs it. It takes
// the launcher's arguments but reads none of them.
void clientCoreMain(const std::vector<std::string>& arguments);

// The application root: one screen, WebViewPage. The window's title is the
// launcher's; the page's own controls use GTK's default (light) theme; the
// one supported locale is English (United States).
class MyApp {
 public:
  static constexpr const char* kTitle = "";
  static constexpr const char* kLocale = "en-US";
  std::unique_ptr<WebViewPage> build() const;
};

// Shows the application's root screen in the view whose entry point is running.
void runApp(const MyApp& app);

}  // namespace vandrel::shell

// The UI project: reference counted; starts with the entry point
// clientCoreMain and an empty argument vector.
typedef struct _VandrelUiProject VandrelUiProject;
VandrelUiProject* vandrel_ui_project_new();
VandrelUiProject* vandrel_ui_project_ref(VandrelUiProject* project);
void vandrel_ui_project_unref(VandrelUiProject* project);
// Copies the null-terminated vector; null counts as empty.
void vandrel_ui_project_set_entry_arguments(VandrelUiProject* project, char** arguments);
void vandrel_ui_project_set_entry_point(VandrelUiProject* project, vandrel::shell::EntryPoint entry);

// The UI view: a focusable GTK container. Once it is on screen it runs the
// project's entry point, on the main loop after the code that placed it has
// returned (so plug-ins registered right after creating it are there).
GtkWidget* vandrel_ui_view_new(VandrelUiProject* project);

// A registrar for one plug-in, obtained from the view, which is the plug-in
// registry. Reference counted.
typedef struct _VandrelPluginRegistrar VandrelPluginRegistrar;
VandrelPluginRegistrar* vandrel_ui_view_get_registrar_for_plugin(GtkWidget* view, const char* name);
void vandrel_plugin_registrar_register(VandrelPluginRegistrar* registrar, std::shared_ptr<vandrel::Plugin> plugin);
void vandrel_plugin_registrar_unref(VandrelPluginRegistrar* registrar);
