#pragma once
// The hash of the asset set's lookup index (hash and displace). The build step
// that makes the index and the lookup at run time must agree bit for bit, so
// both use this header.
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace context {

// FNV-1a over the key, seeded, then the splitmix64 finaliser so that all three
// parts below get well-mixed bits.
constexpr std::uint64_t asset_hash(std::string_view key, std::uint64_t hash_key) {
  std::uint64_t h = 0xcbf29ce484222325ull ^ hash_key;
  for (char c : key) {
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001b3ull;
  }
  h += 0x9e3779b97f4a7c15ull;
  h = (h ^ (h >> 30)) * 0xbf58476d1ce4e5b9ull;
  h = (h ^ (h >> 27)) * 0x94d049bb133111ebull;
  return h ^ (h >> 31);
}

struct AssetHashParts {
  std::uint32_t g;   // chooses the bucket
  std::uint32_t f1;  // scaled by the bucket's first displacement
  std::uint32_t f2;
};

constexpr AssetHashParts split_asset_hash(std::uint64_t h) {
  return {static_cast<std::uint32_t>(h >> 42), static_cast<std::uint32_t>((h >> 21) & 0x1FFFFF),
          static_cast<std::uint32_t>(h & 0x1FFFFF)};
}

// The one slot in which a key with these parts can be, given its bucket's
// displacement pair, in a table of `n` slots.
constexpr std::size_t asset_slot(AssetHashParts p, std::uint32_t d1, std::uint32_t d2, std::size_t n) {
  return static_cast<std::size_t>((std::uint64_t{d2} + std::uint64_t{p.f1} * d1 + p.f2) % n);
}

}  // namespace context
