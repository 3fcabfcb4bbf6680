#pragma once
// The application context: the one value the web-view host is built with.
// Every field is a constant of the build; nothing is read at run time.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "context/assets.h"
#include "platform/result.h"

namespace context {

struct Version {
  int major = 0, minor = 0, patch = 0;
};

struct WindowConfig {
  std::string label;
  std::string title;
  std::string start_page;  // a key of the asset set without its leading "/"
  int width = 0, height = 0;          // inner size, logical pixels
  int min_width = 0, min_height = 0;  // inner size, logical pixels
  bool center = false;
  bool resizable = true;
  bool closable = true;
  bool visible = true;
  bool focus = true;
};

// What pages may call of the host's own commands. The launcher's page
// commands are outside it.
struct Capability {
  std::vector<std::string> windows;      // label patterns (shell globs)
  bool local_origin_only = true;         // the host's own origin, and nothing else
  std::vector<std::string> commands;     // host commands granted
};

// A picture in RGBA, 8 bits per channel, rows without padding.
struct RgbaIcon {
  const unsigned char* data = nullptr;
  std::size_t size = 0;
  int width = 0, height = 0;
};

struct AppContext {
  std::string product_name;
  std::string version_text;
  Version version;
  std::string identifier;
  std::string module_name;
  std::vector<std::string> authors;
  std::string description;

  std::vector<WindowConfig> windows;  // exactly one: "main"
  std::string frontend_dist;          // where the front-end folder was taken from
  std::vector<std::string> icons;     // packaging icon list
  std::vector<std::string> external_bin;
  bool global_api = true;             // the page's global API object is injected
  Capability capability;
  RgbaIcon default_window_icon;
  const AssetSet* assets = nullptr;
};

// Host command names the bridge offers; the capability grants them.
inline constexpr std::string_view kCmdEventListen = "host.event.listen";
inline constexpr std::string_view kCmdEventUnlisten = "host.event.unlisten";
inline constexpr std::string_view kCmdAppName = "host.app.name";
inline constexpr std::string_view kCmdAppVersion = "host.app.version";
inline constexpr std::string_view kCmdAppIdentifier = "host.app.identifier";

AppContext build_generated_context(const AssetSet& assets);

// Runs build_generated_context on a thread of its own with an 8 MiB stack and
// waits for it; an error text when that thread cannot be started.
platform::Result<AppContext> build_context_on_thread(const AssetSet& assets);

// The 32 x 32 default window icon compiled in from icons/.
RgbaIcon window_icon();

}  // namespace context
