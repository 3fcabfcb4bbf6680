// The real host layer driven through a probe program: the bridge at the
// host's own origin, at an allowed origin and at a foreign one, the asset
// scheme, events from a worker thread, and the run events up to exit.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>

#include "host_test_util.h"

using nlohmann::json;
using namespace hosttest;

namespace {

bool has_display() { return std::getenv("DISPLAY") != nullptr; }

// A page server on `host` (127.0.0.1 unless said) at a port of the system's
// choice. `page_name` is a pattern: ".*" serves the page at every path.
struct PageServer {
  httplib::Server server;
  std::string host;
  int port = 0;
  std::thread thread;
  std::mutex mu;
  std::vector<std::string> posted;

  explicit PageServer(std::string page_name, std::string page, std::string on = "127.0.0.1") : host(std::move(on)) {
    server.Get("/" + page_name, [page](const httplib::Request&, httplib::Response& res) {
      res.set_content(page, "text/html; charset=utf-8");
    });
    server.Post("/result", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mu);
      posted.push_back(req.body);
      res.set_content("ok", "text/plain");
    });
    port = server.bind_to_any_port(host);
    thread = std::thread([this] { server.listen_after_bind(); });
  }
  ~PageServer() {
    server.stop();
    thread.join();
  }
  std::optional<std::string> wait_post(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      {
        std::lock_guard lock(mu);
        if (!posted.empty()) return posted.front();
      }
      std::this_thread::sleep_for(50ms);
    }
    return std::nullopt;
  }
  std::string origin() const {
    const bool ipv6 = host.find(':') != std::string::npos;
    return "http://" + (ipv6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
  }
};

constexpr const char* kHelpers = R"JS(
  const api = window.__TESSARYN__;
  const settle = (p) => p.then((v) => ({ ok: true, value: typeof v === 'function' ? 'function' : v }),
                               (e) => ({ ok: false, error: String(e) }));
)JS";

// At an origin the host allows for page commands: those pass, host commands
// do not, and events do not reach it even when it listens on the DOM.
std::string allowed_page() {
  return std::string("<!DOCTYPE html><meta charset=utf-8><script>") + kHelpers + R"JS(
  (async () => {
    let leaked = 0;
    document.addEventListener('tessaryn-bridge-event', () => { leaked++; }, true);
    await api.command.invoke('report', { step: 'allowed-loaded', origin: location.origin });
    await api.command.invoke('report', { step: 'allowed-name', r: await settle(api.command.invoke('host.app.name')) });
    await api.command.invoke('report', { step: 'allowed-listen', r: await settle(api.event.listen('status', () => {})) });
    await api.command.invoke('report', { step: 'allowed-echo', r: await settle(api.command.invoke('echo', { x: 2 })) });
    await new Promise((r) => setTimeout(r, 700));
    await api.command.invoke('report', { step: 'allowed-leak', leaked });
    await api.command.invoke('next');
  })();
</script>)JS";
}

// At a foreign origin: the object is there, and every call is refused at once.
std::string foreign_page() {
  return std::string("<!DOCTYPE html><meta charset=utf-8><script>") + kHelpers + R"JS(
  (async () => {
    const out = { has: typeof api };
    if (api) {
      out.name = await settle(api.command.invoke('host.app.name'));
      out.report = await settle(api.command.invoke('report', { step: 'foreign' }));
      out.listen = await settle(api.event.listen('status', () => {}));
    }
    await fetch('/result', { method: 'POST', body: JSON.stringify(out) });
  })();
</script>)JS";
}

std::map<std::string, json> reports(Child& probe) {
  std::map<std::string, json> out;
  for (const std::string& line : probe.lines()) {
    if (line.rfind("report ", 0) != 0) continue;
    json j = json::parse(line.substr(7), nullptr, false);
    if (j.is_object() && j.contains("step")) out[j["step"].get<std::string>()] = j;
  }
  return out;
}

bool starts(const std::string& line, const std::string& prefix) { return line.rfind(prefix, 0) == 0; }

// The program's last lines, for a failure message: a long list is cut short
// at the front by the printer.
std::string last_lines(Child& program, size_t count = 12) {
  auto lines = program.lines();
  if (lines.size() > count) lines.erase(lines.begin(), lines.end() - static_cast<long>(count));
  return testing::PrintToString(lines);
}


