/* An empty program. Built twice: alone, and linked (with --no-as-needed) to
 * the libraries the launcher loads that the minimal window does not (libcurl
 * with its dependencies, OpenSSL), to time their loading before main. */
int main(void) { return 0; }
