#pragma once
// The launcher's own environment record. It is read from the process
// environment once and from then on changed only here, behind a lock, so that
// worker threads can change it while others start children: setenv beside
// getenv in other threads is a data race. Every child process is started from
// this record, and PATH look-ups use it.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform::env {

using Vars = std::vector<std::pair<std::string, std::string>>;

std::optional<std::string> get(std::string_view name);
void set(std::string_view name, std::string value);
void unset(std::string_view name);

// The whole record with `additions` applied in order, as NAME=VALUE entries
// for exec: the record's variables in the order they were first set, then
// the additions in theirs. A value set again, in the record or by an
// addition, replaces the old one in its place. When these name a proxy,
// no_proxy and NO_PROXY keep this machine direct (child_no_proxy in proxy.h).
std::vector<std::string> block(const Vars& additions = {});

// The separator of entries in PATH on this platform.
char path_list_separator();

// A bare program name resolved through the record's PATH to an executable
// file; a name containing a slash is returned as it is. Nothing when not found.
std::optional<std::string> find_program(std::string_view name);

}  // namespace platform::env
