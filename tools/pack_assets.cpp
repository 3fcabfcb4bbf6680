// Build step: packs a front-end folder into a C++ table of Brotli streams
// with a perfect-hash index (hash and displace).
//
//   tessaryn_pack_assets <folder> <out.cpp> <function>
//
// writes `const context::AssetSet& context::<function>()`. Text files are
// compressed into one last meta-block holding the whole file; pictures and
// anything else that does not compress are stored as one uncompressed
// meta-block followed by an empty last one.
#include <brotli/decode.h>
#include <brotli/encode.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "context/asset_hash.h"
#include "context/asset_types.h"

namespace fs = std::filesystem;

namespace {

constexpr int kWindowBits = 22;
constexpr size_t kMaxMetaBlock = size_t{1} << 24;

struct Asset {
  std::string key;
  std::string file;
  std::string stream;
};

[[noreturn]] void die(const std::string& why) {
  std::cerr << "pack_assets: " << why << "\n";
  std::exit(1);
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) die("cannot read " + p.string());
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool is_text(const std::string& key) {
  const context::AssetType* type = context::find_asset_type(key);
  return type && type->text;
}

// Writes bits least significant first, as RFC 7932 does.
struct BitWriter {
  std::string out;
  uint64_t acc = 0;
  int n = 0;
  void put(uint64_t v, int bits) {
    acc |= v << n;
    n += bits;
    while (n >= 8) {
      out += static_cast<char>(acc & 0xFF);
      acc >>= 8;
      n -= 8;
    }
  }
  void align() {
    if (n > 0) put(0, 8 - n);
  }
};

void put_window_bits(BitWriter& w) {
  // 18..24: a one, then three bits of (window - 17).
  w.put(1, 1);
  w.put(kWindowBits - 17, 3);
}

// MNIBBLES and MLEN-1 with the fewest nibbles the format allows.
void put_length(BitWriter& w, size_t len) {
  const uint64_t m = len - 1;
  int nibbles = 4;
  while (nibbles < 6 && (m >> (4 * nibbles)) != 0) ++nibbles;
  w.put(static_cast<uint64_t>(nibbles - 4), 2);
  w.put(m, 4 * nibbles);
}

std::string stored_stream(const std::string& file) {
  BitWriter w;
  put_window_bits(w);
  for (size_t off = 0; off < file.size(); off += kMaxMetaBlock) {
    const size_t len = std::min(kMaxMetaBlock, file.size() - off);
    w.put(0, 1);  // ISLAST
    put_length(w, len);
    w.put(1, 1);  // ISUNCOMPRESSED
    w.align();
    w.out.append(file, off, len);
  }
  w.put(1, 1);  // ISLAST
  w.put(1, 1);  // ISLASTEMPTY
  w.align();
  return w.out;
}

std::string compressed_stream(const std::string& file) {
  BrotliEncoderState* s = BrotliEncoderCreateInstance(nullptr, nullptr, nullptr);
  if (!s) die("encoder");
  BrotliEncoderSetParameter(s, BROTLI_PARAM_QUALITY, BROTLI_MAX_QUALITY);
  BrotliEncoderSetParameter(s, BROTLI_PARAM_LGWIN, kWindowBits);
  BrotliEncoderSetParameter(s, BROTLI_PARAM_MODE, BROTLI_MODE_TEXT);
  std::string out(BrotliEncoderMaxCompressedSize(file.size()) + 64, '\0');
  size_t avail_in = file.size();
  const uint8_t* next_in = reinterpret_cast<const uint8_t*>(file.data());
  size_t avail_out = out.size();
  uint8_t* next_out = reinterpret_cast<uint8_t*>(out.data());
  while (!BrotliEncoderIsFinished(s)) {
    if (!BrotliEncoderCompressStream(s, BROTLI_OPERATION_FINISH, &avail_in, &next_in, &avail_out, &next_out, nullptr))
      die("compression failed");
    if (avail_out == 0) die("compression output overflow");
  }
  BrotliEncoderDestroyInstance(s);
  out.resize(out.size() - avail_out);
  return out;
}

struct BitReader {
  const std::string& s;
  size_t bit = 0;
  uint64_t get(int n) {
    uint64_t v = 0;
    for (int i = 0; i < n; ++i, ++bit) {
      if (bit / 8 >= s.size()) die("stream too short");
      v |= uint64_t((static_cast<unsigned char>(s[bit / 8]) >> (bit % 8)) & 1) << i;
    }
    return v;
  }
};

// A compressed text stream must be one last meta-block of the file's length.
void check_text_stream(const Asset& a) {
  BitReader r{a.stream};
  if (r.get(1) != 1 || r.get(3) != kWindowBits - 17) die(a.key + ": window is not 22 bits");
  if (r.get(1) != 1) die(a.key + ": first meta-block is not the last");
  if (r.get(1) == 1) {
    if (!a.file.empty()) die(a.key + ": empty last meta-block");
    return;
  }
  const int nibbles = static_cast<int>(r.get(2)) + 4;
  if (nibbles == 7) die(a.key + ": metadata block");
  if (r.get(4 * nibbles) + 1 != a.file.size()) die(a.key + ": meta-block length differs from the file's");
}

void check_round_trip(const Asset& a) {
  std::string out(a.file.size() + 1, '\0');
  size_t out_size = out.size();
  if (BrotliDecoderDecompress(a.stream.size(), reinterpret_cast<const uint8_t*>(a.stream.data()), &out_size,
                              reinterpret_cast<uint8_t*>(out.data())) != BROTLI_DECODER_RESULT_SUCCESS ||
      out_size != a.file.size() || out.compare(0, out_size, a.file) != 0)
    die(a.key + ": stream does not decompress to the file");
}

struct Index {
  uint64_t hash_key = 0;
  std::vector<std::array<uint32_t, 2>> disps;
  std::vector<size_t> slot_of;  // per asset
};

uint64_t splitmix(uint64_t& x) {
  uint64_t z = (x += 0x9e3779b97f4a7c15ull);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  return z ^ (z >> 31);
}

Index build_index(const std::vector<Asset>& assets) {
  const size_t n = assets.size();
  const size_t buckets = std::max<size_t>(1, (n + 4) / 5);
  uint64_t seed_state = 0x7e55a47f00d5eedull;
  for (int attempt = 0; attempt < 10000; ++attempt) {
    Index ix;
    ix.hash_key = splitmix(seed_state);
    ix.disps.assign(buckets, {0, 0});
    ix.slot_of.assign(n, 0);
    std::vector<context::AssetHashParts> parts;
    std::vector<std::vector<size_t>> members(buckets);
    for (size_t i = 0; i < n; ++i) {
      parts.push_back(context::split_asset_hash(context::asset_hash(assets[i].key, ix.hash_key)));
      members[parts.back().g % buckets].push_back(i);
    }
    std::vector<size_t> order(buckets);
    for (size_t b = 0; b < buckets; ++b) order[b] = b;
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return members[a].size() > members[b].size(); });
    std::vector<bool> used(n, false);
    bool ok = true;
    for (size_t b : order) {
      bool placed = members[b].empty();
      for (uint32_t d1 = 0; d1 < n && !placed; ++d1) {
        for (uint32_t d2 = 0; d2 < n && !placed; ++d2) {
          std::vector<size_t> slots;
          bool fits = true;
          for (size_t i : members[b]) {
            size_t s = context::asset_slot(parts[i], d1, d2, n);
            if (used[s] || std::find(slots.begin(), slots.end(), s) != slots.end()) {
              fits = false;
              break;
            }
            slots.push_back(s);
          }
          if (!fits) continue;
          for (size_t k = 0; k < slots.size(); ++k) {
            used[slots[k]] = true;
            ix.slot_of[members[b][k]] = slots[k];
          }
          ix.disps[b] = {d1, d2};
          placed = true;
        }
      }
      if (!placed) {
        ok = false;
        break;
      }
    }
    if (ok) return ix;
  }
  die("no perfect hash found");
}

