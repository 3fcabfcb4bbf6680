/*
 * Streams the engine archive into a side file and gives it its final name only after every step
 * succeeded. download_engine_archive passes two handlers to http::get_stream. on_answer reads the
 * announced size and opens the partial file; on_chunk writes each chunk and feeds Progress, which
 * posts a status only when the shown figure changes. The first reason recorded wins, in this
 * order: a handler's, the stream's read error, the close error.
 */
#include "engine/download.h"

#include <chrono>
#include <filesystem>
#include <limits>

#include "engine/percent.h"
#include "http/http.h"
#include "platform/file_io.h"
#include "shell/status.h"

namespace engine {
namespace {

constexpr const char* kUserAgent = "Lumetta-VXQ portable-ollama";
constexpr std::chrono::seconds kConnectLimit{30};
// Used as the stall limit: 21600 s is six hours.
constexpr std::chrono::seconds kReadLimit{21600};
constexpr long kMaxRedirects = 5;
constexpr std::size_t kChunk = 65536;
// 1 MiB, the unit of the figure shown when the size is unknown.
constexpr std::uint64_t kMiB = 1048576;

// What the splash page shows while the archive comes in: a percentage when
// the size is known, else whole megabytes; posted only when it changes.
struct Progress {
  std::uint64_t total = 0;
  std::uint64_t received = 0;
  std::int32_t last_percent = -1;
  // Starts empty, so the first chunk posts a figure even while still under 1 MB.
  std::optional<std::uint64_t> last_mib;

  void add(const shell::AppHandle& app, std::size_t n) {
    received += n;
    if (total > 0) {
      const std::int32_t percent = percent_done(received, total);
      if (percent == last_percent) return;
      last_percent = percent;
      shell::update_status(app, [percent](shell::AppStatus& s) {
        s.phase = "downloading";
        s.message = "Descargando el motor local - " + std::to_string(percent) + "%";
        s.percent = percent;
      });
    } else {
      // For example, with no size and 3,500,000 bytes received, this gives 3. The next status is
      // posted only when 4,194,304 bytes have arrived.
      const std::uint64_t mib = received / kMiB;
      if (last_mib == mib) return;
      last_mib = mib;
      shell::update_status(app, [mib](shell::AppStatus& s) {
        s.phase = "downloading";
        s.message = "Descargando el motor local - " + std::to_string(mib) + " MB...";
        s.percent = -1;
      });
    }
  }
};

}  // namespace

std::uint64_t parse_content_length(const std::optional<std::string>& text) {
  if (!text) return 0;
  std::string_view digits(*text);
  // Only one '+' is dropped, so "++5" reaches the digit check and gives 0.
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return 0;
  std::uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return 0;
    const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    // This is value*10+d <= max rearranged so nothing can wrap. Twenty nines exceed 2^64-1, so
    // they return 0.
    if (value > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return 0;
    value = value * 10 + d;
  }
  return value;
}

std::string partial_path_of(const std::string& archive_path) {
  // For example, "/d/engine.tgz" gives "/d/engine.partial" and "a.tar.gz" gives "a.tar.partial". A
  // path with no extension gets ".partial" appended.
  return std::filesystem::path(archive_path).replace_extension("partial").string();
}

platform::Failure download_engine_archive(const shell::AppHandle& app, const std::string& url,
                                         const std::string& archive_path, std::vector<std::string>* addresses) {
  const std::string partial = partial_path_of(archive_path);
  http::StreamOptions options;
  options.user_agent = kUserAgent;
  options.connect_timeout = kConnectLimit;
  options.stall_timeout = kReadLimit;
  options.max_redirects = kMaxRedirects;
  options.chunk_size = kChunk;

  std::optional<platform::OutputFile> file;
  Progress progress;
  platform::Failure failure;
  http::DownloadHandlers handlers;
  // Truncate discards bytes left by an earlier attempt. Returning false records the reason in
  // `failure` for the code after get_stream.
  handlers.on_answer = [&](const std::optional<std::string>& length) {
    progress.total = parse_content_length(length);
    auto opened = platform::OutputFile::open(partial, platform::OutputFile::Mode::Truncate);
    if (!opened) {
      failure = "no se pudo crear descarga: " + opened.error();
      return false;
    }
    file.emplace(std::move(*opened));
    return true;
  };
  handlers.on_chunk = [&](std::string_view chunk) {
    if (auto err = file->write(chunk)) {
      failure = "escritura descarga: " + *err;
      return false;
    }
    progress.add(app, chunk.size());
    return true;
  };

  auto result = http::get_stream(url, handlers, options);
  if (!result.ok()) return "descarga Ollama: " + result.error();
  // The address chain is handed back even when a later step fails.
  if (addresses) *addresses = result->addresses;
  // The read error is kept only if no handler already recorded a reason.
  if (!failure && result->read_error) failure = "lectura descarga: " + *result->read_error;
  if (file) {
    // The file is closed even after a failure, but a close error replaces no earlier reason.
    if (auto err = file->close(); err && !failure) failure = "escritura descarga: " + *err;
  }
  if (failure) return failure;

  std::error_code ec;
  // The final name appears only after the partial file was fully received, written and closed.
  std::filesystem::rename(partial, archive_path, ec);
  if (ec) return "no se pudo finalizar descarga: " + ec.message();
  return std::nullopt;
}

}  // namespace engine