TEST(HostBridge, PagesAtTheOwnAnAllowedAndAForeignOrigin) {
  if (!has_display()) GTEST_SKIP() << "no X display (run under xvfb-run)";
  PageServer allowed("allowed.html", allowed_page());
  PageServer foreign("foreign.html", foreign_page());
  ASSERT_GT(allowed.port, 0);
  ASSERT_GT(foreign.port, 0);
  TempDir home;
  Child probe({TESSARYN_HOST_PROBE, home.path + "/data", "--allow", allowed.origin(), "--next",
               allowed.origin() + "/allowed.html", "--next", foreign.origin() + "/foreign.html"},
              {{"HOME", home.path}});
  ASSERT_TRUE(probe.started());
  ASSERT_TRUE(probe.wait_line([](auto& l) { return starts(l, "report {\"step\":\"allowed-leak\""); }, 60s))
      << testing::PrintToString(probe.lines());
  auto posted = foreign.wait_post(30s);
  ASSERT_TRUE(posted) << testing::PrintToString(probe.lines());

  auto r = reports(probe);
  // Own origin: the page is served with its text intact and every call gets
  // an answer.
  EXPECT_EQ(r["loaded"]["origin"], "tessaryn://localhost/index.html");
  EXPECT_EQ(r["loaded"]["text"], "sonda \xc3\xb1");
  EXPECT_EQ(r["name"]["value"], "Tessaryn");
  EXPECT_EQ(r["version"]["value"], "0.2.1");
  EXPECT_EQ(r["identifier"]["value"], "com.quendalworks.tessaryn");
  EXPECT_EQ(r["unknown"]["ok"], false);
  EXPECT_NE(r["unknown"]["error"].get<std::string>().find("no_such_command"), std::string::npos);
  EXPECT_EQ(r["unknown-host"]["ok"], false);
  EXPECT_NE(r["unknown-host"]["error"].get<std::string>().find("host.window.close"), std::string::npos);
  EXPECT_EQ(r["echo"]["value"], json({{"text", "</script>\"\u2028"}}));
  EXPECT_EQ(r["later"]["value"], "later");
  EXPECT_EQ(r["dropped"]["ok"], false);
  EXPECT_NE(r["dropped"]["error"].get<std::string>().find("dropped"), std::string::npos);
  EXPECT_EQ(r["css"]["status"], 200);
  EXPECT_EQ(r["css"]["type"], "text/css; charset=utf-8");
  EXPECT_NE(r["css"]["text"].get<std::string>().find("#16324A"), std::string::npos);
  EXPECT_EQ(r["missing"]["status"], 404);
  EXPECT_EQ(r["odd"]["status"], 200);
  EXPECT_EQ(r["event"]["event"], "status");
  EXPECT_TRUE(r["event"]["payload"].contains("n"));
  EXPECT_EQ(r["next"]["ok"], true);

  // Allowed origin: page commands only.
  EXPECT_EQ(r["allowed-loaded"]["origin"], allowed.origin());
  EXPECT_EQ(r["allowed-name"]["r"]["ok"], false);
  EXPECT_EQ(r["allowed-listen"]["r"]["ok"], false);
  EXPECT_EQ(r["allowed-echo"]["r"]["value"], json({{"x", 2}}));
  EXPECT_EQ(r["allowed-leak"]["leaked"], 0);

  // Foreign origin: nothing at all.
  json f = json::parse(*posted);
  EXPECT_EQ(f["has"], "object");
  EXPECT_EQ(f["name"]["ok"], false);
  EXPECT_EQ(f["report"]["ok"], false);
  EXPECT_EQ(f["listen"]["ok"], false);
  EXPECT_EQ(r.count("foreign"), 0u);

  probe.signal(SIGTERM);
  EXPECT_EQ(probe.wait_exit(20s), 0);
}

