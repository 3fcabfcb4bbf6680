/*
 * find_asset hashes the key with the set's seed, takes its bucket's displacement pair and checks
 * the single slot that pair selects. get_asset decompresses that entry's Brotli stream into a
 * growing string. asset_content_type maps the key's extension through the shared type table.
 */
#include "context/assets.h"

#include <brotli/decode.h>

#include "context/asset_hash.h"
#include "context/asset_types.h"

namespace context {

const AssetEntry* find_asset(const AssetSet& set, std::string_view key) {
  // An empty set has no slot to index, and a zero bucket count would divide by zero below.
  if (set.count == 0 || set.bucket_count == 0) return nullptr;
  const AssetHashParts p = split_asset_hash(asset_hash(key, set.hash_key));
  const auto& d = set.displacements[p.g % set.bucket_count];
  const AssetEntry& e = set.entries[asset_slot(p, d[0], d[1], set.count)];
  // Any key lands on some slot, so the stored key is compared to reject keys that are not in the
  // set.
  return e.key == key ? &e : nullptr;
}

std::optional<std::string> get_asset(const AssetSet& set, std::string_view key) {
  const AssetEntry* e = find_asset(set, key);
  if (!e) return std::nullopt;
  BrotliDecoderState* s = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!s) return std::nullopt;
  std::string out;
  // The buffer starts at the compressed size, at least one byte, and doubles whenever the decoder
  // wants more room. For example, 1000 bytes inflating to 5000 go through 1000, 2000, 4000 and
  // 8000, then are trimmed to 5000.
  out.resize(e->size > 0 ? e->size : 1);
  size_t avail_in = e->size;
  const uint8_t* next_in = e->data;
  size_t produced = 0;
  BrotliDecoderResult r;
  while (true) {
    size_t avail_out = out.size() - produced;
    uint8_t* next_out = reinterpret_cast<uint8_t*>(out.data()) + produced;
    r = BrotliDecoderDecompressStream(s, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    // produced is recomputed from the room left, since resizing keeps the bytes already written.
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
  const AssetType* type = find_asset_type(key);
  return type ? type->content_type : std::string_view("application/octet-stream");
}

}  // namespace context
