/* The floor for this toolkit: one GTK 3 window with one WebKitGTK web view,
 * the launcher's size and placement, loading the page given on the command
 * line.
 *   --no-accel        sets WebKit's hardware acceleration policy to NEVER
 *   --data-dir DIR    web storage in DIR/data and DIR/cache through a website
 *                     data manager and a web context of its own, as the
 *                     launcher keeps it; without it, WebKit's default context */
#include <gtk/gtk.h>
#include <string.h>
#include <webkit2/webkit2.h>

int main(int argc, char** argv) {
  gboolean no_accel = FALSE;
  const char* url = NULL;
  const char* data_dir = NULL;
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--no-accel") == 0) no_accel = TRUE;
    else if (strcmp(argv[i], "--data-dir") == 0 && i + 1 < argc) data_dir = argv[++i];
    else url = argv[i];
  }
  if (!url) {
    g_printerr("usage: minimal_window [--no-accel] [--data-dir DIR] URL\n");
    return 2;
  }
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "minimal");
  gtk_window_set_default_size(GTK_WINDOW(window), 1440, 900);
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  GtkWidget* view;
  if (data_dir) {
    gchar* data = g_build_filename(data_dir, "data", NULL);
    gchar* cache = g_build_filename(data_dir, "cache", NULL);
    WebKitWebsiteDataManager* manager =
        webkit_website_data_manager_new("base-data-directory", data, "base-cache-directory", cache, NULL);
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
    view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, NULL));
    g_free(data);
    g_free(cache);
  } else {
    view = webkit_web_view_new();
  }
  if (no_accel) {
    WebKitSettings* settings = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view));
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), url);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