// Two frames of one page at the host's own origin: the one sandboxed without
// allow-same-origin has an opaque origin, and gets neither page commands nor
// host commands; the other gets both.
TEST(HostBridge, AFrameWithAnOpaqueOriginGetsNoCommand) {
  if (!has_display()) GTEST_SKIP() << "no X display (run under xvfb-run)";
  TempDir home;
  Child probe({TESSARYN_HOST_PROBE, home.path + "/data", "--next", "tessaryn://localhost/sandbox.html"},
              {{"HOME", home.path}});
  ASSERT_TRUE(probe.started());
  for (const char* step : {"frame-sandboxed", "frame-plain"}) {
    const std::string prefix = std::string("report {\"step\":\"") + step + "\"";
    ASSERT_TRUE(probe.wait_line([&](auto& l) { return starts(l, prefix); }, 60s))
        << step << ": " << testing::PrintToString(probe.lines());
  }
  auto r = reports(probe);
  const json& sandboxed = r["frame-sandboxed"];
  EXPECT_EQ(sandboxed["origin"], "null");
  // Refused by the world, which is not there, or by the host.
  auto refused = [](const json& result) {
    if (result.value("ok", true) || !result.contains("error")) return false;
    const std::string error = result["error"].get<std::string>();
    return error.find("puente no disponible") != std::string::npos ||
           error.find("origen no permitido") != std::string::npos;
  };
  for (const char* call : {"echo", "name", "listen"}) EXPECT_TRUE(refused(sandboxed[call])) << call << ": " << sandboxed.dump();
  const json& plain = r["frame-plain"];
  EXPECT_EQ(plain["origin"], "tessaryn://localhost");
  EXPECT_EQ(plain["echo"]["value"], json({{"x", 1}}));
  EXPECT_EQ(plain["name"]["value"], "Tessaryn");
  EXPECT_EQ(plain["listen"]["value"], "function");
  probe.signal(SIGTERM);
  EXPECT_EQ(probe.wait_exit(20s), 0);
}

// A refused close keeps the window; a signal runs the exit request, the
// window's end and the loop's end, in that order, and exits with code 0.
TEST(HostRunEvents, RefusedCloseThenSignal) {
  if (!has_display()) GTEST_SKIP() << "no X display (run under xvfb-run)";
  TempDir home;
  Child probe({TESSARYN_HOST_PROBE, home.path + "/data", "--refuse-close"}, {{"HOME", home.path}});
  Display x;
  ASSERT_TRUE(x.ok());
  auto w = x.find_window(probe.pid(), "Tessaryn", 30s);
  ASSERT_TRUE(w) << testing::PrintToString(probe.lines());
  // The second close reaches the handler only after the first one was
  // answered, and only if the window is still there.
  for (int nth = 1; nth <= 2; ++nth) {
    x.request_close(*w);
    int seen = 0;
    ASSERT_TRUE(probe.wait_line([&](auto& l) { return l == "event CloseRequested main" && ++seen == nth; }, 30s))
        << "close " << nth << ": " << testing::PrintToString(probe.lines());
  }
  EXPECT_TRUE(x.find_window(probe.pid(), "Tessaryn", 0ms)) << "a refused close closed the window";
  EXPECT_FALSE(probe.wait_exit(0ms));

  probe.signal(SIGHUP);
  EXPECT_EQ(probe.wait_exit(20s), 0);
  std::vector<std::string> ends;
  for (const auto& l : probe.lines())
    if (starts(l, "event ") && l != "event WindowOther main" && l != "event CloseRequested main") ends.push_back(l);
  EXPECT_EQ(ends, (std::vector<std::string>{"event ExitRequested ", "event WindowDestroyed main", "event Exit "}));
}

// What the handlers and tasks throw is logged with its text, and the host
// goes on: the page runs, and a signal still ends it in order.
TEST(HostRunEvents, ThrowsOfHandlersAndTasksAreLogged) {
  if (!has_display()) GTEST_SKIP() << "no X display (run under xvfb-run)";
  TempDir home;
  Child probe({TESSARYN_HOST_PROBE, home.path + "/data", "--throwing"}, {{"HOME", home.path}});
  for (const char* line : {"log ERROR: excepción en el arranque: prueba: arranque",
                           "log ERROR: excepción en una tarea del hilo principal: prueba: tarea",
                           "log ERROR: excepción en un evento de ejecución: prueba: evento"}) {
    EXPECT_TRUE(probe.wait_line([&](auto& l) { return l == line; }, 15s)) << line;
  }
  EXPECT_TRUE(probe.wait_line([](auto& l) { return starts(l, "report {\"step\":\"next\""); }, 30s));
  probe.signal(SIGTERM);
  EXPECT_EQ(probe.wait_exit(20s), 0);
  EXPECT_TRUE(probe.wait_line([](auto& l) { return l == "event Exit "; }, 0ms));
}

