// A small program on the real GTK/WebKit host with handlers of its own, so
// that tests can drive the bridge, the scheme and the run events directly.
//
//   tessaryn_host_probe <data_dir> [--allow ORIGIN] [--next URL]... [--refuse-close]
//
// It prints one line per thing that happens ("setup", "event <kind> <label>",
// "report <json>") and flushes each. Its pages come from tests/host/pages.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "context/context.h"
#include "host/host.h"

namespace context {
const AssetSet& probe_assets();
}

namespace {

std::mutex out_mu;
void say(const std::string& line) {
  std::lock_guard lock(out_mu);
  std::fprintf(stdout, "%s\n", line.c_str());
  std::fflush(stdout);
}

const char* kind_name(host::RunEventKind k) {
  switch (k) {
    case host::RunEventKind::Exit: return "Exit";
    case host::RunEventKind::ExitRequested: return "ExitRequested";
    case host::RunEventKind::CloseRequested: return "CloseRequested";
    case host::RunEventKind::WindowDestroyed: return "WindowDestroyed";
    case host::RunEventKind::WindowOther: return "WindowOther";
    case host::RunEventKind::DisplayLost: return "DisplayLost";
  }
  return "?";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const std::string data_dir = argv[1];
  std::string allow;
  std::deque<std::string> next;
  bool refuse_close = false;
  for (int i = 2; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--allow") && i + 1 < argc) allow = argv[++i];
    else if (!std::strcmp(argv[i], "--next") && i + 1 < argc) next.push_back(argv[++i]);
    else if (!std::strcmp(argv[i], "--refuse-close")) refuse_close = true;
  }

  auto ctx = context::build_context_on_thread(context::probe_assets());
  if (!ctx) return 3;

  host::Handlers handlers;
  handlers.setup = [&](host::Host& h) {
    say("setup");
    if (!allow.empty()) {
      auto err = host::allow_page_origin(h, allow);
      say(err ? "allow-error " + *err : "allowed " + allow);
    }
    // Events from a worker thread, as the launcher's status updates come.
    std::thread([&h] {
      for (int n = 1;; ++n) {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        if (host::emit_to_all(h, "status", "{\"n\":" + std::to_string(n) + "}")) return;
        host::emit_to_all(h, "other", "{\"n\":" + std::to_string(n) + "}");
      }
    }).detach();
  };
  handlers.invoke = [&](host::Host& h, host::CommandCall& call) {
    if (call.name == "report") {
      say("report " + call.args_json);
      call.resolve("null");
      return true;
    }
    if (call.name == "echo") {
      call.resolve(call.args_json);
      return true;
    }
    if (call.name == "later") {
      std::thread([resolve = call.resolve] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        resolve("\"later\"");
      }).detach();
      return true;
    }
    if (call.name == "dropped") return true;  // neither resolve nor reject
    if (call.name == "next") {
      if (next.empty()) {
        call.reject("no next page");
        return true;
      }
      const std::string url = next.front();
      next.pop_front();
      auto w = host::find_window(h, "main");
      auto err = w ? host::navigate(*w, url) : std::optional<std::string>("no window");
      if (err) call.reject(*err); else call.resolve("null");
      return true;
    }
    return false;
  };
  handlers.on_run_event = [&](host::Host& h, host::RunEvent& ev) {
    say(std::string("event ") + kind_name(ev.kind) + " " + ev.window_label);
    if (ev.kind == host::RunEventKind::CloseRequested) {
      if (refuse_close) ev.prevent_close = true;
      else host::request_exit(h, 0);
    }
  };

  auto h = host::build(*ctx, std::move(handlers), data_dir);
  if (!h) {
    say("build-error " + h.error());
    return 1;
  }
  say("built");
  host::run(**h);
}
