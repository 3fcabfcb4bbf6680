#include "platform/netstat.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using Pids = std::vector<platform::Pid>;

TEST(NetstatListeners, LinesOfOneTable) {
  struct Case {
    const char* what;
    std::string text;
    Pids expected;
  };
  const Case cases[] = {
      {"listening on the port", "  TCP    127.0.0.1:7860     0.0.0.0:0     LISTENING    4321\r\n", {4321}},
      {"another port that ends in the same digits", "  TCP    0.0.0.0:17860   0.0.0.0:0   LISTENING   4321\r\n", {}},
      {"established, not listening", "  TCP    127.0.0.1:7860   127.0.0.1:5000   ESTABLISHED   4321\r\n", {}},
      {"column header", "  Proto  Local Address          Foreign Address        State           PID\r\n", {}},
      {"four tokens", "TCP 127.0.0.1:7860 LISTENING 4321\n", {}},
      {"pid 0", "TCP 127.0.0.1:7860 0.0.0.0:0 LISTENING 0\n", {}},
      {"negative pid", "TCP 127.0.0.1:7860 0.0.0.0:0 LISTENING -5\n", {}},
      {"pid with a letter", "TCP 127.0.0.1:7860 0.0.0.0:0 LISTENING 12a\n", {}},
      {"pid with a plus", "TCP 127.0.0.1:7860 0.0.0.0:0 LISTENING +4321\n", {4321}},
      {"pid above u32", "TCP 127.0.0.1:7860 0.0.0.0:0 LISTENING 4294967296\n", {}},
      {"largest u32 pid", "TCP 127.0.0.1:7860 0.0.0.0:0 LISTENING 4294967295\n", {4294967295u}},
      {"translated state word", "  TCP    127.0.0.1:7860   0.0.0.0:0   ABHÖREN   4321\r\n", {}},
      {"lower-case state", "TCP 127.0.0.1:7860 0.0.0.0:0 listening 4321\n", {}},
      {"IPv6 local address", "  TCP    [::]:7860   [::]:0   LISTENING   77\r\n", {77}},
      {"second token without a colon", "TCP 7860 0.0.0.0:0 LISTENING 55\n", {55}},
      {"last line without a line end", "TCP 127.0.0.1:7860 0.0.0.0:0 LISTENING 66", {66}},
      {"tabs and no-break spaces separate",
       "TCP\t127.0.0.1:7860\xC2\xA0\xC2\xA0" "0.0.0.0:0\xE3\x80\x80LISTENING\t99\n", {99}},
      {"invalid UTF-8 is only a token", "TCP 127.0.0.1:7860 \xFF\xFE LISTENING 44\n", {44}},
      {"the same pid on two lines, and ascending order",
       "TCP 127.0.0.1:7860 0.0.0.0:0 LISTENING 900\r\n"
       "TCP 0.0.0.0:7860 0.0.0.0:0 LISTENING 88\r\n"
       "TCP 192.168.1.4:7860 0.0.0.0:0 LISTENING 900\r\n",
       {88, 900}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::netstat_listeners(c.text, 7860), c.expected) << c.what;
  }
}

TEST(NetstatListeners, ARealLookingOutput) {
  const std::string out =
      "\r\nActive Connections\r\n\r\n"
      "  Proto  Local Address          Foreign Address        State           PID\r\n"
      "  TCP    0.0.0.0:135            0.0.0.0:0              LISTENING       1044\r\n"
      "  TCP    127.0.0.1:7860         0.0.0.0:0              LISTENING       5120\r\n"
      "  TCP    127.0.0.1:7860         127.0.0.1:51234        ESTABLISHED     5120\r\n"
      "  TCP    127.0.0.1:51234        127.0.0.1:7860         ESTABLISHED     6000\r\n"
      "  TCP    127.0.0.1:11434        0.0.0.0:0              LISTENING       3300\r\n";
  EXPECT_EQ(platform::netstat_listeners(out, 7860), Pids{5120});
  EXPECT_EQ(platform::netstat_listeners(out, 11434), Pids{3300});
  EXPECT_EQ(platform::netstat_listeners(out, 7861), Pids{});
}

}  // namespace
