#pragma once
// The asset set: the front-end folder compiled into the program, each file as
// one Brotli stream, found through a perfect-hash index by exact key ("/"
// followed by the file's path). Read-only for the life of the process.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace context {

struct AssetEntry {
  std::string_view key;
  const unsigned char* data;  // a complete Brotli stream
  std::size_t size;
};

struct AssetSet {
  std::uint64_t hash_key;
  const std::uint32_t (*displacements)[2];  // one pair per bucket
  std::size_t bucket_count;
  const AssetEntry* entries;  // in slot order
  std::size_t count;
};

// The set made by the build step from the filled front-end folder.
const AssetSet& assets();

// The entry whose key equals `key` exactly, letter case included; one hash
// probe and one key comparison.
const AssetEntry* find_asset(const AssetSet& set, std::string_view key);

// The whole file, decompressed anew on every call; nothing when the key is
// absent or its stream does not decompress.
std::optional<std::string> get_asset(const AssetSet& set, std::string_view key);

// Content type to serve a key with; text types carry charset=utf-8.
std::string_view asset_content_type(std::string_view key);

}  // namespace context
