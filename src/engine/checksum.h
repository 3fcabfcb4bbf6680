#pragma once
// The publisher check of a downloaded release archive: its SHA-256 against
// the release's sha256sum.txt, fetched from the same release path.
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace engine {

// `download_url` with its last path component replaced by "sha256sum.txt".
std::string checksum_list_url(const std::string& download_url);

// The digest that a list of "<hex>  ./<name>" lines gives for `asset`,
// lower-cased; nothing when no line names it.
std::optional<std::string> listed_digest(std::string_view list, std::string_view asset);

// The SHA-256 of a file in lower-case hex, or the error reading it.
platform::Result<std::string> sha256_file(const std::string& path);

// Nothing when the archive matches the list; else a text naming the check
// that failed.
platform::Status verify_release_archive(const std::string& download_url, const std::string& archive_path,
                                        const std::string& asset);

}  // namespace engine
