/*
 * Checks the embedded UI asset set against the folder it was built from. The tests cover exact key
 * lookup, contents that come back byte for byte after decompression, the stream form chosen for
 * each kind of file, the filled splash template, failure on broken streams, and content types by
 * extension. A small bit reader decodes only the first brotli meta-block header of a stored
 * stream. That lets the tests see its window size, last flag and length without a decoder.
 */
#include "context/assets.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

namespace {

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Pictures are stored uncompressed inside their stream, so the stream-form test branches on these
// two extensions.
bool is_picture(const std::string& key) {
  auto ext = fs::path(key).extension().string();
  return ext == ".png" || ext == ".ico";
}

// The first meta-block header of a stream, read as RFC 7932 lays it out.
struct Header {
  int window_bits = 0;
  bool last = false;
  bool empty = false;
  uint64_t length = 0;
};

// Bits are read least significant first within each byte. s.at throws if the stream is too short
// for the header, so it never reads past the end.
Header first_header(const std::string& s) {
  size_t bit = 0;
  auto get = [&](int n) {
    uint64_t v = 0;
    // Result bit i comes from stream bit `bit`, which is bit bit%8 of byte bit/8.
    for (int i = 0; i < n; ++i, ++bit) v |= uint64_t((static_cast<unsigned char>(s.at(bit / 8)) >> (bit % 8)) & 1) << i;
    return v;
  };
  Header h;
  // A single 0 bit means a 16-bit window. Otherwise three more bits n give 17+n, so n=5 gives the
  // 22 that every stored stream must carry.
  if (get(1) == 0) {
    h.window_bits = 16;
  } else {
    uint64_t n = get(3);
    h.window_bits = n ? static_cast<int>(17 + n) : -1;  // -1: a form this set never uses
  }
  h.last = get(1) == 1;
  // When the last flag is followed by a set empty flag, the block has no length fields, so parsing
  // stops here.
  if (h.last && get(1) == 1) {
    h.empty = true;
    return h;
  }
  // These two bits hold the nibble count minus four, so 0 means four nibbles and 16 length bits.
  const int nibbles = static_cast<int>(get(2)) + 4;
  // The length is stored minus one, so a 100-byte block stores 99.
  h.length = get(4 * nibbles) + 1;
  return h;
}

// Views the entry's stored bytes as a string, still compressed.
std::string stream_of(const context::AssetEntry& e) { return std::string(reinterpret_cast<const char*>(e.data), e.size); }

TEST(AssetSet, KeysAreMatchedExactly) {
  const auto& set = context::assets();
  ASSERT_NE(context::find_asset(set, "/index.html"), nullptr);
  // Wrong case, a missing, extra or trailing slash, and an empty key all miss, so lookup does no
  // normalising.
  for (const char* key : {"index.html", "/INDEX.html", "/index.htm", "/index.html/", "", "/", "//index.html"})
    EXPECT_EQ(context::find_asset(set, key), nullptr) << key;
  EXPECT_FALSE(context::get_asset(set, "index.html"));
}

// Every file of the filled folder is in the set under "/" + its name and comes
// back byte for byte; nothing else is in it.
TEST(AssetSet, HoldsEveryFileOfTheFolderByteForByte) {
  const auto& set = context::assets();
  size_t files = 0;
  for (const auto& f : fs::directory_iterator(TESSARYN_UI_DIR)) {
    const std::string name = f.path().filename().string();
    // Hidden entries and anything that is not a regular file are not in the set.
    if (name[0] == '.' || !f.is_regular_file()) continue;
    ++files;
    auto got = context::get_asset(set, "/" + name);
    ASSERT_TRUE(got) << name;
    EXPECT_EQ(*got, read(f.path())) << name;
  }
  // Every file was found and the counts are equal, so the set holds nothing extra.
  EXPECT_EQ(set.count, files);
  EXPECT_GE(files, 4u);  // at least the pages and sheets of the splash
}

TEST(AssetSet, StreamFormsFollowTheKindOfFile) {
  const auto& set = context::assets();
  for (size_t i = 0; i < set.count; ++i) {
    const auto& e = set.entries[i];
    const std::string key(e.key);
    // Keys begin with '/', which is dropped to get the file's name in the folder.
    const std::string file = read(fs::path(TESSARYN_UI_DIR) / key.substr(1));
    const std::string stream = stream_of(e);
    const Header h = first_header(stream);
    EXPECT_EQ(h.window_bits, 22) << key;
    if (is_picture(key)) {
      // One uncompressed meta-block that is not the last, then one empty last
      // meta-block (the byte 3). The header is 4 bytes for files above 64 KiB;
      // below that MLEN takes four nibbles and the header only 3.
      const size_t header = file.size() > 65536 ? 4 : 3;
      EXPECT_EQ(stream.size(), file.size() + header + 1) << key;
      EXPECT_FALSE(h.last) << key;
      EXPECT_EQ(h.length, file.size()) << key;
      // The file's bytes follow the header unchanged.
      EXPECT_EQ(stream.compare(header, file.size(), file), 0) << key;
      EXPECT_EQ(static_cast<unsigned char>(stream.back()), 3) << key;
    } else {
      // Every other file is one compressed last meta-block that holds the whole file, and it must
      // come out smaller than the file.
      EXPECT_TRUE(h.last) << key;
      EXPECT_FALSE(h.empty) << key;
      EXPECT_EQ(h.length, file.size()) << key;
      EXPECT_LT(stream.size(), file.size()) << key;
    }
  }
}

TEST(AssetSet, IndexIsTheTemplateWithItsPlaceholdersFilled) {
  const fs::path templ = fs::path(TESSARYN_SOURCE_DIR) / "ui" / "splash.template.html";
  ASSERT_TRUE(fs::exists(templ)) << templ << " is missing";
  std::string expected = read(templ);
  const std::pair<std::string, std::string> fills[] = {
      {"{{PRODUCT_NAME}}", "Tessaryn"},
      {"{{SPLASH_SUBTITLE}}", "Preparando el editor…"},
      {"{{PUBLISHER}}", "Quendal Works"},
      {"{{SPLASH_FRAMES}}", R"(["load0.png","load1.png","load2.png","load3.png","load4.png"])"},
  };
  // Each placeholder is replaced everywhere. The search resumes after the inserted text, so a fill
  // that contained its own placeholder could not loop.
  for (const auto& [from, to] : fills)
    for (size_t at = expected.find(from); at != std::string::npos; at = expected.find(from, at + to.size()))
      expected.replace(at, from.size(), to);
  auto index = context::get_asset(context::assets(), "/index.html");
  ASSERT_TRUE(index);
  EXPECT_EQ(*index, expected);
  // If no "{{" is left, the list above missed no placeholder.
  EXPECT_EQ(index->find("{{"), std::string::npos);
  // The raw template is shipped as well, unchanged.
  auto stored_template = context::get_asset(context::assets(), "/splash.template.html");
  ASSERT_TRUE(stored_template);
  EXPECT_EQ(*stored_template, read(templ));
}

// A set built by hand around one bad stream: one bucket, one slot.
TEST(AssetSet, AStreamThatDoesNotDecompressGivesNothing) {
  const auto& real = *context::find_asset(context::assets(), "/index.html");
  const std::string good = stream_of(real);
  // There are three broken forms: one byte short, one trailing zero byte, and text that is no
  // stream at all.
  const std::string bad[] = {good.substr(0, good.size() - 1), good + std::string(1, '\0'), "not brotli"};
  // With one bucket and one slot every key maps to slot 0, so lookup succeeds and only
  // decompression can fail.
  static const std::uint32_t disps[1][2] = {{0, 0}};
  for (const std::string& s : bad) {
    const context::AssetEntry entry{"/x.html", reinterpret_cast<const unsigned char*>(s.data()), s.size()};
    const context::AssetSet set{1, disps, 1, &entry, 1};
    ASSERT_NE(context::find_asset(set, "/x.html"), nullptr);
    EXPECT_FALSE(context::get_asset(set, "/x.html")) << s.size();
  }
}

TEST(AssetSet, ContentTypes) {
  const std::pair<const char*, const char*> cases[] = {
      {"/index.html", "text/html; charset=utf-8"},
      {"/vxq-theme.css", "text/css; charset=utf-8"},
      {"/load0.png", "image/png"},
      {"/favicon.ico", "image/vnd.microsoft.icon"},
      {"/a/b.JS", "text/javascript; charset=utf-8"},
      {"/noext", "application/octet-stream"},
      {"/dir.css/file", "application/octet-stream"},
  };
  // The type follows the extension of the last path segment, matched regardless of case, and
  // "/dir.css/file" has no extension there.
  for (const auto& [key, type] : cases) EXPECT_EQ(context::asset_content_type(key), type) << key;
}

}  // namespace
