#pragma once

#include <gtk/gtk.h>

G_DECLARE_FINAL_TYPE(MyApplication, my_application, MY, APPLICATION, GtkApplication)

// The application identifier: the session bus name of the single instance,
// the program name, and the name of the settings folder.
#define MY_APPLICATION_ID "app.vandrel.vandrel_client"

/**
 * my_application_new:
 *
 * Creates the client's single-instance application.
 *
 * Returns: a new #MyApplication.
 */
MyApplication* my_application_new();
