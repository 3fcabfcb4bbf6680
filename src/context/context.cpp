/*
 * Builds the application context from build constants and a given asset set.
 * build_context_on_thread runs build_generated_context on a thread with an 8 MiB stack, captures
 * the value in an optional and returns it after the thread ends. The context keeps only a pointer
 * to the asset set, so that set must outlive every context built from it.
 */
#include "context/context.h"

#include <optional>

#include "platform/thread_run.h"

namespace context {

AppContext build_generated_context(const AssetSet& assets) {
  AppContext c;
  c.product_name = "Tessaryn";
  c.version_text = "0.2.1";
  c.version = Version{0, 2, 1};
  c.identifier = "com.quendalworks.tessaryn";
  c.module_name = "tessaryn";
  c.authors = {"Quendal Works"};
  c.description = "Editor de código con chat agéntico. El modelo corre en el equipo y las plantillas salen a PDF.";

  WindowConfig main;
  main.label = "main";
  main.title = c.product_name;
  main.start_page = "index.html";
  main.width = 1440;
  main.height = 900;
  main.min_width = 1100;
  main.min_height = 700;
  main.center = true;
  // The window config is moved in, so `main` is not read after this line.
  c.windows.push_back(std::move(main));

  c.frontend_dist = "../ui";
  c.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns", "icons/icon.ico"};
  c.external_bin = {"binaries/backend"};
  c.global_api = true;

  c.capability.windows = {"main"};
  c.capability.local_origin_only = true;
  // Only what a page can use without changing a window or a web view,
  // running a program or opening a path or address.
  c.capability.commands = {std::string(kCmdEventListen), std::string(kCmdEventUnlisten),
                           std::string(kCmdAppName), std::string(kCmdAppVersion),
                           std::string(kCmdAppIdentifier)};

  c.default_window_icon = window_icon();
  // Only the address is stored; the context does not own the asset set.
  c.assets = &assets;
  return c;
}

platform::Result<AppContext> build_context_on_thread(const AssetSet& assets) {
  constexpr std::size_t kStackBytes = 8u * 1024u * 1024u;
  // The context is built inside the lambda, so it lands in an optional. That optional is read only
  // when run_on_own_thread reports no error.
  std::optional<AppContext> result;
  if (auto err = platform::run_on_own_thread(kStackBytes, [&] { result = build_generated_context(assets); }))
    return platform::error(*err);
  // The context is moved out of the optional instead of copying its strings and vectors.
  return std::move(*result);
}

}  // namespace context
