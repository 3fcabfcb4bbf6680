/*
 * Checks a downloaded release archive against the release's published SHA-256 list.
 * verify_release_archive picks the list's address from the download's address chain and fetches
 * the list under a size and time limit. It then finds the asset's line, hashes the local file in
 * 64 KiB reads through libcrypto loaded at run time, and compares two lower-case hex texts. Each
 * failing step returns its own error text; nothing returned means a match.
 */
#include "engine/checksum.h"

#include <openssl/evp.h>

#include <chrono>
#include <memory>

#include "http/http.h"
#include "platform/file_io.h"
#include "platform/shared_library.h"

namespace engine {
namespace {

// The list is a few lines; a host that holds it longer is not answering.
constexpr std::chrono::seconds kListLimit{120};

// libcrypto, opened when a download is checked: linked in, it would be
// loaded before main on every start for a check that few starts make.
struct Evp {
  // The fields are in the same order as the symbol names listed in evp().
  decltype(&EVP_MD_CTX_new) ctx_new;
  decltype(&EVP_MD_CTX_free) ctx_free;
  decltype(&EVP_sha256) sha256;
  decltype(&EVP_DigestInit_ex) init;
  decltype(&EVP_DigestUpdate) update;
  decltype(&EVP_DigestFinal_ex) final;
};

const Evp* evp(std::string* why) {
  static const char* const names[] = {"EVP_MD_CTX_new",    "EVP_MD_CTX_free",  "EVP_sha256",
                                      "EVP_DigestInit_ex", "EVP_DigestUpdate", "EVP_DigestFinal_ex"};
  // The library name comes from the build. A null result, with the reason in `why`, makes
  // sha256_file fail before opening the file.
  return platform::load_api<Evp>(TESSARYN_CRYPTO_SONAME, names, why);
}

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Either letter case is accepted here. listed_digest lower-cases the digest afterwards, so the
// match against sha256_file's lower-case output does not depend on the list's case.
bool is_hex64(std::string_view s) {
  if (s.size() != 64) return false;
  for (char c : s) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

}  // namespace

std::string checksum_list_url(const std::vector<std::string>& download_addresses) {
  auto folder_of = [](const std::string& url) {
    const std::string bare = url.substr(0, url.find_first_of("?#"));
    const auto slash = bare.find_last_of('/');
    return slash == std::string::npos ? std::string() : bare.substr(0, slash + 1);
  };
  // Fetched apart from the archive, "latest" may already name a newer
  // release; the tag the download went through does not move.
  constexpr std::string_view kTagged = "/releases/download/";
  for (const auto& url : download_addresses) {
    const std::string folder = folder_of(url);
    const auto at = folder.rfind(kTagged);
    if (at == std::string::npos) continue;
    const std::string_view tag = std::string_view(folder).substr(at + kTagged.size());
    // The tag must be one non-empty segment: the only '/' after the marker is the folder's final
    // one. "v1/" is used; "latest/x/" and "/" are skipped.
    if (tag.size() > 1 && tag.find('/') == tag.size() - 1) return folder + "sha256sum.txt";
  }
  // With no addresses at all, the result is the bare file name.
  if (download_addresses.empty()) return "sha256sum.txt";
  return folder_of(download_addresses.front()) + "sha256sum.txt";
}

std::optional<std::string> listed_digest(std::string_view list, std::string_view asset) {
  while (!list.empty()) {
    const auto lf = list.find('\n');
    std::string_view line = list.substr(0, lf);
    // A last line without a newline is still read, and the loop then ends.
    list = lf == std::string_view::npos ? std::string_view() : list.substr(lf + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

    // The digest runs up to the first space or tab; a line with neither is skipped.
    const auto gap = line.find_first_of(" \t");
    if (gap == std::string_view::npos) continue;
    const std::string_view digest = line.substr(0, gap);
    std::string_view name = line.substr(gap);
    // The min turns npos into a full removal when only blanks follow the digest, leaving the name
    // empty.
    name.remove_prefix(std::min(name.find_first_not_of(" \t"), name.size()));
    // sha256sum marks binary mode with '*'; the release writes "./name".
    if (!name.empty() && name.front() == '*') name.remove_prefix(1);
    if (name.substr(0, 2) == "./") name.remove_prefix(2);
    // The first line naming the asset with a valid digest wins. A line naming it with a malformed
    // digest is skipped rather than reported.
    if (name == asset && is_hex64(digest)) return lower_ascii(digest);
  }
  return std::nullopt;
}

platform::Result<std::string> sha256_file(const std::string& path) {
  std::string why;
  const Evp* api = evp(&why);
  if (!api) return platform::error("SHA-256 no disponible: " + why);
  auto file = platform::InputFile::open(path);
  if (!file) return platform::error(file.error());
  // The deleter frees the digest context on every return below, including read failures.
  std::unique_ptr<EVP_MD_CTX, decltype(api->ctx_free)> ctx(api->ctx_new(), api->ctx_free);
  // The init function returns 1 on success; any other value, or a null context, is an error.
  if (!ctx || api->init(ctx.get(), api->sha256(), nullptr) != 1) return platform::error("SHA-256 no disponible");
  std::string buf(65536, '\0');
  while (true) {
    auto n = file->read(buf.data(), buf.size());
    if (!n) return platform::error(n.error());
    // A read of zero bytes marks the end of the file.
    if (*n == 0) break;
    api->update(ctx.get(), buf.data(), *n);
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  api->final(ctx.get(), digest, &len);
  static const char* hex = "0123456789abcdef";
  std::string out;
  // Each byte becomes two hex digits, high nibble first. SHA-256's 32 bytes give 64 characters,
  // which is exactly what is_hex64 requires of the listed digest.
  for (unsigned int i = 0; i < len; ++i) {
    out += hex[digest[i] >> 4];
    out += hex[digest[i] & 15];
  }
  return out;
}

platform::Failure verify_release_archive(const std::vector<std::string>& download_addresses,
                                        const std::string& archive_path, const std::string& asset) {
  const std::string list_url = checksum_list_url(download_addresses);
  http::GetOptions options;
  options.total_timeout = kListLimit;
  // The list body is capped at 1 MiB.
  options.max_body = 1024 * 1024;
  auto list = http::get(list_url, options);
  if (!list.ok()) return "verificacion sha256: no se pudo obtener sha256sum.txt: " + list.error();
  // A request that succeeded can still come back without a body to parse.
  if (!list->body) return "verificacion sha256: sha256sum.txt ilegible (" + list_url + ")";
  const auto expected = listed_digest(*list->body, asset);
  if (!expected) return "verificacion sha256: sha256sum.txt no lista " + asset;
  auto actual = sha256_file(archive_path);
  if (!actual.ok()) return "verificacion sha256: no se pudo leer " + archive_path + ": " + actual.error();
  if (*actual != *expected) {
    return "verificacion sha256: " + asset + " tiene " + *actual + ", sha256sum.txt da " + *expected;
  }
  return std::nullopt;
}

}  // namespace engine
