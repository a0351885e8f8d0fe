/*
 * Connects the launcher's C-style calls to the shell. A project is a reference-counted GLib box
 * holding an entry point and its arguments, and each view is a GTK event box carrying a ViewData.
 * When a view is realised, it queues the project's entry point on the main loop. While that entry
 * point runs, runningView names the view, so a runApp call made from it knows where to put the
 * root screen; the default entry point, clientCoreMain, shows MyApp's WebViewPage this way.
 * Registrars carry a plug-in name and add plug-ins to the process-wide registry.
 */
#include "shell/app.h"

#include <cstring>

#include "platform/json.h"
#include "shell/trace.h"
#include "shell/web_view_page.h"

// With clientCoreMain as the default, a project that is never given an entry point still shows the
// app.
struct _VandrelUiProject {
  std::vector<std::string> entryArguments;
  vandrel::shell::EntryPoint entry = vandrel::shell::clientCoreMain;
};

struct _VandrelPluginRegistrar {
  std::string name;
};

namespace vandrel::shell {
namespace {

constexpr const char* kViewDataKey = "vandrel-ui-view";

// What a view holds: its project, and once its entry point has run, the
// screen that the entry point showed in it.
struct ViewData {
  VandrelUiProject* project = nullptr;
  // Id of the pending idle source, 0 when none; the destructor removes it so the start never runs
  // for a view that is gone.
  guint startSource = 0;
  std::unique_ptr<WebViewPage> root;
  ~ViewData() {
    if (startSource) g_source_remove(startSource);
    vandrel_ui_project_unref(project);
  }
};

// The view whose entry point is running, where runApp puts the root screen.
GtkWidget* runningView = nullptr;

ViewData* viewData(GtkWidget* view) { return static_cast<ViewData*>(g_object_get_data(G_OBJECT(view), kViewDataKey)); }

// startSource is cleared first: returning G_SOURCE_REMOVE removes the source, and the destructor
// must not remove it again.
gboolean startEntryPoint(gpointer viewPointer) {
  auto* view = static_cast<GtkWidget*>(viewPointer);
  ViewData* data = viewData(view);
  data->startSource = 0;
  // runningView is set only for the duration of the entry call, so a runApp outside it does
  // nothing.
  runningView = view;
  data->project->entry(data->project->entryArguments);
  runningView = nullptr;
  return G_SOURCE_REMOVE;
}

}  // namespace

void clientCoreMain(const std::vector<std::string>& arguments) {
  trace("entry arguments: " + Json(arguments).dump());
  runApp(MyApp());
}

std::unique_ptr<WebViewPage> MyApp::build() const { return std::make_unique<WebViewPage>(); }

void runApp(const MyApp& app) {
  if (!runningView) return;
  ViewData* data = viewData(runningView);
  // A second runApp replaces the root: the old widget leaves the view before the new screen is
  // built and added.
  if (data->root) gtk_container_remove(GTK_CONTAINER(runningView), data->root->widget());
  data->root = app.build();
  gtk_container_add(GTK_CONTAINER(runningView), data->root->widget());
  gtk_widget_show(data->root->widget());
}

}  // namespace vandrel::shell

VandrelUiProject* vandrel_ui_project_new() {
  // The box is zero-filled; placement new then runs the constructors so that the vector and the
  // default entry point are valid.
  auto* project = static_cast<VandrelUiProject*>(g_atomic_rc_box_new0(VandrelUiProject));
  new (project) VandrelUiProject();
  return project;
}

VandrelUiProject* vandrel_ui_project_ref(VandrelUiProject* project) {
  return static_cast<VandrelUiProject*>(g_atomic_rc_box_acquire(project));
}

void vandrel_ui_project_unref(VandrelUiProject* project) {
  if (!project) return;
  // On the last release the destructor runs, and then GLib frees the box.
  g_atomic_rc_box_release_full(project, +[](gpointer p) { static_cast<VandrelUiProject*>(p)->~VandrelUiProject(); });
}

void vandrel_ui_project_set_entry_arguments(VandrelUiProject* project, char** arguments) {
  project->entryArguments.clear();
  // A null vector, or one holding only its terminator, leaves the arguments empty.
  for (char** argument = arguments; argument && *argument; ++argument) project->entryArguments.emplace_back(*argument);
}

void vandrel_ui_project_set_entry_point(VandrelUiProject* project, vandrel::shell::EntryPoint entry) {
  project->entry = entry;
}

GtkWidget* vandrel_ui_view_new(VandrelUiProject* project) {
  using vandrel::shell::ViewData;
  GtkWidget* view = gtk_event_box_new();
  // Without a window of its own, the view only holds the root screen and receives events, and it
  // can take the focus.
  gtk_event_box_set_visible_window(GTK_EVENT_BOX(view), FALSE);
  gtk_widget_set_can_focus(view, TRUE);
  auto* data = new ViewData;
  data->project = vandrel_ui_project_ref(project);
  g_object_set_data_full(G_OBJECT(view), vandrel::shell::kViewDataKey, data,
                         +[](gpointer d) { delete static_cast<ViewData*>(d); });
  // The screen's objects go while their widgets still exist: "destroy" runs
  // this handler before the container takes its children down.
  g_signal_connect(view, "destroy", G_CALLBACK(+[](GtkWidget* view, gpointer) {
                     if (ViewData* data = vandrel::shell::viewData(view)) data->root.reset();
                   }),
                   nullptr);
  g_signal_connect(view, "realize", G_CALLBACK(+[](GtkWidget* view, gpointer) {
                     ViewData* data = vandrel::shell::viewData(view);
                     // A view can be realised again after an unrealize; this check keeps the entry
                     // point from being queued a second time.
                     if (data->root || data->startSource) return;
                     data->startSource = g_idle_add_full(G_PRIORITY_HIGH_IDLE, vandrel::shell::startEntryPoint,
                                                         view, nullptr);
                   }),
                   nullptr);
  return view;
}

// Each call makes a new registrar with a count of one, holding a copy of name; the view argument
// is not read.
VandrelPluginRegistrar* vandrel_ui_view_get_registrar_for_plugin(GtkWidget*, const char* name) {
  auto* registrar = static_cast<VandrelPluginRegistrar*>(g_atomic_rc_box_new0(VandrelPluginRegistrar));
  new (registrar) VandrelPluginRegistrar{name};
  return registrar;
}

void vandrel_plugin_registrar_register(VandrelPluginRegistrar* registrar, std::shared_ptr<vandrel::Plugin> plugin) {
  // Adds the plug-in under the registrar's name to the process-wide registry; the registrar itself
  // is unchanged.
  vandrel::PluginRegistry::global().add(registrar->name, std::move(plugin));
}

void vandrel_plugin_registrar_unref(VandrelPluginRegistrar* registrar) {
  if (!registrar) return;
  g_atomic_rc_box_release_full(registrar,
                               +[](gpointer p) { static_cast<VandrelPluginRegistrar*>(p)->~VandrelPluginRegistrar(); });
}
