/* Preloaded into a program (LD_PRELOAD) to time its start-up up to the event
 * loop: it records when the dynamic loader is done (this library's
 * constructor), when GTK is initialised, when the window is shown and when
 * gtk_main is entered, in ms since BENCH_T0_NS (CLOCK_MONOTONIC, set by the
 * probe just before it forks the program), and appends them as one line of
 * key=value pairs to BENCH_MARKS_FILE when gtk_main is entered. It takes
 * itself out of the environment at once, so no child inherits it. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static double t0_ms = -1;
static double marks[16];
static const char* names[16];
static int count;
static char* marks_file;

static double now_ms(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (double)ts.tv_sec * 1000.0 + (double)ts.tv_nsec / 1e6;
}

static void mark(const char* name) {
  if (count < 16) {
    names[count] = name;
    marks[count++] = now_ms();
  }
}

__attribute__((constructor)) static void start(void) {
  const char* t0 = getenv("BENCH_T0_NS");
  if (t0) t0_ms = (double)strtoll(t0, NULL, 10) / 1e6;
  const char* file = getenv("BENCH_MARKS_FILE");
  if (file) marks_file = strdup(file);
  mark("loaded");
  unsetenv("LD_PRELOAD");
  unsetenv("BENCH_T0_NS");
  unsetenv("BENCH_MARKS_FILE");
}

static int init_done;

void gtk_init(int* argc, char*** argv) {
  void (*real)(int*, char***) = (void (*)(int*, char***))dlsym(RTLD_NEXT, "gtk_init");
  const int first = !init_done;
  if (first) mark("gtk_init");
  init_done = 1;
  real(argc, argv);
  if (first) mark("gtk_ready");
}

gboolean gtk_init_check(int* argc, char*** argv) {
  gboolean (*real)(int*, char***) = (gboolean (*)(int*, char***))dlsym(RTLD_NEXT, "gtk_init_check");
  // Only the first call: WebKit calls it again.
  const int first = !init_done;
  init_done = 1;
  if (first) mark("gtk_init");
  gboolean ok = real(argc, argv);
  if (first) mark("gtk_ready");
  return ok;
}

GtkWidget* gtk_window_new(GtkWindowType type) {
  GtkWidget* (*real)(GtkWindowType) = (GtkWidget * (*)(GtkWindowType)) dlsym(RTLD_NEXT, "gtk_window_new");
  static int done = 0;
  if (!done) {
    done = 1;
    mark("window");
  }
  return real(type);
}

void webkit_web_view_load_uri(WebKitWebView* view, const gchar* uri) {
  void (*real)(WebKitWebView*, const gchar*) =
      (void (*)(WebKitWebView*, const gchar*))dlsym(RTLD_NEXT, "webkit_web_view_load_uri");
  static int done = 0;
  const int first = !done;
  done = 1;
  if (first) mark("load");
  real(view, uri);
  if (first) mark("loading");
}

void gtk_widget_show_all(GtkWidget* widget) {
  void (*real)(GtkWidget*) = (void (*)(GtkWidget*))dlsym(RTLD_NEXT, "gtk_widget_show_all");
  static int shown = 0;
  const int first = !shown && GTK_IS_WINDOW(widget);
  if (first) {
    shown = 1;
    mark("show");
  }
  real(widget);
  if (first) mark("shown");
}

void gtk_main(void) {
  void (*real)(void) = (void (*)(void))dlsym(RTLD_NEXT, "gtk_main");
  mark("main_loop");
  if (marks_file && t0_ms >= 0) {
    FILE* f = fopen(marks_file, "a");
    if (f) {
      for (int i = 0; i < count; ++i) fprintf(f, "%s%s_ms=%.1f", i ? " " : "", names[i], marks[i] - t0_ms);
      fprintf(f, "\n");
      fclose(f);
    }
  }
  real();
}
