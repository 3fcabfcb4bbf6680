#include "platform/open_url.h"

#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "platform/environment.h"
#include "unit/platform/proc_helpers.h"

namespace {

// PATH replaced for one test; the record's earlier value comes back after.
struct PathOverride {
  explicit PathOverride(std::string path) : saved(platform::env::get("PATH")) {
    platform::env::set("PATH", std::move(path));
  }
  ~PathOverride() {
    if (saved) {
      platform::env::set("PATH", *saved);
    } else {
      platform::env::unset("PATH");
    }
  }
  std::optional<std::string> saved;
};

TEST(OpenUrl, HandsTheAddressToTheOpenerFoundOnPath) {
  test_proc::TempDir dir;
  const std::string seen = dir.path + "/seen";
  const std::string opener = dir.path + "/xdg-open";
  std::ofstream(opener) << "#!/bin/sh\nprintf '%s|%s' \"$#\" \"$1\" > " << seen << ".tmp && mv " << seen
                        << ".tmp " << seen << "\n";
  ::chmod(opener.c_str(), 0755);
  {
    PathOverride path(dir.path + ":/usr/bin:/bin");
    ASSERT_FALSE(platform::open_url("https://example.invalid/guia.html?a=1&b=2"));
  }
  std::string got;
  ASSERT_TRUE(test_proc::eventually([&] {
    std::ifstream in(seen);
    std::getline(in, got);
    return !got.empty();
  }));
  EXPECT_EQ(got, "1|https://example.invalid/guia.html?a=1&b=2");
}

TEST(OpenUrl, NoOpenerIsAStartError) {
  test_proc::TempDir dir;
  PathOverride path(dir.path);
  auto err = platform::open_url("https://example.invalid/");
  ASSERT_TRUE(err.has_value());
  EXPECT_NE(err->find("xdg-open"), std::string::npos) << *err;
}

}  // namespace