TEST(HostRunEvents, HonouredCloseEndsWithCodeZero) {
  if (!has_display()) GTEST_SKIP() << "no X display (run under xvfb-run)";
  TempDir home;
  Child probe({TESSARYN_HOST_PROBE, home.path + "/data"}, {{"HOME", home.path}});
  Display x;
  auto w = x.find_window(probe.pid(), "Tessaryn", 30s);
  ASSERT_TRUE(w);
  x.request_close(*w);
  EXPECT_EQ(probe.wait_exit(20s), 0);
  EXPECT_TRUE(probe.wait_line([](auto& l) { return l == "event WindowDestroyed main"; }, 0ms));
  EXPECT_TRUE(probe.wait_line([](auto& l) { return l == "event Exit "; }, 0ms));
}

// Status updates on the main thread and on workers, in turn, through the
// launcher's own update_status: the page gets them in the order they were
// published, every one of them.
TEST(HostEvents, StatusReachesThePageInPublicationOrder) {
  if (!has_display()) GTEST_SKIP() << "no X display (run under xvfb-run)";
  TempDir home;
  Child probe({TESSARYN_HOST_PROBE, home.path + "/data", "--next", "tessaryn://localhost/status.html"},
              {{"HOME", home.path}, {"APPDATA", home.path}});
  auto line = probe.wait_line([](auto& l) { return starts(l, "report {\"step\":\"status-order\""); }, 60s);
  ASSERT_TRUE(line) << testing::PrintToString(probe.lines());
  json expected = json::array();
  for (int percent = 1; percent <= 40; ++percent) expected.push_back(percent);
  EXPECT_EQ(json::parse(line->substr(7))["seen"], expected);
  probe.signal(SIGTERM);
  EXPECT_EQ(probe.wait_exit(20s), 0);
}

// What the drop tests drop: a page that paints the window red, as a link to
// a server and as a file.
constexpr unsigned kRed = 0xFF0000, kDropPage = 0xE8D8C0;
constexpr const char* kRedPage = "<!DOCTYPE html><body style='background:#FF0000'></body>";

struct RedLink {
  PageServer site{"red.html", kRedPage};
  std::string url = site.origin() + "/red.html";
  DragOffer offer{{"text/uri-list", url + "\r\n"}, {"_NETSCAPE_URL", url + "\nred"}};
};

// A probe showing `page` (which reports "drop-page" once loaded), its window
// and a point on the page outside any drop zone or field.
struct DropScene {
  TempDir home;
  DragOffer file_offer;
  std::unique_ptr<Child> probe;
  Display x;
  unsigned long window = 0;
  Geometry g;
  int plain_x = 0, plain_y = 0;

  void open(const std::string& page, const std::string& allow, const std::vector<std::string>& more = {}) {
    { std::ofstream(home.path + "/red.html") << kRedPage; }
    file_offer = {{"text/uri-list", "file://" + home.path + "/red.html\r\n"}};
    std::vector<std::string> argv{TESSARYN_HOST_PROBE, home.path + "/data", "--allow", allow, "--next", page};
    argv.insert(argv.end(), more.begin(), more.end());
    probe = std::make_unique<Child>(argv, std::vector<std::pair<std::string, std::string>>{{"HOME", home.path}});
    auto w = x.find_window(probe->pid(), "Tessaryn", 30s);
    ASSERT_TRUE(w);
    window = *w;
    ASSERT_TRUE(probe->wait_line([](auto& l) { return starts(l, "report {\"step\":\"drop-page\""); }, 30s))
        << testing::PrintToString(probe->lines());
    auto geometry = x.geometry(window);
    ASSERT_TRUE(geometry);
    g = *geometry;
    plain_x = g.x + 200;
    plain_y = g.y + 600;
    ASSERT_TRUE(x.wait_colour(plain_x, plain_y, kDropPage, 10s));
  }
  // The page was loaded once, and a signal still ends the probe in order.
  void close() {
    auto lines = probe->lines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](auto& l) { return starts(l, "report {\"step\":\"drop-page\""); }),
              1)
        << "the page was loaded again";
    probe->signal(SIGTERM);
    EXPECT_EQ(probe->wait_exit(20s), 0);
  }
};

