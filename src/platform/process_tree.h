#pragma once
// Ending whole process trees and telling whether a process is gone, each from
// a fresh reading of the system's process table.
#include "platform/process.h"

namespace platform {

// Forced kill of `pid` and every descendant. The whole tree is read before any
// of it is killed, so children re-parented by the first kills are not missed.
// Failures are not reported; pid 0 and the launcher itself are never killed.
void kill_process_tree(Pid pid);

// True when no process has `pid`, or only a zombie that waits to be reaped.
bool process_gone(Pid pid);

}  // namespace platform
