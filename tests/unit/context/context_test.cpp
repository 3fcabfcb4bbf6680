/*
 * Checks the application context built from the embedded assets: identity and version fields, the
 * single main window and its sizes, packaging settings, the capability granted to pages, and the
 * raw window icon file. The context must point at the very asset set it was built from.
 */
#include "context/context.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

TEST(AppContext, IdentityWindowAndPackaging) {
  auto built = context::build_context_on_thread(context::assets());
  // The build returns a result that carries an error text, and that text is printed on failure.
  ASSERT_TRUE(built) << built.error();
  const context::AppContext& c = *built;
  EXPECT_EQ(c.product_name, "Tessaryn");
  EXPECT_EQ(c.version_text, "0.2.1");
  EXPECT_EQ(c.version.major, 0);
  EXPECT_EQ(c.version.minor, 2);
  EXPECT_EQ(c.version.patch, 1);
  EXPECT_EQ(c.identifier, "com.quendalworks.tessaryn");
  EXPECT_EQ(c.authors, std::vector<std::string>{"Quendal Works"});
  EXPECT_EQ(c.description.size(), 96u);
  EXPECT_EQ(c.assets, &context::assets());

  ASSERT_EQ(c.windows.size(), 1u);
  const auto& w = c.windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.title, "Tessaryn");
  EXPECT_EQ(w.start_page, "index.html");
  EXPECT_EQ(w.width, 1440);
  EXPECT_EQ(w.height, 900);
  EXPECT_EQ(w.min_width, 1100);
  EXPECT_EQ(w.min_height, 700);
  EXPECT_TRUE(w.center);
  EXPECT_TRUE(w.resizable);
  EXPECT_TRUE(w.closable);
  // The start page is stored without a leading slash, so one is added to form its asset key.
  EXPECT_NE(context::find_asset(*c.assets, "/" + w.start_page), nullptr);

  EXPECT_EQ(c.external_bin, std::vector<std::string>{"binaries/backend"});
  EXPECT_EQ(c.icons.size(), 5u);
  EXPECT_TRUE(c.global_api);
}

// Pages get the window "main", the host's own origin, and only host commands
// that change no window and run or open nothing.
TEST(AppContext, CapabilityGrantsOnlyReadingAndEvents) {
  auto c = context::build_generated_context(context::assets());
  EXPECT_EQ(c.capability.windows, std::vector<std::string>{"main"});
  EXPECT_TRUE(c.capability.local_origin_only);
  const std::vector<std::string> expected{"host.event.listen", "host.event.unlisten", "host.app.name",
                                          "host.app.version", "host.app.identifier"};
  EXPECT_EQ(c.capability.commands, expected);
}

TEST(AppContext, DefaultWindowIconIsOpaqueRgba32) {
  const auto path = std::filesystem::path(TESSARYN_SOURCE_DIR) / "icons" / "window-icon-32x32.rgba";
  ASSERT_TRUE(std::filesystem::exists(path)) << path << " is missing";
  auto icon = context::window_icon();
  // 32 by 32 pixels at 4 bytes each makes 4096 bytes.
  ASSERT_EQ(icon.size, 4096u);
  EXPECT_EQ(icon.width, 32);
  EXPECT_EQ(icon.height, 32);
  // Byte 3 and every fourth byte after it is a pixel's alpha, and each one must be 255, fully
  // opaque.
  for (size_t i = 3; i < icon.size; i += 4) ASSERT_EQ(icon.data[i], 255) << "pixel " << i / 4;
}

}  // namespace
