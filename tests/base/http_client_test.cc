/*
 * Runs the HTTP client against servers on the loopback interface and checks what comes back as a
 * response and what as an error. Perform collects the body, while Stream hands it to a sink and
 * can report progress. An HTTP error status is still a response; refused requests, aborted sinks,
 * exceeded bounds and failed connections are errors. The last test checks the URL rules without
 * any server.
 */
#include "base/http_client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "support/hostile_server.h"
#include "support/loopback_server.h"

namespace talvex::http {
namespace {

class HttpClientTest : public ::testing::Test {
 protected:
  // The routes are registered before Start, and the port is known only afterwards, so requests can
  // be built only once this has run.
  void SetUp() override {
    auto& s = server_.server();
    s.Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
      // Returns the received Authorization value in a response header, so one exchange shows
      // headers travelling in both directions.
      res.set_header("X-Seen-Auth", req.get_header_value("Authorization"));
      res.set_content(req.body, "application/json");
    });
    s.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      res.set_content("gone", "text/plain");
    });
    s.Get("/redirect",
          [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/big"); });
    s.Get("/big", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string(100000, 'x'), "application/octet-stream");
    });
    ASSERT_GT(server_.Start(), 0);
  }

  // Plain HTTP must be allowed explicitly even for the loopback address; without the flag the
  // request is refused.
  Request Local(std::string method, const std::string& path) {
    Request r;
    r.method = std::move(method);
    r.url = server_.Url(path);
    r.allow_plain_http = true;
    return r;
  }

  testing::LoopbackServer server_;
};

TEST_F(HttpClientTest, PostsBodyAndHeadersAndReadsStatusLine) {
  Request r = Local("POST", "/echo");
  r.headers = {{"Authorization", "Bearer abc"}, {"Content-Type", "application/json"}};
  r.body = R"({"a":1})";
  auto response = Perform(r);
  ASSERT_TRUE(response.has_value()) << response.error().message;
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(response->reason, "OK");
  EXPECT_EQ(response->body, R"({"a":1})");
  // The server sets "X-Seen-Auth" and the lookup uses lower case, so this also checks that header
  // names match regardless of case.
  EXPECT_EQ(response->Header("x-seen-auth"), "Bearer abc");
}

TEST_F(HttpClientTest, ErrorStatusIsAResponseWithItsReason) {
  auto response = Perform(Local("GET", "/missing"));
  ASSERT_TRUE(response.has_value());
  EXPECT_EQ(response->status, 404);
  EXPECT_EQ(response->reason, "Not Found");
  EXPECT_EQ(response->body, "gone");
}

TEST_F(HttpClientTest, RedirectsFollowedOnlyWhenAsked) {
  auto unfollowed = Perform(Local("GET", "/redirect"));
  ASSERT_TRUE(unfollowed.has_value());
  EXPECT_EQ(unfollowed->status, 302);

  // Without the flag the caller gets the 302 itself. With it, the status, the body and the
  // progress total all belong to /big, not to the redirect.
  Request follow = Local("GET", "/redirect");
  follow.follow_redirects = true;
  std::string collected;
  std::uint64_t last_progress = 0;
  auto streamed = Stream(
      follow,
      [&](std::span<const char> bytes) {
        collected.append(bytes.data(), bytes.size());
        return true;
      },
      [&](std::uint64_t received, std::optional<std::uint64_t> total) {
        last_progress = received;
        EXPECT_EQ(total, 100000u);
      });
  ASSERT_TRUE(streamed.has_value()) << streamed.error().message;
  EXPECT_EQ(streamed->status, 200);
  EXPECT_EQ(collected.size(), 100000u);
  // Streamed bytes go to the sink alone on success, so the body stays empty and the 100000 bytes
  // are not held twice.
  EXPECT_TRUE(streamed->body.empty());
  EXPECT_EQ(last_progress, 100000u);
}

TEST_F(HttpClientTest, SinkCanAbort) {
  // A sink that returns false ends the transfer, and the whole call becomes an error even though
  // the server answered normally.
  auto result = Stream(Local("GET", "/big"), [](std::span<const char>) { return false; });
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message, "Download aborted");
}

TEST_F(HttpClientTest, PlainHttpRefusedUnlessAllowed) {
  Request r = Local("GET", "/big");
  r.allow_plain_http = false;
  EXPECT_FALSE(Perform(r).has_value());
}

TEST_F(HttpClientTest, HeaderValuesWithControlCharactersAreRefused) {
  Request r = Local("POST", "/echo");
  // A line break in a value would end the header and start another one, here X-Injected. The
  // message names the header but leaves out its value, which may hold a credential.
  r.headers = {{"Authorization", "Bearer abc\r\nX-Injected: 1"}};
  auto result = Perform(r);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message, "Invalid header value for Authorization");
}

