/*
 * Drives perform() against a local TLS fixture that serves scripted replies and records the
 * requests reaching it. Tests script a path, build a request with make(), run it, then check both
 * the client's result and, where it matters, what the server saw. They pin the buffered and
 * streamed paths, the ErrorKind of several failures, and the point at which a streamed caller can
 * refuse a reply. percentEncode is checked on its own, without the fixture.
 */
#include "base/http/http_client.h"

#include <gtest/gtest.h>

#include "outside/webservice/fixture.h"

namespace tarnwick::base::http {
namespace {

using webservice::Fixture;
using webservice::Reply;

// GoogleTest builds a new object for each test, so scripted replies and recorded requests never
// carry over from one test to the next.
class HttpClientTest : public ::testing::Test {
 protected:
  // `path` starts with a slash and may carry a query. The fixture's own CA file is named here
  // because perform() would otherwise fall back to the process default.
  Request make(std::string method, std::string path) {
    Request r;
    r.method = std::move(method);
    r.url = fixture_.origin() + path;
    r.caFile = fixture_.caFile().string();
    r.timeout = std::chrono::milliseconds(5000);
    return r;
  }
  Fixture fixture_;
};

TEST_F(HttpClientTest, SendsBodyAndHeadersAndReadsReply) {
  fixture_.reply("POST", "/api/echo", Reply(201, R"({"ok":true})").withHeader("X-Reply", "yes"));
  auto req = make("POST", "/api/echo?x=1");
  req.headers = {{"Content-Type", "application/json"}, {"Authorization", "Bearer t"}};
  req.body = R"({"a":1})";
  auto res = perform(req);
  ASSERT_TRUE(res) << res.error().message;
  EXPECT_EQ(res->status, 201);
  EXPECT_EQ(res->body, R"({"ok":true})");
  EXPECT_EQ(res->header("x-reply"), "yes");
  auto seen = fixture_.requestsTo("/api/echo");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].query, "x=1");
  EXPECT_EQ(seen[0].body, R"({"a":1})");
  EXPECT_EQ(seen[0].headers.at("authorization"), "Bearer t");
  // libcurl can add "Expect: 100-continue" to an upload on its own, which makes it wait for an
  // interim reply; none may reach the server.
  EXPECT_EQ(seen[0].headers.count("expect"), 0u);
}

TEST_F(HttpClientTest, NeverFollowsRedirects) {
  fixture_.reply("GET", "/a", Reply::redirect(fixture_.origin() + "/b"));
  // The target is scripted too, so a client that followed the redirect would get a clean 200 and
  // leave a recorded request.
  fixture_.reply("GET", "/b", Reply(200, "moved"));
  auto res = perform(make("GET", "/a"));
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 302);
  EXPECT_TRUE(fixture_.requestsTo("/b").empty());
}

TEST_F(HttpClientTest, FailuresHaveTheirKinds) {
  fixture_.reply("GET", "/big", Reply(200, std::string(2049, 'x')));
  fixture_.reply("GET", "/cut", Reply(200, std::string(1000, 'y')).truncatedAt(10));
  fixture_.reply("GET", "/slow", Reply(200, "late").withDelay(std::chrono::milliseconds(1500)));

  // The body is 2049 bytes: a limit of 2048 refuses it and 2049 lets it through, so the limit is
  // inclusive.
  auto big = make("GET", "/big");
  big.maxResponseBytes = 2048;
  EXPECT_EQ(perform(big).error().code, ErrorKind::TooLarge);
  auto fits = make("GET", "/big");
  fits.maxResponseBytes = 2049;
  EXPECT_TRUE(perform(fits).has_value());

  // A reply cut off after 10 of its 1000 bytes must be an error, not a short success.
  EXPECT_EQ(perform(make("GET", "/cut")).error().code, ErrorKind::Network);

  auto slow = make("GET", "/slow");
  // Well below the 1500 ms delay; the 5000 ms from make() would let the reply arrive.
  slow.timeout = std::chrono::milliseconds(300);
  EXPECT_EQ(perform(slow).error().code, ErrorKind::Timeout);

  auto untrusted = make("GET", "/big");
  // An empty file holds no trust anchors, so the fixture's certificate cannot be verified.
  untrusted.caFile = "/dev/null";
  EXPECT_EQ(perform(untrusted).error().code, ErrorKind::Tls);
}

