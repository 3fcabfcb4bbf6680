#include "platform/redact.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace {

TEST(RedactCredentials, UserAndPasswordOfEveryAddressAreMasked) {
  const std::pair<const char*, const char*> cases[] = {
      // libcurl's own texts for proxy settings it cannot use.
      {"Unsupported proxy syntax in 'http://alice:p#ss@proxy.corp:3128'",
       "Unsupported proxy syntax in 'http://user:***@proxy.corp:3128'"},
      {"Unsupported proxy scheme for 'socks6://alice:secret@proxy.corp:1080'",
       "Unsupported proxy scheme for 'socks6://user:***@proxy.corp:1080'"},
      {"Unsupported proxy syntax in 'alice:p#ss@proxy.corp:3128'",
       "Unsupported proxy syntax in 'user:***@proxy.corp:3128'"},
      {"Unsupported proxy syntax in 'http://alice:p/ss@proxy.corp:3128'",
       "Unsupported proxy syntax in 'http://user:***@proxy.corp:3128'"},
      {"Unsupported proxy syntax in 'http://alice:p?ss@proxy.corp'",
       "Unsupported proxy syntax in 'http://user:***@proxy.corp'"},
      // Addresses with a path, a query, a redirect, any scheme.
      {"Descargando http://alice:secret@127.0.0.1:38411/ollama/x.tar.zst",
       "Descargando http://user:***@127.0.0.1:38411/ollama/x.tar.zst"},
      {"descarga Ollama: https://127.0.0.1/a: status code 404 (redirected from https://bob:pw@host/a)",
       "descarga Ollama: https://127.0.0.1/a: status code 404 (redirected from https://user:***@host/a)"},
      {"https://ghp_token@github.com/x", "https://user:***@github.com/x"},
      {"socks5h://alice:secret@proxy.corp:1080", "socks5h://user:***@proxy.corp:1080"},
      {"https_proxy=http://a:b@p:3128,no_proxy", "https_proxy=http://user:***@p:3128,no_proxy"},
      {"\"http://a:b@h\" y <ftp://c:d@e/f>", "\"http://user:***@h\" y <ftp://user:***@e/f>"},
      {"http://a:b@c@proxy.corp/x", "http://user:***@proxy.corp/x"},
      {"http://[::1]:8080/?next=http://a:b@h/", "http://[::1]:8080/?next=http://user:***@h/"},
      {"http://alice:p%23ss@proxy.corp:3128", "http://user:***@proxy.corp:3128"},
      // A quote taken whole does not hide what the blanks split off.
      {"'http://host/x then bob:pw@h'", "'http://host/x then user:***@h'"},
      {"can't reach http://u:p@h, it's down", "can't reach http://user:***@h, it's down"},
      {"\"http://alice:p ss@[::1]:3128\" y 'socks5://a:b c@p'", "\"http://user:***@[::1]:3128\" y 'socks5://user:***@p'"},
      {"a:b@c@d:1 http://x:y@z/@w", "user:***@d:1 http://user:***@w"},
  };
  for (const auto& [text, shown] : cases) EXPECT_EQ(platform::redact_credentials(text), shown) << text;
}

// What carries no credentials stays as it is: an '@' after the host, a mail
// address, user@host without a password, texts with no address at all.
TEST(RedactCredentials, WhatHoldsNoCredentialsIsLeftAsItIs) {
  const char* cases[] = {
      "",
      "Puerto backend elegido: 7860",
      "sidecar env OLLAMA_URL=http://127.0.0.1:11434 OLLAMA_MODEL=qwen2.5:7b",
      "http://host/path/user@x",
      "http://127.0.0.1:7860/@scope/pkg",
      "https://host?email=a@b.example",
      "https://host:443#frag@x",
      "file:///home/u@x/y",
      "escribir a soporte@quendal.example o a bob@host:22",
      "git@github.com:org/repo.git",
      "a:b c@d",
      "Failed to connect to 127.0.0.1 port 1 after 0 ms: Couldn't connect to server",
      // A quote with blanks is taken whole only when an address or a
      // setting begins it.
      "ValueError('invalid email: bob@example.org')",
      "'see http://host/a b@c'",
      "it's at http://host/x, bob@y isn't",
  };
  for (const char* text : cases) EXPECT_EQ(platform::redact_credentials(text), text);
}

}  // namespace
