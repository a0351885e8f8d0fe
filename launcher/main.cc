#include "launcher/my_application.h"
#include "platform/browser/browser.h"

int main(int argc, char** argv) {
  // The browser plug-in's process initialisation comes first, before GTK or
  // GLib are touched.
  vandrel::browser::initializeProcess(argc, argv);

  g_autoptr(MyApplication) app = my_application_new();
  return g_application_run(G_APPLICATION(app), argc, argv);
}
