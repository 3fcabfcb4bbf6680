#pragma once
// Which kinds of file the asset set knows: the content type each is served
// with, and whether it is text. The build step compresses text and stores
// anything else as it is; the host serves both. Both use this one table.
#include <array>
#include <string_view>
#include <utility>

namespace context {

struct AssetType {
  std::string_view extension;  // lower case, with the dot
  std::string_view content_type;
  bool text;  // served with charset=utf-8, stored compressed
};

inline constexpr std::array<AssetType, 12> kAssetTypes{{
    {".html", "text/html; charset=utf-8", true},
    {".htm", "text/html; charset=utf-8", true},
    {".css", "text/css; charset=utf-8", true},
    {".js", "text/javascript; charset=utf-8", true},
    {".mjs", "text/javascript; charset=utf-8", true},
    {".json", "application/json; charset=utf-8", true},
    {".txt", "text/plain; charset=utf-8", true},
    {".svg", "image/svg+xml; charset=utf-8", true},
    {".png", "image/png", false},
    {".ico", "image/vnd.microsoft.icon", false},
    {".jpg", "image/jpeg", false},
    {".webp", "image/webp", false},
}};

// The type of a key by the extension of its last path segment, letter case
// ignored; nothing for a kind of file the table does not name.
constexpr const AssetType* find_asset_type(std::string_view key) {
  const auto slash = key.rfind('/');
  const auto dot = key.rfind('.');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return nullptr;
  const std::string_view ext = key.substr(dot);
  for (const AssetType& type : kAssetTypes) {
    if (type.extension.size() != ext.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < ext.size() && same; ++i) {
      char c = ext[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      same = c == type.extension[i];
    }
    if (same) return &type;
  }
  return nullptr;
}

}  // namespace context
