#pragma once
// An in-process backend for the bootstrap's health wait and ready marking,
// on a port the system assigns.
#include <string>

#include "../http/local_server.h"

namespace test {

struct BackendStandIn {
  LocalServer server;
  explicit BackendStandIn(bool ui_ready = true) {
    server.svr.Get("/api/health", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("{\"ok\":true}", "application/json");
    });
    server.svr.Get("/api/desktop-ui", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("{\"indexExists\":true}", "application/json");
    });
    server.svr.Get("/", [ui_ready](const httplib::Request&, httplib::Response& res) {
      if (ui_ready) {
        res.set_content("<!DOCTYPE html><html><body>app</body></html>", "text/html");
      } else {
        res.status = 503;
      }
    });
    server.start();
  }
  std::uint16_t port() const { return static_cast<std::uint16_t>(server.port); }
};

}  // namespace test
