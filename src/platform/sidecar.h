#pragma once
// The sidecar facility: a packaged executable beside the launcher's own,
// started with pipes on its standard streams. Reader threads cut its output
// into line events; a waiter reports its end, and reaps it once its handle is
// given up. The channel closes once the child has ended and its output is
// drained.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/process.h"
#include "platform/seam.h"

namespace platform {

struct SidecarEvent {
  enum class Kind { Stdout, Stderr, Error, Terminated };
  Kind kind;
  std::string bytes;    // Stdout/Stderr: one line with its own line end; Error: the text
  ExitStatus status{};  // Terminated
};

struct SidecarChannel;  // shared between the facility's threads and the receiver

// Receiving end of a sidecar's event channel.
class SidecarEvents {
 public:
  explicit SidecarEvents(std::shared_ptr<SidecarChannel> ch) : ch_(std::move(ch)) {}
  // Blocks for the next event; nothing once the channel is closed.
  std::optional<SidecarEvent> next();

 private:
  std::shared_ptr<SidecarChannel> ch_;
};

// Handle of a running sidecar. Move-only. While it is held, the child is not
// reaped even after it has ended, so its pid (and its process group) cannot
// pass to another program; giving it up (kill, or dropping it) lets the
// facility reap the child.
class SidecarChild {
 public:
  explicit SidecarChild(std::shared_ptr<SidecarChannel> ch) : ch_(std::move(ch)) {}
  SidecarChild(SidecarChild&& o) noexcept : ch_(std::move(o.ch_)) {}
  SidecarChild& operator=(SidecarChild&& o) noexcept {
    if (this != &o) {
      SidecarChild dropped(std::move(*this));
      ch_ = std::move(o.ch_);
    }
    return *this;
  }
  ~SidecarChild();

  Pid pid() const;
  // Forced kill of the child alone; gives up the handle, and the keeper
  // forgets the child's group, so a caller ends that group first. A child
  // that has already ended counts as killed and is not signalled. An error
  // text on failure, or when the handle was given up before.
  Failure kill();

 private:
  std::shared_ptr<SidecarChannel> ch_;
};

// The folder of the launcher's own executable; an error text when it cannot
// be determined.
Result<std::string> own_executable_dir();

// Where sidecar_command looks for sidecars: one seam (platform/seam.h). Only
// tests replace it, to start sidecars from a folder of their own or to see a
// launch whose folder cannot be found.
struct SidecarLookup {
  std::function<Result<std::string>()> folder;

  // own_executable_dir.
  static SidecarLookup real();
};

// The command for the sidecar `name` beside the launcher's own executable; an
// error text when that folder cannot be determined. The file may not exist:
// that shows at the launch.
Result<Command> sidecar_command(const std::string& name);

struct SpawnedSidecar {
  SidecarEvents events;
  SidecarChild child;
};
// Launches `cmd` with all three standard streams on pipes. The events come in
// this order: output lines as they are read, then, once the child has ended
// and what it left in the pipes is read, Terminated; then the channel
// closes, even when a descendant still holds the pipes open.
Result<SpawnedSidecar> spawn_sidecar(Command cmd);

}  // namespace platform
