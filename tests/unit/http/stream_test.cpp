/*
 * Exercises the streaming calls of http: post_lines posts a body and hands each line of the answer
 * to a callback, and get_stream hands the Content-Length to on_answer and then the body in chunks.
 * When the exchange works, both return a record with status, stopped and read_error; statuses of
 * 400 or more, refused connections and too many redirects give an error text instead. Two helpers
 * shape the server's answer: separate chunked writes, or a body cut short of its promised length.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "http/http.h"
#include "local_server.h"

namespace {

// Sends `pieces` one write at a time, with a chunked answer.
void send_pieces(httplib::Response& res, std::vector<std::string> pieces) {
  // Each non-empty piece becomes its own sink.write, so its own chunk of the chunked answer; the
  // provider runs once and ends the body with done().
  res.set_chunked_content_provider("application/x-ndjson", [pieces](size_t, httplib::DataSink& sink) {
    for (const auto& p : pieces) {
      if (!p.empty()) sink.write(p.data(), p.size());
    }
    sink.done();
    return true;
  });
}

// Promises `declared` bytes, sends `sent`, then drops the connection.
void send_cut(httplib::Response& res, std::string sent, size_t declared) {
  // The header promises declared bytes; the provider is called first at offset 0 and writes sent,
  // then at offset sent.size() it returns false, so the body ends short of the promised length.
  res.set_content_provider(declared, "application/octet-stream",
                           [sent](size_t offset, size_t, httplib::DataSink& sink) {
                             if (offset == 0) {
                               sink.write(sent.data(), sent.size());
                               return true;
                             }
                             return false;  // ends the connection early
                           });
}

struct PostLinesTest : ::testing::Test {
  test::LocalServer server;
  std::string seen_type, seen_body;

  // Posts a fixed JSON body to path and collects every line, returning true to keep reading;
  // end_out, if given, gets the StreamEnd only when the call succeeded.
  std::vector<std::string> lines_of(const std::string& path, http::StreamEnd* end_out = nullptr) {
    std::vector<std::string> lines;
    auto r = http::post_lines(server.url(path), "application/json", "{\"name\":\"m\"}",
                              [&](std::string_view l) {
                                lines.emplace_back(l);
                                return true;
                              });
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
    if (r.ok() && end_out) *end_out = *r;
    return lines;
  }
};

// Line ends are LF or CRLF and are stripped, even when CR and LF come in different writes; a lone
// CR stays inside the line, blank lines arrive as empty strings, a last line without LF still
// arrives when the stream ends cleanly, and an empty body gives no lines.
TEST_F(PostLinesTest, LinesAreCutAtLineFeedsAcrossWrites) {
  struct Case {
    const char* path;
    std::vector<std::string> pieces;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {"/plain", {"a\nb\n"}, {"a", "b"}},
      {"/crlf", {"a\r\nb\r\n"}, {"a", "b"}},
      {"/split", {"ab", "c\nd", "e\n"}, {"abc", "de"}},
      {"/split-crlf", {"x\r", "\ny\r\n"}, {"x", "y"}},
      {"/no-final-lf", {"one\ntwo"}, {"one", "two"}},
      {"/blank", {"\n\r\n \n"}, {"", "", " "}},
      {"/lone-cr", {"a\rb\n"}, {"a\rb"}},
      {"/nothing", {}, {}},
  };
  // Every route is added before the single start(), as LocalServer requires.
  for (const auto& c : cases) {
    server.svr.Post(c.path, [pieces = c.pieces](const httplib::Request&, httplib::Response& res) {
      send_pieces(res, pieces);
    });
  }
  server.start();
  for (const auto& c : cases) {
    http::StreamEnd end;
    EXPECT_EQ(lines_of(c.path, &end), c.lines) << c.path;
    EXPECT_EQ(end.status, 200) << c.path;
    EXPECT_FALSE(end.read_error) << c.path;
  }
}

TEST_F(PostLinesTest, SendsBodyAndContentType) {
  // The handler stores into fixture fields captured through this, so the test can check what the
  // server received after the call.
  server.svr.Post("/echo", [this](const httplib::Request& req, httplib::Response& res) {
    seen_type = req.get_header_value("Content-Type");
    seen_body = req.body;
    res.set_content("ok\n", "text/plain");
  });
  server.start();
  EXPECT_EQ(lines_of("/echo"), std::vector<std::string>{"ok"});
  EXPECT_EQ(seen_type, "application/json");
  EXPECT_EQ(seen_body, "{\"name\":\"m\"}");
}

// Even though the 400 answer holds a whole JSON line, the callback never runs and the error names
// only the address and status.
TEST_F(PostLinesTest, StatusOf400OrMoreIsAnErrorWithoutLines) {
  server.svr.Post("/bad", [](const httplib::Request&, httplib::Response& res) {
    res.status = 400;
    res.set_content("{\"error\":\"bad\"}\n", "application/json");
  });
  server.start();
  int calls = 0;
  auto r = http::post_lines(server.url("/bad"), "application/json", "{}", [&](std::string_view) {
    ++calls;
    return true;
  });
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), server.url("/bad") + ": status code 400");
  EXPECT_EQ(calls, 0);
}

TEST_F(PostLinesTest, CallerCanStop) {
  server.svr.Post("/many", [](const httplib::Request&, httplib::Response& res) {
    send_pieces(res, {"1\n2\n3\n", "4\n"});
  });
  server.start();
  std::vector<std::string> lines;
  auto r = http::post_lines(server.url("/many"), "application/json", "{}", [&](std::string_view l) {
    lines.emplace_back(l);
    return lines.size() < 2;
  });
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(r->stopped);
  EXPECT_EQ(lines, (std::vector<std::string>{"1", "2"}));
}

TEST_F(PostLinesTest, BrokenStreamKeepsWholeLinesAndReportsTheBreak) {
  server.svr.Post("/cut", [](const httplib::Request&, httplib::Response& res) {
    // The server promises 1000 bytes and sends "first\nhalf": the whole line "first" is delivered,
    // the unfinished "half" is dropped because the stream broke, unlike the clean end in
    // /no-final-lf, and read_error is set while the call stays ok.
    send_cut(res, "first\nhalf", 1000);
  });
  server.start();
  http::StreamEnd end;
  EXPECT_EQ(lines_of("/cut", &end), std::vector<std::string>{"first"});
  EXPECT_TRUE(end.read_error.has_value());
}

TEST(PostLines, RefusedConnectionIsAnError) {
  const int port = test::free_port();
  auto r = http::post_lines("http://127.0.0.1:" + std::to_string(port) + "/", "application/json", "{}",
                            [](std::string_view) { return true; });
  EXPECT_FALSE(r.ok());
}

// length is set once on_answer runs; its inner value is the Content-Length text, or nullopt when
// the answer has none. received and largest_chunk gather what the chunk handler gets.
struct GetStreamTest : ::testing::Test {
  test::LocalServer server;
  std::optional<std::optional<std::string>> length;  // outer: on_answer ran
  std::string received;
  size_t largest_chunk = 0;
  // The first lambda is on_answer and the second takes each body chunk; both return true to keep
  // going.
  http::DownloadHandlers handlers{
      [this](const std::optional<std::string>& l) {
        length = l;
        return true;
      },
      [this](std::string_view chunk) {
        received.append(chunk);
        largest_chunk = std::max(largest_chunk, chunk.size());
        return true;
      }};
};

TEST_F(GetStreamTest, HandsOverLengthThenChunks) {
  // 300 KiB plus 7 bytes is 307207 bytes, so with 64 KiB chunks the last one is partial; no chunk
  // may exceed chunk_size and the length arrives as the text "307207".
  const std::string big(300 * 1024 + 7, 'z');
  server.svr.Get("/file", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(big, "application/octet-stream");
  });
  server.start();
  http::StreamOptions options;
  options.chunk_size = 64 * 1024;
  auto r = http::get_stream(server.url("/file"), handlers, options);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->status, 200);
  EXPECT_FALSE(r->read_error);
  ASSERT_TRUE(length.has_value());
  EXPECT_EQ(*length, std::optional<std::string>(std::to_string(big.size())));
  EXPECT_EQ(received, big);
  EXPECT_LE(largest_chunk, options.chunk_size);
}

TEST_F(GetStreamTest, ChunkedAnswerHasNoLength) {
  server.svr.Get("/chunked", [](const httplib::Request&, httplib::Response& res) {
    send_pieces(res, {"abc", "def"});
  });
  server.start();
  auto r = http::get_stream(server.url("/chunked"), handlers);
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_TRUE(length.has_value());
  EXPECT_FALSE(length->has_value());
  EXPECT_EQ(received, "abcdef");
}

TEST_F(GetStreamTest, EmptyBodyStillAnswers) {
  server.svr.Get("/empty", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("", "application/octet-stream");
  });
  server.start();
  auto r = http::get_stream(server.url("/empty"), handlers);
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_TRUE(length.has_value());
  // An empty body still runs on_answer, with length "0", and delivers no data.
  EXPECT_EQ(*length, std::optional<std::string>("0"));
  EXPECT_EQ(received, "");
}

TEST_F(GetStreamTest, FailedStatusAfterRedirectIsAnErrorBeforeAnyHandler) {
  server.svr.Get("/old", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/gone"); });
  server.svr.Get("/gone", [](const httplib::Request&, httplib::Response& res) {
    res.status = 404;
    res.set_content("Not Found", "text/plain");
  });
  server.start();
  auto r = http::get_stream(server.url("/old"), handlers);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), server.url("/gone") + ": status code 404 (redirected from " + server.url("/old") + ")");
  // The status is checked after the redirect is followed and before any handler, so neither
  // on_answer nor the chunk handler ran.
  EXPECT_FALSE(length.has_value());
  EXPECT_EQ(received, "");
}

TEST_F(GetStreamTest, BrokenBodyIsAReadErrorAfterTheAnswer) {
  server.svr.Get("/cut", [](const httplib::Request&, httplib::Response& res) {
    send_cut(res, std::string(5000, 'q'), 100000);
  });
  server.start();
  auto r = http::get_stream(server.url("/cut"), handlers);
  ASSERT_TRUE(r.ok()) << r.error();
  // 100000 bytes are promised but 5000 sent: the call is ok, read_error is set, and all 5000 bytes
  // reached the chunk handler.
  EXPECT_TRUE(r->read_error.has_value());
  ASSERT_TRUE(length.has_value());
  EXPECT_EQ(*length, std::optional<std::string>("100000"));
  EXPECT_EQ(received, std::string(5000, 'q'));
}

TEST_F(GetStreamTest, RefusingTheAnswerStopsBeforeAnyChunk) {
  server.svr.Get("/file", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("data", "application/octet-stream");
  });
  server.start();
  handlers.on_answer = [](const std::optional<std::string>&) { return false; };
  auto r = http::get_stream(server.url("/file"), handlers);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(r->stopped);
  EXPECT_EQ(received, "");
}

TEST_F(GetStreamTest, SendsUserAgentAndLimitsRedirects) {
  std::string agent;
  server.svr.Get("/ua", [&](const httplib::Request& req, httplib::Response& res) {
    agent = req.get_header_value("User-Agent");
    res.set_content("x", "text/plain");
  });
  server.svr.Get(R"(/hop/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
    int n = std::stoi(req.matches[1]);
    if (n == 0) {
      res.set_content("arrived", "text/plain");
    } else {
      res.set_redirect("/hop/" + std::to_string(n - 1));
    }
  });
  server.start();
  http::StreamOptions options;
  options.user_agent = "Test-Agent 1";
  // /hop/5 takes exactly five redirects, down to /hop/0, and arrives; /hop/6 needs a sixth and
  // fails.
  options.max_redirects = 5;
  ASSERT_TRUE(http::get_stream(server.url("/ua"), handlers, options).ok());
  EXPECT_EQ(agent, "Test-Agent 1");

  // The handlers keep appending across calls, so received is cleared before the next download.
  received.clear();
  auto five = http::get_stream(server.url("/hop/5"), handlers, options);
  ASSERT_TRUE(five.ok()) << five.error();
  EXPECT_EQ(received, "arrived");
  EXPECT_FALSE(http::get_stream(server.url("/hop/6"), handlers, options).ok());
}

}  // namespace