TEST_F(HttpClientTest, StreamsDownloadsAndUploads) {
  // 3145745 bytes, above the default maxResponseBytes of 1048576, so success also shows that the
  // limit is not applied to streamed bodies.
  const std::uint64_t size = 3 * 1024 * 1024 + 17;
  fixture_.serveStream("/artifact", size, [](std::uint64_t off, char* buf, std::size_t len) {
    // 251 does not divide a power of two, so a lost or repeated block shows up: skipping 16384
    // bytes would shift the pattern by 69.
    for (std::size_t i = 0; i < len; ++i) buf[i] = static_cast<char>((off + i) % 251);
  });
  std::uint64_t got = 0;
  bool ordered = true;
  auto down = make("GET", "/artifact");
  down.onBodyData = [&](const char* d, std::size_t n) {
    // `got` is still the offset of this piece's first byte, so it may only grow after the loop.
    // The cast matters because pattern values go up to 250.
    for (std::size_t i = 0; i < n; ++i) ordered = ordered && static_cast<unsigned char>(d[i]) == (got + i) % 251;
    got += n;
    return true;
  };
  ASSERT_TRUE(perform(down));
  EXPECT_EQ(got, size);
  EXPECT_TRUE(ordered);

  fixture_.reply("PUT", "/upload", Reply(200));
  std::uint64_t sent = 0;
  auto up = make("PUT", "/upload");
  up.contentLength = 100000;
  up.bodyReader = [&](char* buf, std::size_t max) {
    // Once all 100000 bytes are sent this yields 0, which is the end signal bodyReader has to
    // give.
    std::size_t n = std::min<std::uint64_t>(max, *up.contentLength - sent);
    std::fill_n(buf, n, 'z');
    sent += n;
    return n;
  };
  auto res = perform(up);
  ASSERT_TRUE(res) << res.error().message;
  auto seen = fixture_.requestsTo("/upload");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].body, std::string(100000, 'z'));
  EXPECT_EQ(seen[0].headers.at("content-length"), "100000");
}

TEST_F(HttpClientTest, StreamedCallersSeeTheStatusBeforeTheBody) {
  fixture_.reply("GET", "/gone", Reply(404, std::string(5000, 'n')));
  fixture_.reply("GET", "/ok", Reply(200, "body"));
  long seen = 0;
  std::string body;
  auto req = make("GET", "/gone");
  req.onResponseHead = [&](long status, const Headers&) {
    seen = status;
    // A 404 makes this return false, so the transfer ends before onBodyData gets a single byte.
    return status == 200;
  };
  req.onBodyData = [&](const char* d, std::size_t n) {
    body.append(d, n);
    return true;
  };
  auto refused = perform(req);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, ErrorKind::Aborted);
  EXPECT_EQ(seen, 404);
  EXPECT_TRUE(body.empty());

  // The same request is reused with its callbacks, so an empty `body` before this point is needed
  // for the exact match below.
  req.url = fixture_.origin() + "/ok";
  auto accepted = perform(req);
  ASSERT_TRUE(accepted) << accepted.error().message;
  EXPECT_EQ(seen, 200);
  EXPECT_EQ(body, "body");
}

TEST(PercentEncode, KeepsOnlyUnreserved) {
  // The two UTF-8 bytes of "é" are encoded one by one as %C3%A9, and the slash is encoded as well,
  // while "~" is unreserved and stays.
  EXPECT_EQ(percentEncode("a b/c?d=é~"), "a%20b%2Fc%3Fd%3D%C3%A9~");
}

}  // namespace
}  // namespace tarnwick::base::http
