#include "launcher/my_application.h"

#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

#include <memory>

#include "platform/browser/browser.h"
#include "platform/cups_printing.h"
#include "platform/serial_library.h"
#include "shell/app.h"

struct _MyApplication {
  GtkApplication parent_instance;
  // The arguments after the program name, handed to client_core's entry point.
  char** entry_arguments;
};

G_DEFINE_TYPE(MyApplication, my_application, GTK_TYPE_APPLICATION)

namespace {

constexpr const char* kTitle = "Vandrel";
constexpr int kWidth = 1280;
constexpr int kHeight = 720;

// Under GNOME Shell on X11, and on any display that is not X11 (Wayland),
// the window draws its own title bar; other X11 window managers draw theirs.
bool use_header_bar(GtkWindow* window) {
#ifdef GDK_WINDOWING_X11
  GdkScreen* screen = gtk_window_get_screen(window);
  if (GDK_IS_X11_SCREEN(screen)) {
    const gchar* wm_name = gdk_x11_screen_get_window_manager_name(screen);
    return g_strcmp0(wm_name, "GNOME Shell") == 0;
  }
#else
  (void)window;
#endif
  return true;
}

void register_one(GtkWidget* registry, const char* name, std::shared_ptr<vandrel::Plugin> plugin,
                  VandrelPluginRegistrar** out) {
  *out = vandrel_ui_view_get_registrar_for_plugin(registry, name);
  vandrel_plugin_registrar_register(*out, std::move(plugin));
}

// The native plug-ins, in their fixed order: desktop file drop, serial port,
// printing, browser.
//
// The desktop file drop is not carried: nothing in client_core consumes it,
// and a drop target on the view would take drops away from the page, where
// WebKit already delivers them to the page's own drop zones and file inputs.
void register_plugins(GtkWidget* registry) {
  VandrelPluginRegistrar* registrars[4] = {};
  int count = 0;
  register_one(registry, "serial_port", vandrel::makeSerialPortPlugin(), &registrars[count++]);
  register_one(registry, "printing", vandrel::makePrintingPlugin(), &registrars[count++]);
  register_one(registry, vandrel::browser::BrowserPlugin::kPluginName, std::make_shared<vandrel::browser::BrowserPlugin>(),
               &registrars[count++]);
  while (count > 0) vandrel_plugin_registrar_unref(registrars[--count]);
}

}  // namespace

static void my_application_activate(GApplication* application) {
  MyApplication* self = MY_APPLICATION(application);
  GList* windows = gtk_application_get_windows(GTK_APPLICATION(application));
  if (windows) {
    gtk_window_present(GTK_WINDOW(windows->data));
    return;
  }

  GtkWindow* window = GTK_WINDOW(gtk_application_window_new(GTK_APPLICATION(application)));
  if (use_header_bar(window)) {
    GtkHeaderBar* header_bar = GTK_HEADER_BAR(gtk_header_bar_new());
    gtk_widget_show(GTK_WIDGET(header_bar));
    gtk_header_bar_set_title(header_bar, kTitle);
    gtk_header_bar_set_show_close_button(header_bar, TRUE);
    gtk_window_set_titlebar(window, GTK_WIDGET(header_bar));
  }
  // Named in both cases, so that task switchers and window lists show it.
  gtk_window_set_title(window, kTitle);
  gtk_window_set_default_size(window, kWidth, kHeight);
  gtk_widget_show(GTK_WIDGET(window));

  VandrelUiProject* project = vandrel_ui_project_new();
  vandrel_ui_project_set_entry_arguments(project, self->entry_arguments);
  GtkWidget* view = vandrel_ui_view_new(project);
  g_signal_connect(view, "key_press_event", G_CALLBACK(vandrel::browser::handleKeyEvent), nullptr);
  g_signal_connect(view, "key_release_event", G_CALLBACK(vandrel::browser::handleKeyEvent), nullptr);
  gtk_widget_show(view);
  gtk_container_add(GTK_CONTAINER(window), view);

  register_plugins(view);
  gtk_widget_grab_focus(view);
  vandrel_ui_project_unref(project);
}

static gboolean my_application_local_command_line(GApplication* application, gchar*** arguments, int* exit_status) {
  MyApplication* self = MY_APPLICATION(application);
  g_strfreev(self->entry_arguments);
  self->entry_arguments = g_strdupv(*arguments + 1);

  g_autoptr(GError) error = nullptr;
  if (!g_application_register(application, nullptr, &error)) {
    g_warning("Failed to register: %s", error->message);
    *exit_status = 1;
    return TRUE;
  }
  g_application_activate(application);
  *exit_status = 0;
  return TRUE;
}

static void my_application_startup(GApplication* application) {
  G_APPLICATION_CLASS(my_application_parent_class)->startup(application);
}

static void my_application_shutdown(GApplication* application) {
  G_APPLICATION_CLASS(my_application_parent_class)->shutdown(application);
}

static void my_application_dispose(GObject* object) {
  MyApplication* self = MY_APPLICATION(object);
  g_clear_pointer(&self->entry_arguments, g_strfreev);
  G_OBJECT_CLASS(my_application_parent_class)->dispose(object);
}

static void my_application_class_init(MyApplicationClass* klass) {
  G_APPLICATION_CLASS(klass)->startup = my_application_startup;
  G_APPLICATION_CLASS(klass)->activate = my_application_activate;
  G_APPLICATION_CLASS(klass)->local_command_line = my_application_local_command_line;
  G_APPLICATION_CLASS(klass)->shutdown = my_application_shutdown;
  G_OBJECT_CLASS(klass)->dispose = my_application_dispose;
}

static void my_application_init(MyApplication*) {}

MyApplication* my_application_new() {
  g_set_prgname(MY_APPLICATION_ID);
  return MY_APPLICATION(g_object_new(my_application_get_type(), "application-id", MY_APPLICATION_ID, "flags", 0, nullptr));
}
