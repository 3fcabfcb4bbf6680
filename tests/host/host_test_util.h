#pragma once
// Helpers for tests of the real host under X: a child process whose output
// lines are collected, windows found by process id, and the X requests a
// window manager or a user would make.
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/ports.h"
#include "support/temp_dir.h"

namespace hosttest {

using namespace std::chrono_literals;

// An environment value that takes the variable away from the program
// instead: no real value holds a NUL.
inline const std::string kUnset("\0unset", 6);

// A started program with standard output and error read into lines; `env`
// is set over the test's own environment.
class Child {
 public:
  Child(const std::vector<std::string>& argv, const std::vector<std::pair<std::string, std::string>>& env);
  ~Child();  // kills the program if it still runs
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }
  bool started() const { return pid_ > 0; }
  // The first line for which `match` holds, waiting up to `timeout`.
  std::optional<std::string> wait_line(const std::function<bool(const std::string&)>& match,
                                       std::chrono::milliseconds timeout);
  std::vector<std::string> lines();
  // The exit code, or -1 on a signal, or nothing when it has not ended by then.
  std::optional<int> wait_exit(std::chrono::milliseconds timeout);
  void signal(int sig);

 private:
  // Shared with the reader thread, which may outlive this object: the
  // program's own children can hold the output pipe open after it ends.
  struct Output {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<std::string> lines;
  };
  pid_t pid_ = -1;
  std::shared_ptr<Output> out_ = std::make_shared<Output>();
  std::optional<int> exit_;
};

using TempDir = testsupport::TempDir;
using Env = std::vector<std::pair<std::string, std::string>>;

// A proxy address on this machine where nothing answers: a port held bound
// and never listened on, so every connection to it is refused at once. The
// proxy variables point every download of a program there (it then reaches
// no name server and no other machine); loopback addresses bypass proxies.
class DeadProxy {
 public:
  DeadProxy();
  std::string url() const;
  // http_proxy, https_proxy and all_proxy in both cases at url(), and empty
  // no-proxy lists, so that no setting of the user's lets a host through.
  Env env() const;

 private:
  platform::Result<platform::RefusingPort> port_;
};

class Display;

// Closes `window` of `program` as a window manager would, and again each time
// the program refuses the close and logs `refusal` in the log at `log_path`:
// a close that comes early in a start-up is refused, and the rule depends on
// an instant that only the program knows. The exit code, or nothing when the
// program has not ended within `timeout`.
std::optional<int> close_until_honoured(Display& x, unsigned long window, Child& program, const std::string& log_path,
                                        const std::string& refusal, std::chrono::milliseconds timeout);

std::string read_file(const std::string& path);
// The lines of a file that end in a line feed; a last piece without one may
// be an entry still being written and is left out.
std::vector<std::string> read_lines(const std::string& path);

struct Geometry {
  int x = 0, y = 0, width = 0, height = 0;
};

// What a drag source offers: each target (a MIME type or an X atom name such
// as UTF8_STRING) with its bytes.
using DragOffer = std::vector<std::pair<std::string, std::string>>;

struct DropOutcome {
  bool accepted = false;  // the target's last status accepted the drag
  bool dropped = false;   // the drop was sent (a refused drag is left instead)
  bool finished = false;  // the target reported the drop done
  std::vector<std::string> requested;  // targets the drop target asked for
};

// One X display connection.
class Display {
 public:
  explicit Display(const std::string& name = "");  // "" for $DISPLAY
  ~Display();
  bool ok() const { return dpy_ != nullptr; }

  // The viewable window of process `pid` titled `title`, waiting up to `timeout`.
  std::optional<unsigned long> find_window(pid_t pid, const std::string& title, std::chrono::milliseconds timeout);
  std::optional<Geometry> geometry(unsigned long window);      // inner size, position on the screen
  std::optional<std::pair<int, int>> min_size(unsigned long window);  // from WM_NORMAL_HINTS
  std::pair<int, int> screen_size();
  void request_close(unsigned long window);  // WM_DELETE_WINDOW, as a window manager sends it
  void request_resize(unsigned long window, int width, int height);
  // A window manager has taken the screen (_NET_SUPPORTING_WM_CHECK is set).
  bool has_window_manager();
  // The colour at a point of the root window as 0xRRGGBB.
  std::optional<unsigned> pixel(int x, int y);
  // Whether the point shows `colour` within `timeout`.
  bool wait_colour(int x, int y, unsigned colour, std::chrono::milliseconds timeout);
  // Whether some point of `area` of the screen shows `colour` within `timeout`.
  bool wait_colour_in(const Geometry& area, unsigned colour, std::chrono::milliseconds timeout);
  // Drags `offer` from a window of this connection to (x, y) of the screen
  // over `window` and drops it there, speaking XDND as any drag source
  // does, and serves the data that the target asks for.
  DropOutcome drop(unsigned long window, int x, int y, const DragOffer& offer, std::chrono::milliseconds timeout);
  // The pointer as a hand moves it (XTest): a click at (x, y) of the screen,
  // and a press at `from`, a move in small steps to `to` and a release there.
  // False when the server has no XTest.
  bool click(int x, int y);
  bool drag_pointer(int from_x, int from_y, int to_x, int to_y);

 private:
  void* dpy_ = nullptr;
};

}  // namespace hosttest
