#pragma once
// The keeper: a small process of the launcher's that ends what the launcher
// started when the launcher ends without stopping it (a kill, a crash, a
// fatal error, a display that went away). Every child that leads a process
// group of its own and ends with the launcher registers that group with the
// keeper before its exec, and the group is forgotten right before the child
// is reaped. When the launcher's end of their connection closes, however the
// launcher ended, the keeper sends SIGTERM to every registered group that
// still has a live member, SIGKILL a second later to those that still have
// one, logs one line for each group it signalled and exits. It never
// signals a group that was not registered, nor the launcher's group or its
// own. A keeper found gone later (a send to it fails) is reported once,
// through platform/report.h, and the launcher runs on without one. Once
// end_keeper has begun nothing more is sent to it.
#include <string>

#include "platform/result.h"

namespace platform {

// Forks the keeper. Only at the very start of main, before the launcher
// opens anything: the keeper keeps nothing of it but its connection. An
// error text when it cannot be started; the launcher then runs without one.
Failure start_keeper();

// Why start_keeper failed, for a later log line; nothing when the keeper
// runs or was never asked for.
Failure keeper_start_failure();

// The file the keeper appends its lines to (the launcher's log). The keeper
// opens it only when it has a line to write.
void keeper_log_to(const std::string& path);

// For an orderly end, once the launcher has stopped its children: the keeper
// ends whatever is still registered, as above, and exits; returns once it
// has. Nothing without a keeper, and nothing the second time.
void end_keeper();

}  // namespace platform