// Drops between two X clients: this test drags, the probe's window takes
// the drop. Whatever page the window shows, nothing dropped onto it replaces
// the page, and each drop reaches the handler as a run event; the page's
// drop zone and its text field still get what is dropped on them.
TEST(HostDrops, TheWindowKeepsItsPageWhateverIsDropped) {
  if (!has_display()) GTEST_SKIP() << "no X display (run under xvfb-run)";
  RedLink red;
  PageServer drop_site("drop.html", read_file(TESSARYN_PROBE_PAGES "/drop.html"));
  const std::string link = red.url;
  const DragOffer& link_offer = red.offer;
  const std::string pages[] = {"tessaryn://localhost/drop.html", drop_site.origin() + "/drop.html"};
  for (const std::string& page : pages) {
    SCOPED_TRACE(page);
    DropScene scene;
    ASSERT_NO_FATAL_FAILURE(scene.open(page, drop_site.origin()));
    Child& probe = *scene.probe;
    Display& x = scene.x;
    const unsigned long w = scene.window;
    const Geometry& g = scene.g;
    const DragOffer& file_offer = scene.file_offer;
    const int plain_x = scene.plain_x, plain_y = scene.plain_y;
    auto report_of = [&](const std::string& step, size_t nth) -> json {
      const std::string prefix = "report {\"step\":\"" + step + "\"";
      size_t seen = 0;
      auto line = probe.wait_line([&](auto& l) { return starts(l, prefix) && ++seen == nth; }, 10s);
      return line ? json::parse(line->substr(7)) : json();
    };
    long dropped = 0;
    auto drop = [&](int at_x, int at_y, const DragOffer& offer) {
      DropOutcome o = x.drop(w, g.x + at_x, g.y + at_y, offer, 20s);
      EXPECT_TRUE(o.dropped && o.finished) << "the window refused the drop";
      dropped += o.dropped;
    };
    auto page_stays = [&] {
      EXPECT_FALSE(x.wait_colour(plain_x, plain_y, kRed, 1500ms)) << "what was dropped replaced the page";
    };

    // Onto the page, which takes nothing: a file, a link, an address as text.
    drop(200, 600, file_offer);
    page_stays();
    drop(200, 600, link_offer);
    page_stays();
    drop(200, 600, {{"text/plain;charset=utf-8", link}, {"UTF8_STRING", link}});
    page_stays();

    // The drop zone gets its drops, the field its text.
    drop(50, 50, link_offer);
    EXPECT_EQ(report_of("zone", 1)["uris"], link + "\r\n");
    drop(50, 50, file_offer);
    EXPECT_TRUE(report_of("zone", 2).is_object()) << "the zone got no file drop";
    drop(600, 30, {{"text/plain;charset=utf-8", "hola \xc3\xb1"}});
    EXPECT_EQ(report_of("field", 1)["value"], "hola \xc3\xb1");
    drop(600, 30, file_offer);
    page_stays();

    EXPECT_EQ(x.pixel(plain_x, plain_y), kDropPage);
    auto lines = probe.lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "event DragDrop main"), dropped);
    scene.close();
  }
}

// A page that stops the drag events at the document in the capture phase,
// without cancelling them, leaves the drop to the web view, which would load
// what was dropped in place of the page. The host refuses that navigation and
// logs it; the page's own drop zone still gets its drops.
TEST(HostDrops, APageThatStopsTheDragEventsKeepsItsPlace) {
  if (!has_display()) GTEST_SKIP() << "no X display (run under xvfb-run)";
  RedLink red;
  PageServer drop_site("drop-stop.html", read_file(TESSARYN_PROBE_PAGES "/drop-stop.html"));
  const std::string pages[] = {"tessaryn://localhost/drop-stop.html", drop_site.origin() + "/drop-stop.html"};
  const std::string file_refused = "log navegacion de un soltado rechazada: file://";
  const std::string link_refused = "log navegacion de un soltado rechazada: " + red.site.origin();
  for (const std::string& page : pages) {
    SCOPED_TRACE(page);
    DropScene scene;
    ASSERT_NO_FATAL_FAILURE(scene.open(page, drop_site.origin()));
    Display& x = scene.x;
    Child& probe = *scene.probe;
    // A file the web view loads from a drop only at times; a link always.
    // Neither replaces the page.
    ASSERT_TRUE(x.drop(scene.window, scene.plain_x, scene.plain_y, scene.file_offer, 20s).dropped)
        << "the window refused the drop";
    EXPECT_FALSE(x.wait_colour(scene.plain_x, scene.plain_y, kRed, 1500ms)) << "the dropped file replaced the page";
    ASSERT_TRUE(x.drop(scene.window, scene.plain_x, scene.plain_y, red.offer, 20s).dropped)
        << "the window refused the drop";
    EXPECT_TRUE(probe.wait_line([&](auto& l) { return l == link_refused; }, 20s))
        << "no refusal logged: " << testing::PrintToString(probe.lines());
    EXPECT_FALSE(x.wait_colour(scene.plain_x, scene.plain_y, kRed, 1500ms)) << "the dropped link replaced the page";

    DropOutcome o = x.drop(scene.window, scene.g.x + 50, scene.g.y + 50, red.offer, 20s);
    EXPECT_TRUE(o.dropped && o.finished);
    EXPECT_TRUE(probe.wait_line([&](auto& l) { return starts(l, "report {\"step\":\"zone\""); }, 10s))
        << "the zone got no drop";
    std::vector<std::string> logged;
    for (const auto& l : probe.lines())
      if (starts(l, "log ")) logged.push_back(l);
    // Nothing else is refused: not what the zone took.
    if (!logged.empty() && logged.front() == file_refused) logged.erase(logged.begin());
    EXPECT_EQ(logged, std::vector<std::string>{link_refused});
    scene.close();
  }
}