// Every answer has a bound: past it (or announcing more) the call fails at once, except the
// error page of a download, which is cut and answered with its status.
TEST(HttpClientBoundTest, AnswersPastTheirBound) {
  testing::SentBytes endless;
  testing::LoopbackServer server;
  testing::ServeEndless(server.server(), "/endless", endless, std::uint64_t{64} << 20);
  server.server().Get("/exact", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string(1000, 'e'), "application/octet-stream");
  });
  server.server().Get("/error-page", [](const httplib::Request&, httplib::Response& res) {
    res.status = 404;
    // The 3 MiB page is far below its request's bound of 1 GiB but above the limit of 1048576
    // bytes for collected bodies, so only that second limit can cut it.
    res.set_content(std::string(std::size_t{3} << 20, 'p'), "application/octet-stream");
  });
  server.server().Get("/headers", [](const httplib::Request&, httplib::Response& res) {
    // 400 values of 1000 bytes make at least 400000 bytes of headers, above the limit of 262144,
    // while the body is a single byte.
    for (int i = 0; i < 400; ++i)
      res.set_header("X-Pad-" + std::to_string(i), std::string(1000, 'h'));
    res.set_content("x", "text/plain");
  });
  ASSERT_GT(server.Start(), 0);
  // The pair 999 and 1000 on the same 1000-byte answer shows that the bound is inclusive. Each
  // expected text repeats the bound that was in force, so it also shows which limit stopped the
  // transfer.
  struct Case {
    std::string name, path;
    std::uint64_t max;
    bool stream;
    std::string error;  // empty: an answer
  } cases[] = {
      {"endless, collected", "/endless", kMaxCollectedBodyBytes, false,
       "The answer is larger than 1048576 bytes"},
      {"endless, streamed", "/endless", 5000, true, "The answer is larger than 5000 bytes"},
      {"announced past the bound", "/exact", 999, false, "The answer is larger than 999 bytes"},
      {"exactly the bound", "/exact", 1000, false, ""},
      {"error page of a download", "/error-page", std::uint64_t{1} << 30, true, ""},
      {"too many header bytes", "/headers", kMaxCollectedBodyBytes, false,
       "The answer's headers are larger than 262144 bytes"},
  };
  for (const auto& c : cases) {
    Request request;
    request.url = server.Url(c.path);
    request.allow_plain_http = true;
    request.max_body_bytes = c.max;
    std::uint64_t streamed = 0;
    // Both branches give the same result type, so the checks below serve collected and streamed
    // answers alike. The sink only counts and never stops the transfer itself.
    auto answer = c.stream ? Stream(request,
                                    [&](std::span<const char> bytes) {
                                      streamed += bytes.size();
                                      return true;
                                    })
                           : Perform(request);
    if (c.error.empty()) {
      ASSERT_TRUE(answer.has_value()) << c.name << ": " << answer.error().text();
      EXPECT_LE(answer->body.size(), kMaxCollectedBodyBytes) << c.name;
    } else {
      ASSERT_FALSE(answer.has_value()) << c.name;
      EXPECT_EQ(answer.error().text(), c.error) << c.name;
    }
    // Holds for failures too: the sink must not be handed bytes past the bound before the error is
    // reported. For collected answers the count stays 0.
    EXPECT_LE(streamed, c.max) << c.name;
  }
  Request error_page;
  error_page.url = server.Url("/error-page");
  error_page.allow_plain_http = true;
  error_page.max_body_bytes = std::uint64_t{1} << 30;
  auto cut = Stream(error_page, [](std::span<const char>) { return true; });
  ASSERT_TRUE(cut.has_value());
  // The cut page keeps its 404, so a caller can tell a failed download from a complete one.
  EXPECT_EQ(cut->status, 404);
}

TEST(HttpClientNoServerTest, UnreachableServerIsAnError) {
  Request r;
  // Nothing is expected to listen on port 1, so the connection fails. The wording depends on the
  // system, hence only a check that there is a message.
  r.url = "http://127.0.0.1:1/";
  r.allow_plain_http = true;
  auto result = Perform(r);
  ASSERT_FALSE(result.has_value());
  EXPECT_FALSE(result.error().message.empty());
}

TEST(UrlRulesTest, SecureOrLoopback) {
  struct Case {
    const char* url;
    bool secure_or_loopback;
  };
  // The host must match as a whole: 127.0.0.1.evil.org only begins like a loopback address. A user
  // part before the @ is not the host, and a loopback host does not help a scheme other than HTTP.
  for (const Case& c :
       {Case{"https://api.example.org/x", true}, Case{"http://127.0.0.1:8080/", true},
        Case{"http://localhost/", true}, Case{"http://[::1]:9/", true},
        Case{"http://example.org/", false}, Case{"http://127.0.0.1.evil.org/", false},
        Case{"http://user@127.0.0.1/", true}, Case{"ftp://127.0.0.1/", false},
        Case{"no scheme", false}}) {
    EXPECT_EQ(IsSecureOrLoopback(c.url), c.secure_or_loopback) << c.url;
  }
  // Encoding works on bytes, so é, two bytes in UTF-8, becomes %C3%A9. The slash is encoded as
  // well, which suits a single path segment or query value but not a whole path.
  EXPECT_EQ(PercentEncode("a b/c?d=é"), "a%20b%2Fc%3Fd%3D%C3%A9");
}

}  // namespace
}  // namespace talvex::http
