#pragma once
// Ending whole process trees and telling whether a process is gone, each from
// a fresh reading of the system's process table.
#include "platform/process.h"

namespace platform {

// Forced kill of `pid`, every descendant and, when `pid` leads a process
// group, every member of that group (workers whose parent has ended are no
// longer its descendants). The whole tree is read before any of it is
// killed, so children re-parented by the first kills are not missed.
// Failures are not reported. Nothing is done for pid 0, for the launcher or
// one of its ancestors, whose trees hold the launcher itself, and the
// launcher's own group and its ancestors' groups are never signalled.
void kill_process_tree(Pid pid);

// True when no process has `pid`, or only a zombie that waits to be reaped.
bool process_gone(Pid pid);

}  // namespace platform