std::string c_bytes(const std::string& s) {
  static const char* hex = "0123456789abcdef";
  std::string out;
  out.reserve(s.size() * 4 + s.size() / 16 + 8);
  out += "\n    \"";
  for (size_t i = 0; i < s.size(); ++i) {
    if (i > 0 && i % 40 == 0) out += "\"\n    \"";
    unsigned char c = static_cast<unsigned char>(s[i]);
    out += "\\x";
    out += hex[c >> 4];
    out += hex[c & 15];
  }
  out += "\"";
  return out;
}

std::string c_string(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) die("usage: tessaryn_pack_assets <folder> <out.cpp> <function>");
  const fs::path root = argv[1];
  const std::string function = argv[3];
  std::vector<Asset> assets;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // Build leftovers (.stamp, *.tmp) are no part of the front-end.
    if (!name.empty() && name[0] == '.') {
      if (it->is_directory()) it.disable_recursion_pending();
      continue;
    }
    if (!it->is_regular_file() || (name.size() >= 4 && name.compare(name.size() - 4, 4, ".tmp") == 0)) continue;
    Asset a;
    a.key = "/" + fs::relative(it->path(), root).generic_string();
    a.file = read_file(it->path());
    assets.push_back(std::move(a));
  }
  if (ec) die("cannot list " + root.string() + ": " + ec.message());
  std::sort(assets.begin(), assets.end(), [](const Asset& a, const Asset& b) { return a.key < b.key; });

  for (Asset& a : assets) {
    if (is_text(a.key)) {
      a.stream = compressed_stream(a.file);
      check_text_stream(a);
    } else {
      a.stream = stored_stream(a.file);
    }
    check_round_trip(a);
  }
  const Index ix = build_index(assets);

  std::ostringstream o;
  o << "// Generated by tools/pack_assets.cpp from the front-end folder. Do not edit.\n"
    << "#include \"context/assets.h\"\n\nnamespace context {\nnamespace {\n\n";
  for (size_t i = 0; i < assets.size(); ++i)
    o << "// " << assets[i].key << ": " << assets[i].file.size() << " bytes, stored " << assets[i].stream.size()
      << "\nconst unsigned char data_" << i << "[] =" << c_bytes(assets[i].stream) << ";\n\n";
  std::vector<size_t> at_slot(assets.size());
  for (size_t i = 0; i < assets.size(); ++i) at_slot[ix.slot_of[i]] = i;
  if (assets.empty()) {
    o << "const std::uint32_t displacements[1][2] = {{0, 0}};\n";
  } else {
    o << "const AssetEntry entries[] = {\n";
    for (size_t s = 0; s < assets.size(); ++s) {
      const size_t i = at_slot[s];
      o << "    {" << c_string(assets[i].key) << ", data_" << i << ", " << assets[i].stream.size() << "},\n";
    }
    o << "};\n\nconst std::uint32_t displacements[][2] = {";
    for (auto& d : ix.disps) o << "{" << d[0] << ", " << d[1] << "}, ";
    o << "};\n";
  }
  o << "\n}  // namespace\n\nconst AssetSet& " << function << "() {\n  static const AssetSet set{0x" << std::hex
    << ix.hash_key << std::dec << "ull, displacements, " << ix.disps.size() << ", "
    << (assets.empty() ? "nullptr" : "entries") << ", " << assets.size() << "};\n  return set;\n}\n\n}  // namespace context\n";

  const std::string out_path = argv[2];
  const std::string tmp = out_path + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary);
    out << o.str();
    if (!out) die("cannot write " + tmp);
  }
  fs::rename(tmp, out_path, ec);
  if (ec) die("cannot write " + out_path + ": " + ec.message());
  return 0;
}
