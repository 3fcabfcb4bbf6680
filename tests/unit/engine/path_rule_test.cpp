/*
 * Checks that prepend_to_path puts a folder, then a colon, in front of PATH. It leaves no empty
 * entry when PATH is unset or empty, and it replaces invalid UTF-8.
 */
#include <gtest/gtest.h>

#include "engine/serve.h"
#include "engine_test_support.h"

namespace {

TEST(PrependToPath, FolderGoesInFront) {
  test::EnvRestore env;
  platform::env::set("PATH", "/usr/bin:/bin");
  engine::prepend_to_path("/opt/engine");
  EXPECT_EQ(platform::env::get("PATH"), std::optional<std::string>("/opt/engine:/usr/bin:/bin"));
  // No test for duplicates.
  engine::prepend_to_path("/opt/engine");
  // A second call adds the same folder again rather than skipping it.
  EXPECT_EQ(platform::env::get("PATH"), std::optional<std::string>("/opt/engine:/opt/engine:/usr/bin:/bin"));
}

TEST(PrependToPath, UnsetOrEmptyPathHoldsTheFolderAlone) {
  test::EnvRestore env;
  platform::env::unset("PATH");
  engine::prepend_to_path("/opt/engine");
  EXPECT_EQ(platform::env::get("PATH"), std::optional<std::string>("/opt/engine"));
  // An empty entry would mean the current folder.
  platform::env::set("PATH", "");
  engine::prepend_to_path("/opt/engine");
  EXPECT_EQ(platform::env::get("PATH"), std::optional<std::string>("/opt/engine"));
}

TEST(PrependToPath, InvalidTextIsReplaced) {
  test::EnvRestore env;
  platform::env::unset("PATH");
  // The literal is split so that \xff and x are not read as one hex escape. The 0xff byte is not
  // valid UTF-8, and it comes back as the three-byte replacement character.
  engine::prepend_to_path("/opt/\xff" "x");
  EXPECT_EQ(platform::env::get("PATH"), std::optional<std::string>("/opt/\xef\xbf\xbd" "x"));
}

}  // namespace
