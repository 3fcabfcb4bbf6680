/*
 * Installs a portable engine from release archives. Each candidate is downloaded, checked against
 * the publisher's checksums, unpacked into a staging folder and tested by running it; only then is
 * it swapped into runtime and started. A failing step records its error and moves on to the next
 * candidate, and the last error is logged when all of them fail. clear_install_leftovers repairs
 * what an interrupted swap left, independently of any install.
 */
#include "engine/install.h"

#include <filesystem>
#include <system_error>

#include "engine/checksum.h"
#include "engine/discovery.h"
#include "engine/download.h"
#include "engine/extract.h"
#include "engine/folders.h"
#include "engine/release/release_host.h"
#include "engine/serve.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "shell/log.h"
#include "shell/status.h"

namespace engine {
namespace {

constexpr const char* kReleasePath = "/ollama/ollama/releases/latest/download/";
constexpr const char* kArchiveName = "ollama-linux-amd64.tar.zst";

void post(const shell::AppHandle& app, const char* phase, const char* message) {
  shell::update_status(app, [&](shell::AppStatus& s) {
    s.phase = phase;
    s.message = message;
    s.percent = -1;
  });
}

void remove_quietly(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove(path, ec);
}

}  // namespace

// There is one candidate: the release host followed by the fixed release path and archive name.
std::vector<ReleaseCandidate> release_candidates() {
  return {{std::string(release_host()) + kReleasePath + kArchiveName, kArchiveName}};
}

void clear_install_leftovers() {
  const std::string runtime = ollama_runtime_dir();
  // repair_replaced_folder reports through put_back and removed; an empty string means that step
  // did nothing.
  const platform::FolderRepair repair = platform::repair_replaced_folder(runtime);
  if (!repair.put_back.empty()) {
    shell::append_log("Motor anterior devuelto a " + runtime + ": una instalacion se interrumpio al ponerlo en su lugar");
  }
  if (!repair.removed.empty()) shell::append_log("Restos de una instalacion anterior eliminados: " + repair.removed);
  const std::string staging = ollama_staging_dir();
  std::error_code ec;
  // The staging folder is logged as removed only if it is really gone afterwards; a failing
  // remove_all stays silent.
  if (!std::filesystem::exists(staging, ec)) return;
  std::filesystem::remove_all(staging, ec);
  if (!std::filesystem::exists(staging, ec)) shell::append_log("Restos de una instalacion anterior eliminados: " + staging);
}

void install_portable_ollama(const shell::AppHandle& app) { install_portable_ollama(app, release_candidates()); }

void install_portable_ollama(const shell::AppHandle& app, const std::vector<ReleaseCandidate>& candidates) {
  post(app, "downloading", "El modelo no está listo. Descargando el motor...");
  const std::string download_dir = platform::join_path(ollama_dir(), "download");
  std::error_code ec;
  std::filesystem::create_directories(download_dir, ec);
  // This text survives only for an empty candidate list, which then logs it and posts the warning.
  std::string last_error = "sin intentos";

  platform::ToolRuns& tools = app.state->tools;
  for (const auto& candidate : candidates) {
    post(app, "downloading", "Descargando el motor local...");
    const std::string archive = platform::join_path(download_dir, candidate.archive_name);
    // archive_name may contain folders, so the archive's own parent is created as well.
    std::filesystem::create_directories(std::filesystem::path(archive).parent_path(), ec);
    shell::append_log("Descargando " + candidate.url);

    std::vector<std::string> addresses;
    if (auto err = download_engine_archive(app, candidate.url, archive, &addresses)) {
      last_error = *err;
      remove_quietly(archive);
      continue;
    }
    // Downloaded code is run below; it must be what the publisher released.
    if (auto err = verify_release_archive(addresses, archive, candidate.archive_name)) {
      last_error = *err;
      remove_quietly(archive);
      continue;
    }

    post(app, "ollama", "Extrayendo el motor local...");
    const std::string runtime = ollama_runtime_dir();
    shell::append_log("Extrayendo " + archive + " -> " + runtime);
    // Unpacked beside runtime and put in its place only once it runs: an
    // unpacking cut short (a full disk, a close, a killed extractor) must not
    // leave an engine that passes its version test beside half its libraries
    // for every later start to take.
    const std::string staging = ollama_staging_dir();
    // Staging is cleared first so that files from an earlier candidate or run cannot mix into this
    // candidate's tree.
    std::filesystem::remove_all(staging, ec);
    std::filesystem::create_directories(staging, ec);
    if (auto err = extract_archive(archive, staging, tools)) {
      last_error = *err;
      continue;
    }
    // The executable is searched for inside the unpacked tree, because the archive's layout
    // decides where it sits.
    auto staged = find_ollama_exe(staging);
    if (!staged) {
      last_error = "el archivo no contiene el binario ollama";
      continue;
    }
    if (!binary_runs_version(*staged, tools)) {
      last_error = "binario extraido no ejecuta: " + *staged;
      continue;
    }
    // Only an engine that passed its version test reaches the swap.
    if (auto err = platform::replace_folder(staging, runtime)) {
      last_error = "no se pudo poner el motor en " + runtime + ": " + *err;
      continue;
    }
    std::filesystem::remove_all(staging, ec);  // the engine runtime held before, if any
    // The staged path moved with its folder, so its tail is reattached to runtime:
    // staging/bin/ollama becomes runtime/bin/ollama.
    const std::string exe = runtime + staged->substr(staging.size());
    remove_quietly(archive);
    shell::append_log("Ollama portable listo: " + exe);
    // The result of start_ollama_serve is not checked; the install counts as done once the swap
    // has succeeded.
    start_ollama_serve(app, exe);
    return;
  }

  // This is reached only after every candidate failed, and the app goes on without the engine.
  shell::append_log("No se pudo instalar Ollama portable: " + last_error);
  post(app, "warning", "No se pudo descargar el motor local. La app abrirá sin IA.");
}

}  // namespace engine
