#pragma once
// The signal state the launcher runs with, whatever its parent handed on.

namespace platform {

// SIGCHLD back at its default and no signal blocked. An ignored SIGCHLD
// survives exec and makes the kernel reap every child itself, so no wait for
// one could succeed; a blocked SIGTERM, SIGINT or SIGHUP never reaches the
// handlers that end the launcher in order. Only at the very start of main,
// before the keeper is forked and before any thread or child starts.
void reset_inherited_signals();

}  // namespace platform
