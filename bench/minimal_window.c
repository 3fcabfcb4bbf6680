/* The floor for this toolkit: one GTK 3 window with one WebKitGTK web view,
 * the launcher's size and placement, loading the page given on the command
 * line.
 *   --no-accel        sets WebKit's hardware acceleration policy to NEVER
 *   --data-dir DIR    web storage in DIR/data and DIR/cache through a website
 *                     data manager and a web context of its own, as the
 *                     launcher keeps it; without it, WebKit's default context
 *   --scheme DIR      serve DIR's files at bench://localhost/ from this
 *                     process, as the launcher serves its own page (the URL
 *                     is then a path under it) */
#include <gtk/gtk.h>
#include <string.h>
#include <webkit2/webkit2.h>

static const char* scheme_dir = NULL;

/* Answers on the main loop, as a custom scheme handler must. */
static void serve(WebKitURISchemeRequest* request, gpointer unused) {
  (void)unused;
  const char* path = webkit_uri_scheme_request_get_path(request);
  if (!path || !*path || strcmp(path, "/") == 0) path = "/index.html";
  gchar* file = g_build_filename(scheme_dir, path, NULL);
  gchar* data = NULL;
  gsize len = 0;
  GError* error = NULL;
  if (strstr(path, "..") || !g_file_get_contents(file, &data, &len, &error)) {
    if (!error) error = g_error_new_literal(G_FILE_ERROR, G_FILE_ERROR_NOENT, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    g_free(file);
    return;
  }
  const char* type = g_str_has_suffix(path, ".html") ? "text/html"
                     : g_str_has_suffix(path, ".css") ? "text/css"
                     : g_str_has_suffix(path, ".png") ? "image/png"
                     : g_str_has_suffix(path, ".ico") ? "image/x-icon"
                                                       : "application/octet-stream";
  GInputStream* stream = g_memory_input_stream_new_from_data(data, (gssize)len, g_free);
  webkit_uri_scheme_request_finish(request, stream, (gint64)len, type);
  g_object_unref(stream);
  g_free(file);
}

int main(int argc, char** argv) {
  gboolean no_accel = FALSE;
  const char* url = NULL;
  const char* data_dir = NULL;
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--no-accel") == 0) no_accel = TRUE;
    else if (strcmp(argv[i], "--data-dir") == 0 && i + 1 < argc) data_dir = argv[++i];
    else if (strcmp(argv[i], "--scheme") == 0 && i + 1 < argc) scheme_dir = argv[++i];
    else url = argv[i];
  }
  if (!url) {
    g_printerr("usage: minimal_window [--no-accel] [--data-dir DIR] [--scheme DIR] URL\n");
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
  if (scheme_dir) {
    webkit_web_context_register_uri_scheme(webkit_web_view_get_context(WEBKIT_WEB_VIEW(view)), "bench", serve,
                                           NULL, NULL);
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
