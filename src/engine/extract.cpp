/*
 * Picks extractor commands from the archive's lower-cased file name and runs them through
 * ToolRuns. A .zip first runs tar with inherited streams and only its exit code counts; the other
 * formats run silenced and are waited on. When the first command fails, the second command runs
 * where the plan has one. Exit statuses are rendered as text for the returned failure messages.
 */
#include "engine/extract.h"

#include <glib.h>

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "platform/text.h"

namespace engine {
namespace {

bool ends_with(const std::string& s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string replace_all(const std::string& s, char from, std::string_view to) {
  std::string out;
  for (char c : s) {
    if (c == from) {
      out += to;
    } else {
      out += c;
    }
  }
  return out;
}

// Ill-formed UTF-8 is replaced before lower-casing. If GLib returns null, the repaired text is
// used unchanged, so the suffix tests still see a string.
std::string lower_unicode(const std::string& text) {
  const std::string valid = platform::utf8_lossy(text);
  gchar* lowered = g_utf8_strdown(valid.c_str(), static_cast<gssize>(valid.size()));
  std::string out = lowered ? lowered : valid;
  g_free(lowered);
  return out;
}

platform::Command tool(const std::string& program, std::vector<std::string> args) {
  platform::Command cmd;
  cmd.program = program;
  cmd.args = std::move(args);
  return cmd;
}

}  // namespace

// A negative code is shown as the hex of its 32-bit pattern: -1 gives "exit code: 0xffffffff",
// while 3 gives "exit code: 3".
std::string exit_code_text(std::int32_t code) {
  if (code < 0) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%x", static_cast<std::uint32_t>(code));
    return std::string("exit code: ") + buf;
  }
  return "exit code: " + std::to_string(code);
}

std::string exit_status_text(const platform::ExitStatus& status) {
  // A nonzero signal takes precedence over the code.
  if (status.signal != 0) return "signal: " + std::to_string(status.signal);
  return exit_code_text(status.code);
}

platform::Result<ExtractPlan> extractor_plan(const std::string& archive, const std::string& dest) {
  const std::string name = lower_unicode(std::filesystem::path(archive).filename().string());
  const std::string& a = archive;
  const std::string& d = dest;
  ExtractPlan plan;
  // Matching uses only the lower-cased name, so "X.ZIP" chooses the zip plan; the archive and
  // destination paths are passed as given.
  if (ends_with(name, ".zip")) {
    plan.first = tool("tar", {"-xf", a, "-C", d});
    plan.first_kind = ExtractPlan::First::Direct;
    // PowerShell single-quoted strings escape a quote by doubling it.
    plan.fallback = tool("powershell", {"-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass", "-Command",
                                        "Expand-Archive -LiteralPath '" + replace_all(a, '\'', "''") +
                                            "' -DestinationPath '" + replace_all(d, '\'', "''") + "' -Force"});
  } else if (ends_with(name, ".tar.zst") || ends_with(name, ".tzst")) {
    plan.first = tool("tar", {"--zstd", "-xf", a, "-C", d});
    // In sh a quote cannot stand inside single quotes: close, escape, reopen.
    plan.fallback = tool("sh", {"-c", "zstd -dc '" + replace_all(a, '\'', "'\\''") + "' | tar -xf - -C '" +
                                          replace_all(d, '\'', "'\\''") + "'"});
  } else if (ends_with(name, ".tgz") || ends_with(name, ".tar.gz")) {
    // Gzip tarballs and plain tars have no fallback, so a tar failure is returned as it is.
    plan.first = tool("tar", {"-xzf", a, "-C", d});
  } else if (ends_with(name, ".tar")) {
    plan.first = tool("tar", {"-xf", a, "-C", d});
  } else {
    return platform::error("formato de archivo no soportado: " + name);
  }
  return plan;
}

platform::Failure wait_for_extractor(platform::Command cmd, platform::ToolRuns& runs) {
  // All three streams go to the null device, so only the exit status tells whether extraction
  // succeeded.
  cmd.in = platform::Stdio::Null;
  cmd.out = platform::Stdio::Null;
  cmd.err = platform::Stdio::Null;
  auto status = runs.run(std::move(cmd));
  if (!status.ok()) return "no se pudo extraer: " + status.error();
  if (!status->success()) return "extractor salio con " + exit_status_text(*status);
  return std::nullopt;
}

platform::Failure extract_archive(const std::string& archive, const std::string& dest, platform::ToolRuns& runs) {
  std::error_code ec;
  // Creation errors land in ec and are never read.
  std::filesystem::create_directories(dest, ec);
  auto plan = extractor_plan(archive, dest);
  if (!plan.ok()) return plan.error();
  // The direct path does not record why tar failed: a spawn error and a nonzero exit both move on
  // to the fallback.
  if (plan->first_kind == ExtractPlan::First::Direct) {
    platform::Command cmd = plan->first;
    cmd.in = cmd.out = cmd.err = platform::Stdio::Inherit;
    auto status = runs.run(std::move(cmd));
    if (status.ok() && status->success()) return std::nullopt;
  } else if (auto err = wait_for_extractor(plan->first, runs); !err) {
    return std::nullopt;
  } else if (!plan->fallback) {
    return err;
  }
  // The first command's error is dropped when a fallback follows.
  if (!plan->fallback) return "no se pudo extraer: " + plan->first.program;
  return wait_for_extractor(*plan->fallback, runs);
}

}  // namespace engine