// A page that takes the drag outside its zone (it cancels the dragover) and
// then stops the drop there without cancelling it gets a drop event, and
// the web view would still load the drop: the page stays.
TEST(HostDrops, APageThatTakesTheDragButStopsTheDropKeepsItsPlace) {
  if (!has_display()) GTEST_SKIP() << "no X display (run under xvfb-run)";
  RedLink red;
  DropScene scene;
  ASSERT_NO_FATAL_FAILURE(scene.open("tessaryn://localhost/drop-stop.html?take=1", red.site.origin()));
  DropOutcome o = scene.x.drop(scene.window, scene.plain_x, scene.plain_y, red.offer, 20s);
  ASSERT_TRUE(o.dropped) << "the window refused the drop";
  EXPECT_FALSE(scene.x.wait_colour(scene.plain_x, scene.plain_y, kRed, 1500ms)) << "the dropped link replaced the page";
  scene.close();
}

// An editor's drop handler that stops a drop outside its zone without
// cancelling it, in any of the ways pages write that, and a file field over
// the page that is offered a link or text: the web view would load what was
// dropped, though the page got the drop as a drop event. What the page
// takes itself, its zone's drops and files on its file field, it still gets.
TEST(HostDrops, AnEditorPageThatStopsADropWithoutCancellingItKeepsItsPlace) {
  if (!has_display()) GTEST_SKIP() << "no X display (run under xvfb-run)";
  RedLink red;
  const DragOffer text_offer{{"text/plain;charset=utf-8", red.url}, {"UTF8_STRING", red.url}};
  struct Row {
    std::string name, query;
    enum { Link, Text, File } what;
    bool on_zone;
    std::string taken;  // the page's report of what it took, if it takes it
  };
  const Row rows[] = {
      {"a drop handler that sets cancelBubble", "stop=cancelBubble", Row::Link, false, ""},
      {"a drop handler that calls Event.prototype.stopPropagation", "stop=stopPropagation.call", Row::Link, false, ""},
      {"a drop handler that calls Event.prototype.stopImmediatePropagation", "stop=stopImmediatePropagation.call",
       Row::Link, false, ""},
      {"a link on a file field over the page", "attach=1", Row::Link, false, ""},
      {"an address as text on a file field over the page", "attach=1", Row::Text, false, ""},
      {"a file on a file field over the page", "attach=1", Row::File, false, "attach"},
      {"a link on the zone of a page that stops drops elsewhere", "stop=cancelBubble", Row::Link, true, "zone"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    DropScene scene;
    ASSERT_NO_FATAL_FAILURE(scene.open("tessaryn://localhost/drop-editor.html?" + row.query, red.site.origin()));
    const DragOffer& offer = row.what == Row::Link ? red.offer : row.what == Row::Text ? text_offer : scene.file_offer;
    const int at_x = row.on_zone ? scene.g.x + 200 : scene.plain_x, at_y = row.on_zone ? scene.g.y + 150 : scene.plain_y;
    DropOutcome o = scene.x.drop(scene.window, at_x, at_y, offer, 20s);
    ASSERT_TRUE(o.dropped && o.finished) << "the window refused the drop";
    if (!row.taken.empty()) {
      const std::string taken = "report {\"step\":\"" + row.taken + "\"";
      EXPECT_TRUE(scene.probe->wait_line([&](auto& l) { return starts(l, taken); }, 10s))
          << "the page did not get what was dropped: " << last_lines(*scene.probe);
    }
    EXPECT_FALSE(scene.x.wait_colour(scene.plain_x, scene.plain_y, kRed, 1500ms)) << "what was dropped replaced the page";
    scene.close();
  }
}

// A drag from another widget of the web view's own process, as the file
// chooser of a file field is, onto a page that stops the drag events: the
// web view would load it as any drop from outside, and it is refused.
TEST(HostDrops, ADragFromAnotherWidgetOfTheProcessIsRefused) {
  if (!has_display()) GTEST_SKIP() << "no X display (run under xvfb-run)";
  RedLink red;
  DropScene scene;
  ASSERT_NO_FATAL_FAILURE(
      scene.open("tessaryn://localhost/drop-stop.html", red.site.origin(), {"--drag-source", red.url}));
  auto source = scene.x.find_window(scene.probe->pid(), "Origen", 30s);
  ASSERT_TRUE(source);
  auto from = scene.x.geometry(*source);
  ASSERT_TRUE(from);
  ASSERT_LT(from->x + from->width, scene.g.x) << "the source window lies over the web view";
  ASSERT_TRUE(scene.x.drag_pointer(from->x + from->width / 2, from->y + from->height / 2, scene.plain_x, scene.plain_y))
      << "no XTest";
  EXPECT_TRUE(scene.probe->wait_line(
      [&](auto& l) { return l == "log navegacion de un soltado rechazada: " + red.site.origin(); }, 20s))
      << "no refusal logged: " << last_lines(*scene.probe);
  EXPECT_FALSE(scene.x.wait_colour(scene.plain_x, scene.plain_y, kRed, 1500ms)) << "the dragged link replaced the page";
  scene.close();
}

// Links that a drag source exports as they were written, not as a browser
// writes them: the web view reads each by the URL Standard and loads what
// it names, an address the host only finds when it reads the link the same
// way. Each drop onto the page that stops the drag events is refused and
// logged, and the page stays.
TEST(HostDrops, EverySpellingOfADroppedLinkIsRefused) {
  if (!has_display()) GTEST_SKIP() << "no X display (run under xvfb-run)";
  PageServer red(".*", kRedPage);
  PageServer red6(".*", kRedPage, "::1");
  ASSERT_GT(red.port, 0);
  DropScene scene;
  ASSERT_NO_FATAL_FAILURE(scene.open("tessaryn://localhost/drop-stop.html", red.origin()));
  const std::string at = "127.0.0.1:" + std::to_string(red.port), here = red.origin();
  struct Spelling {
    std::string link, origin;  // as dropped; the origin logged
  };
  std::vector<Spelling> spellings{
      {"http://" + at + "/{x}", here},
      {"http://" + at + "/?q=\"x\"", here},
      {"http://" + at + "/a`b", here},
      {"http://127.1:" + std::to_string(red.port) + "/", here},
      {"http://2130706433:" + std::to_string(red.port) + "/", here},
      {"http://" + at + "\\x", here},
      {"http:" + at + "/x", here},
      {"http://" + at + "/\xc3\xb1", here},
      {"file://localhost" + scene.home.path + "/red.html", "file://"},
  };
  if (red6.port > 0) spellings.push_back({"http://[0:0::1]:" + std::to_string(red6.port) + "/", red6.origin()});
  else ADD_FAILURE() << "no server on [::1]: the IPv6 spelling is not tried";

  const std::string refusal = "log navegacion de un soltado rechazada: ";
  // The web view does not always load the first file dropped on a page; it
  // loads the later ones. Refused or not, this one leaves the page.
  ASSERT_TRUE(scene.x.drop(scene.window, scene.plain_x, scene.plain_y, scene.file_offer, 20s).dropped);
  EXPECT_FALSE(scene.x.wait_colour(scene.plain_x, scene.plain_y, kRed, 1500ms)) << "the dropped file replaced the page";
  for (const Spelling& s : spellings) {
    SCOPED_TRACE(s.link);
    const DragOffer offer{{"text/uri-list", s.link + "\r\n"}, {"_NETSCAPE_URL", s.link + "\nenlace"}};
    const size_t before = scene.probe->lines().size();
    ASSERT_TRUE(scene.x.drop(scene.window, scene.plain_x, scene.plain_y, offer, 20s).dropped)
        << "the window refused the drop";
    size_t at = 0;
    auto line = scene.probe->wait_line([&](auto& l) { return at++ >= before && starts(l, refusal); }, 20s);
    ASSERT_TRUE(line) << "no refusal logged: " << last_lines(*scene.probe);
    EXPECT_EQ(*line, refusal + s.origin);
    EXPECT_FALSE(scene.x.wait_colour(scene.plain_x, scene.plain_y, kRed, 1500ms)) << "the dropped link replaced the page";
  }
  scene.close();
}

// Drops that the web view does not load: a drag that began in the page (an
// accidental drag of a link), and a drop that the page's zone took. Neither
// holds back what comes next: a click on the link, or what the page does
// with the address it took, all at once.
TEST(HostDrops, OnlyTheLoadThatADropMakesIsRefused) {
  if (!has_display()) GTEST_SKIP() << "no X display (run under xvfb-run)";
  PageServer red(".*", kRedPage);
  const std::string link = red.origin() + "/red.html";
  const DragOffer link_offer{{"text/uri-list", link + "\r\n"}, {"_NETSCAPE_URL", link + "\nenlace"}};
  // Points of the pages: their link, their zone, the frame the zone opens.
  constexpr int kLinkX = 530, kLinkY = 425, kZoneX = 200, kZoneY = 150, kFrameX = 1000, kFrameY = 400;
  struct Case {
    std::string name, page;
    std::function<void(DropScene&)> act;
    int red_x = 200, red_y = 600;  // where the page shows the red one then
  };
  auto drag_link_to = [](int to_x, int to_y, const std::string& sign) {
    return [=](DropScene& s) {
      ASSERT_TRUE(s.x.drag_pointer(s.g.x + kLinkX, s.g.y + kLinkY, s.g.x + to_x, s.g.y + to_y)) << "no XTest";
      ASSERT_TRUE(s.probe->wait_line([&](auto& l) { return starts(l, sign); }, 20s))
          << "the drag was not dropped: " << testing::PrintToString(s.probe->lines());
    };
  };
  auto drop_on_zone = [&](DropScene& s) {
    DropOutcome o = s.x.drop(s.window, s.g.x + kZoneX, s.g.y + kZoneY, link_offer, 20s);
    ASSERT_TRUE(o.dropped && o.finished) << "the window refused the drop";
  };
  auto click_link = [](DropScene& s) { ASSERT_TRUE(s.x.click(s.g.x + kLinkX, s.g.y + kLinkY)) << "no XTest"; };
  const std::string plain = "tessaryn://localhost/drop.html?link=" + link;
  const std::string stops = "tessaryn://localhost/drop-stop.html?link=" + link;
  const Case cases[] = {
      {"a link dragged onto the page, then clicked", plain,
       [&](DropScene& s) {
         drag_link_to(200, 700, "event DragDrop main")(s);
         click_link(s);
       }},
      {"a link dragged onto the zone of a page that stops drags, then clicked", stops,
       [&](DropScene& s) {
         drag_link_to(kZoneX, kZoneY, "report {\"step\":\"zone\"")(s);
         click_link(s);
       }},
      {"a link dropped from outside onto the zone, then clicked", stops,
       [&](DropScene& s) {
         drop_on_zone(s);
         click_link(s);
       }},
      {"the zone opens what it took in a frame", stops + "&then=frame", drop_on_zone, kFrameX, kFrameY},
      {"the zone follows what it took by a click", stops + "&then=click", drop_on_zone},
      {"the zone moves the page to what it took", stops + "&then=assign", drop_on_zone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DropScene scene;
    ASSERT_NO_FATAL_FAILURE(scene.open(c.page, red.origin()));
    ASSERT_NO_FATAL_FAILURE(c.act(scene));
    EXPECT_TRUE(scene.x.wait_colour(scene.g.x + c.red_x, scene.g.y + c.red_y, kRed, 20s))
        << "the red page did not load: " << testing::PrintToString(scene.probe->lines());
    auto lines = scene.probe->lines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](auto& l) { return starts(l, "log "); }), 0)
        << testing::PrintToString(lines);
    scene.close();
  }
}

}  // namespace
