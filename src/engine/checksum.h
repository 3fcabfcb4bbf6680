#pragma once
// The publisher check of a downloaded release archive: its SHA-256 against
// the sha256sum.txt of the release the archive came from.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace engine {

// The release's list, from the addresses a download went through (the one
// asked for first, then each redirect's target): beside the first address
// that names its release by tag (".../releases/download/<tag>/<file>"), which
// the "latest" address redirects to before any storage host; without one,
// beside the first address.
std::string checksum_list_url(const std::vector<std::string>& download_addresses);

// The digest that a list of "<hex>  ./<name>" lines gives for `asset`,
// lower-cased; nothing when no line names it.
std::optional<std::string> listed_digest(std::string_view list, std::string_view asset);

// The SHA-256 of a file in lower-case hex, or the error reading it.
platform::Result<std::string> sha256_file(const std::string& path);

// Nothing when the archive matches the list; else a text naming the check
// that failed.
platform::Failure verify_release_archive(const std::vector<std::string>& download_addresses,
                                        const std::string& archive_path, const std::string& asset);

}  // namespace engine
