#include "context/assets.h"

#include <brotli/decode.h>

#include <array>
#include <utility>

#include "context/asset_hash.h"

namespace context {

const AssetEntry* find_asset(const AssetSet& set, std::string_view key) {
  if (set.count == 0 || set.bucket_count == 0) return nullptr;
  const AssetHashParts p = split_asset_hash(asset_hash(key, set.hash_key));
  const auto& d = set.displacements[p.g % set.bucket_count];
  const AssetEntry& e = set.entries[asset_slot(p, d[0], d[1], set.count)];
  return e.key == key ? &e : nullptr;
}

std::optional<std::string> get_asset(const AssetSet& set, std::string_view key) {
  const AssetEntry* e = find_asset(set, key);
  if (!e) return std::nullopt;
  BrotliDecoderState* s = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!s) return std::nullopt;
  std::string out;
  out.resize(e->size > 0 ? e->size : 1);
  size_t avail_in = e->size;
  const uint8_t* next_in = e->data;
  size_t produced = 0;
  BrotliDecoderResult r;
  while (true) {
    size_t avail_out = out.size() - produced;
    uint8_t* next_out = reinterpret_cast<uint8_t*>(out.data()) + produced;
    r = BrotliDecoderDecompressStream(s, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    produced = out.size() - avail_out;
    if (r != BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) break;
    out.resize(out.size() * 2);
  }
  BrotliDecoderDestroyInstance(s);
  // Trailing bytes after the last meta-block make the stream invalid too.
  if (r != BROTLI_DECODER_RESULT_SUCCESS || avail_in != 0) return std::nullopt;
  out.resize(produced);
  return out;
}

std::string_view asset_content_type(std::string_view key) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 12> types{{
      {".html", "text/html; charset=utf-8"},
      {".htm", "text/html; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".json", "application/json; charset=utf-8"},
      {".txt", "text/plain; charset=utf-8"},
      {".svg", "image/svg+xml; charset=utf-8"},
      {".png", "image/png"},
      {".ico", "image/vnd.microsoft.icon"},
      {".jpg", "image/jpeg"},
      {".webp", "image/webp"},
  }};
  const auto slash = key.rfind('/');
  const auto dot = key.rfind('.');
  if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash)) {
    const std::string_view ext = key.substr(dot);
    for (const auto& [e, type] : types) {
      if (e.size() != ext.size()) continue;
      bool same = true;
      for (size_t i = 0; i < e.size(); ++i) {
        char c = ext[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != e[i]) same = false;
      }
      if (same) return type;
    }
  }
  return "application/octet-stream";
}

}  // namespace context
