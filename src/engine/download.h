#pragma once
// Downloading the engine's release archive with progress in the status.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/result.h"
#include "shell/app_state.h"

namespace engine {

// A Content-Length text as an unsigned decimal (one leading "+" allowed);
// missing, anything else, or beyond 64 bits gives 0, "no usable size".
std::uint64_t parse_content_length(const std::optional<std::string>& text);

// The archive path with its last extension replaced by "partial".
std::string partial_path_of(const std::string& archive_path);

// GET `url` into the partial file, then rename it to `archive_path`. Posts
// "downloading" progress whenever the shown figure changes. `addresses`, when
// given, gets the address of every request made (redirects followed).
platform::Failure download_engine_archive(const shell::AppHandle& app, const std::string& url,
                                         const std::string& archive_path,
                                         std::vector<std::string>* addresses = nullptr);

}  // namespace engine
