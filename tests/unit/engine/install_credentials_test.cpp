// The engine download with credentials in a proxy setting or in the release
// address: whatever libcurl and the install say about them, the log, the
// status file and the page never show the user or the password.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/install.h"
#include "engine_test_support.h"
#include "fakes/test_app.h"
#include "platform/ports.h"

namespace {

constexpr const char* kArchive = "ollama-linux-amd64.tar.zst";

TEST(InstallCredentials, NoProxyOrAddressSecretReachesTheLogOrTheStatus) {
  // Outside loopback's names, so the proxy settings are read; a release site
  // there, so a setting that libcurl did not refuse would still go nowhere
  // but this machine.
  test::Started site(test::release_server(), {"0", "normal", "127.0.0.2"});
  ASSERT_FALSE(site.first_line.empty()) << "the release site cannot listen on 127.0.0.2";
  const std::string far_url = "http://127.0.0.2:" + site.first_line + test::kReleasePath + kArchive;
  test::ReleaseSite near_site;
  const std::string near_path = near_site.archive_url("404").substr(near_site.base().size());
  auto dead = platform::RefusingPort::hold();
  ASSERT_TRUE(dead.ok()) << dead.error();
  const std::string proxy = "127.0.0.1:" + std::to_string(dead->port());

  struct Case {
    const char* what;
    std::vector<std::pair<const char*, std::optional<std::string>>> env;
    std::string url;
    std::string first_line, last_line;
  };
  const std::string failed = "No se pudo instalar Ollama portable: descarga Ollama: ";
  const std::string near_masked = "http://user:***@127.0.0.1:" + near_site.server.first_line + near_path;
  const Case cases[] = {
      {"an unescaped # in the password",
       {{"http_proxy", "http://alice:p#ss@" + proxy}},
       far_url,
       "Descargando " + far_url,
       failed + "Unsupported proxy syntax in 'http://user:***@" + proxy + "'"},
      {"the same setting without a scheme",
       {{"http_proxy", "alice:p#ss@" + proxy}},
       far_url,
       "Descargando " + far_url,
       failed + "Unsupported proxy syntax in 'user:***@" + proxy + "'"},
      {"an unknown scheme with credentials",
       {{"all_proxy", "socks6://alice:secret@" + proxy}},
       far_url,
       "Descargando " + far_url,
       failed + "Unsupported proxy scheme for 'socks6://user:***@" + proxy + "'"},
      {"a release address with a user and a password",
       {},
       "http://alice:secret@127.0.0.1:" + near_site.server.first_line + near_path,
       "Descargando " + near_masked,
       failed + near_masked + ": status code 404"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::pair<const char*, std::optional<std::string>>> env;
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                             "no_proxy", "NO_PROXY"})
      env.emplace_back(name, std::nullopt);
    env.insert(env.end(), c.env.begin(), c.env.end());
    test::ProcessEnv process_env(env);
    fake::TestApp t;
    engine::install_portable_ollama(t.app, {{c.url, kArchive}});

    const std::vector<std::string> log = t.log_lines();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.front(), c.first_line);
    EXPECT_EQ(log.back(), c.last_line);
    std::vector<std::string> shown = {t.read_file(t.data_dir + "/logs/ollama.log"),
                                      t.read_file(t.data_dir + "/desktop_status.json")};
    ASSERT_FALSE(shown[1].empty()) << "no status file";
    for (const auto& s : test::sent_statuses(t.host)) shown.push_back(s.dump());
    for (const std::string& text : shown) {
      for (const char* secret : {"alice", "p#ss", "secret"}) {
        EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in " << text;
      }
    }
  }
}

}  // namespace
