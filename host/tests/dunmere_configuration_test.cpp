/*
 * Checks which failures of the module configuration request are retried, how long it waits between
 * tries and what the final error says. Most cases program a reply on a local HTTPS fixture, send
 * one request through a clock that skips waits, and compare the reason, the number of attempts and
 * the exact waits. The clock's record of waits grows over a test, so it must be cleared before a
 * further request that is checked against it. The classification of transport errors, the retry
 * delay and the decoding are also called directly, for cases that are hard to bring about over a
 * connection.
 */
#include "host/dunmere_configuration.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <curl/curl.h>

#include <atomic>
#include <cerrno>
#include <thread>

#include <gtest/gtest.h>

#include "outside/webservice/fixture.h"

namespace tarnwick::host {
namespace {

// A fake clock that passes every wait at once and remembers how long each was.
class RecordingClock final : public base::Clock {
 public:
  // Auto-advance moves the fake time forward on each sleep, so a retry wait of seconds costs no
  // real time.
  RecordingClock() { fake_.setAutoAdvanceForTesting(true); }
  std::chrono::system_clock::time_point now() const override { return fake_.now(); }
  // Comes from the same fake as the sleeps, so a deadline set from this clock is used up by the
  // skipped waits.
  std::chrono::steady_clock::time_point monotonic() const override { return fake_.monotonic(); }
  // The length asked for is recorded before sleeping, so a wait that a stop cuts short is still
  // listed in full.
  bool sleepFor(std::chrono::nanoseconds d, std::stop_token stop) override {
    waits.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(d));
    return fake_.sleepFor(d, stop);
  }
  std::vector<std::chrono::milliseconds> waits;

 private:
  base::FakeClock fake_;
};

const std::string kPath = "/api/hosts/modules";

class ConfigurationRequestTest : public ::testing::Test {
 protected:
  HttpClient client() {
    HttpClient c;
    c.caFile = service_.caFile().string();
    return c;
  }
  config enrolled(std::string server) { return config{std::move(server), "twh_token", "dev", "Site", "PC", "", ""}; }
  // Without a server the fixture's origin is used with a slash at its end. The tests then look for
  // requests under kPath exactly, so the slash must not be doubled in the address.
  auto request(std::string server = {}, std::optional<HttpClient> c = std::nullopt) {
    ConfigurationContext ctx;
    ctx.stop = stop_.get_token();
    ctx.clock = &clock_;
    return requestDunmereConfiguration(ctx, c.value_or(client()), enrolled(server.empty() ? service_.origin() + "/" : server));
  }
  // The waits are compared with everything the clock has recorded, in order, and attempts counts
  // the tries made. A 503 on every try gives the message "module configuration unavailable
  // (http-503; attempts=3)". The ASSERT leaves only this helper; the calling test goes on.
  void expectFailure(const auto& r, const std::string& reason, int attempts, std::vector<std::chrono::milliseconds> waits) {
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Reason, reason);
    EXPECT_EQ(r.error().Attempts, attempts);
    EXPECT_EQ(clock_.waits, waits);
    EXPECT_EQ(r.error().error().message, "module configuration unavailable (" + reason + "; attempts=" + std::to_string(attempts) + ")");
    EXPECT_TRUE(r.error().error().is(ErrorKind::configurationUnavailable));
  }
  webservice::Fixture service_;
  RecordingClock clock_;
  std::stop_source stop_;
};

TEST_F(ConfigurationRequestTest, UnavailableServiceIsAskedThreeTimesWithGrowingWaits) {
  service_.reply("GET", kPath, webservice::Reply::json(503, "{}"));
  auto r = request();
  // Three tries have two waits between them, and nothing is waited after the last. The error keeps
  // the last HTTP failure as its Cause.
  expectFailure(r, "http-503", 3, {std::chrono::seconds(1), std::chrono::seconds(2)});
  EXPECT_TRUE(r.error().Cause.is(ErrorKind::api));
  EXPECT_EQ(r.error().Cause.status, 503);
  auto sent = service_.requestsTo(kPath);
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].method, "GET");
  EXPECT_EQ(sent[0].headers["authorization"], "Bearer twh_token");
}

TEST_F(ConfigurationRequestTest, RetryAfterShortensNothingAndStopsTheRequestWhenTooLong) {
  // Retry-After can lengthen a wait but not shorten it, and more than 2 s ends the request. So " 2
  // " turns the waits 1 s and 2 s into 2 s and 2 s, "0" changes nothing, and "3" stops after one
  // try. A date is measured from the reply's own Date header: 08:49:40 less 08:49:37 is 3 s and
  // stops, while 08:49:39 is 2 s and waits. Text that is neither, such as "soon", is ignored. 404,
  // 500 and 302 are not retried at all.
  struct Case {
    int status;
    std::vector<std::pair<std::string, std::string>> headers;
    int attempts;
    std::vector<std::chrono::milliseconds> waits;
  } cases[] = {
      {503, {{"Retry-After", "3"}}, 1, {}},
      {503, {{"Retry-After", " 2 "}}, 3, {std::chrono::seconds(2), std::chrono::seconds(2)}},
      {429, {{"Retry-After", "0"}}, 3, {std::chrono::seconds(1), std::chrono::seconds(2)}},
      {502, {{"Retry-After", "99999999999999999999"}}, 1, {}},
      {504, {{"Date", "Sun, 06 Nov 1994 08:49:37 GMT"}, {"Retry-After", "Sun, 06 Nov 1994 08:49:40 GMT"}}, 1, {}},
      {503, {{"Date", "Sun, 06 Nov 1994 08:49:37 GMT"}, {"Retry-After", "Sunday, 06-Nov-94 08:49:39 GMT"}}, 3, {std::chrono::seconds(2), std::chrono::seconds(2)}},
      {503, {{"Retry-After", "soon"}}, 3, {std::chrono::seconds(1), std::chrono::seconds(2)}},
      {404, {}, 1, {}},
      {500, {}, 1, {}},
      {302, {{"Location", "/elsewhere"}}, 1, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    webservice::Reply reply(c.status, "{}");
    for (const auto& [k, v] : c.headers) reply.withHeader(k, v);
    service_.reply("GET", kPath, reply);
    // Requests and waits both add up across the loop, so each case must start with the two records
    // empty.
    service_.clearRequests();
    clock_.waits.clear();
    auto r = request();
    expectFailure(r, "http-" + std::to_string(c.status), c.attempts, c.waits);
    EXPECT_EQ(service_.requestsTo(kPath).size(), static_cast<std::size_t>(c.attempts));
    // A redirect is a failure in itself; following it would carry the request to another address.
    EXPECT_TRUE(service_.requestsTo("/elsewhere").empty());
  }
}

// The largest body read is 65536 bytes; 65537 is the first size refused. A body that is too large
// is not asked for again.
TEST_F(ConfigurationRequestTest, BodyOfTheLimitIsRefusedWithoutRetryAndOneByteLessIsRead) {
  // Builds valid JSON of exactly the given size: a head of 22 bytes, the filler, and 2 closing
  // bytes, so 65536 needs 65512 fillers. The size must be at least 24, or the unsigned subtraction
  // wraps round.
  auto padded = [](std::size_t size) {
    std::string head = R"({"serverNow":5,"pad":")";
    return head + std::string(size - head.size() - 2, 'x') + "\"}";
  };
  service_.reply("GET", kPath, webservice::Reply::json(200, padded(65536)));
  auto ok = request();
  ASSERT_TRUE(ok) << ok.error().text();
  EXPECT_EQ(ok->serverNow, 5);

  service_.clearRequests();
  service_.reply("GET", kPath, webservice::Reply::json(200, padded(65537)));
  auto r = request();
  expectFailure(r, "invalid-response", 1, {});
  EXPECT_EQ(r.error().Cause.message, "configuration response exceeds size limit");
  EXPECT_EQ(service_.requestsTo(kPath).size(), 1u);
}

TEST_F(ConfigurationRequestTest, ABodyCutShortIsRetriedAsAnInterruptedResponse) {
  const std::string good = R"({"serverNow":9,"modules":[]})";
  // Only the first reply is cut after 5 bytes, so the second try succeeds after a single wait of 1
  // s.
  service_.replySequence("GET", kPath, {std::move(webservice::Reply::json(200, good).truncatedAt(5)), webservice::Reply::json(200, good)});
  auto ok = request();
  ASSERT_TRUE(ok) << ok.error().text();
  EXPECT_EQ(ok->serverNow, 9);
  EXPECT_EQ(clock_.waits, std::vector<std::chrono::milliseconds>{std::chrono::seconds(1)});

  // Now each try is cut short, which uses up all three. The earlier wait is cleared first, as it
  // would otherwise be compared too.
  clock_.waits.clear();
  service_.reply("GET", kPath, std::move(webservice::Reply::json(200, good).truncatedAt(5)));
  expectFailure(request(), "response-interrupted", 3, {std::chrono::seconds(1), std::chrono::seconds(2)});
}

TEST_F(ConfigurationRequestTest, RefusedConnectionIsRetriedAndATlsFailureIsNot) {
  // A bound socket that never listens refuses every connection.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // The zeroed address leaves the port at 0, so bind picks a free one and getsockname reads it
  // back. The socket stays open during the request to keep another program from taking that port.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  auto refused = request("https://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)));
  ::close(fd);
  expectFailure(refused, "connection", 3, {std::chrono::seconds(1), std::chrono::seconds(2)});

  clock_.waits.clear();
  // A second test authority did not sign the fixture's certificate, so the handshake reaches the
  // service and fails at the check. Asking again cannot change that, hence one attempt.
  auto other = webservice::TestCa::create();
  HttpClient untrusting = client();
  untrusting.caFile = other.caCert.string();
  service_.reply("GET", kPath, webservice::Reply::json(200, "{}"));
  auto tls = request({}, untrusting);
  expectFailure(tls, "tls-validation", 1, {});
  // The authority's files are in a directory of their own that this test has to remove itself.
  std::filesystem::remove_all(other.dir);
}

// A loopback listener that resets every connection, after reading the client's first
// bytes (the TLS handshake's opening) or at once.
class ResettingListener {
 public:
  explicit ResettingListener(bool readFirst) : readFirst_(readFirst) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 8);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // The thread starts only after the socket listens and the port is known. It handles one
    // connection at a time.
    thread_ = std::jthread([this](std::stop_token stop) {
      while (!stop.stop_requested()) {
        int c = ::accept(fd_, nullptr, nullptr);
        // This is the way out of the loop at the end: accept fails once the destructor has shut
        // the socket down.
        if (c < 0) return;
        // Waiting for the client's first bytes puts the reset inside the handshake; without it the
        // reset can come before the client has sent anything.
        if (readFirst_) {
          char hello[512];
          (void)::recv(c, hello, sizeof hello, 0);
        }
        // Lingering with a time of zero makes close send a reset in place of the normal orderly
        // end of the connection.
        linger reset{1, 0};
        ::setsockopt(c, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        ::close(c);
        ++accepted;
      }
    });
  }
  ~ResettingListener() {
    // A stop request alone does not wake a thread blocked in accept; the shutdown after it does.
    // The thread is then joined when thread_ is destroyed.
    thread_.request_stop();
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
  }
  std::string origin() const { return "https://127.0.0.1:" + std::to_string(port_); }
  std::atomic<int> accepted{0};

 private:
  bool readFirst_;
  int fd_ = -1;
  int port_ = 0;
  // Declared last so that it is destroyed, and thereby joined, before the fields its loop uses.
  std::jthread thread_;
};

TEST_F(ConfigurationRequestTest, AResetIsAConnectionFailureWhereverItComesAndIsRetried) {
  for (bool duringHandshake : {true, false}) {
    SCOPED_TRACE(duringHandshake ? "reset during the handshake" : "reset at accept");
    clock_.waits.clear();
    // A new listener for each case gives a new port and a count that starts at zero, so the three
    // connections below belong to this case alone.
    ResettingListener listener(duringHandshake);
    expectFailure(request(listener.origin()), "connection", 3, {std::chrono::seconds(1), std::chrono::seconds(2)});
    EXPECT_EQ(listener.accepted.load(), 3);
  }
}

TEST(ConfigurationTransportFailure, ANameThatFailedOnlyForNowIsRetried) {
  base::http::Error unresolved(base::http::ErrorKind::Connect, "could not resolve host");
  unresolved.curlCode = CURLE_COULDNT_RESOLVE_HOST;
  // A name that cannot be resolved is retried only if the callback says the failure is temporary.
  // An empty callback counts as no, so the request is not repeated on a guess.
  struct Case {
    std::function<bool()> temporary;
    bool retried;
  } cases[] = {{[] { return true; }, true}, {[] { return false; }, false}, {{}, false}};
  for (const auto& c : cases) {
    auto cls = configurationTransportFailure(false, false, unresolved, c.temporary);
    EXPECT_EQ(cls.reason, "dns");
    EXPECT_EQ(cls.retried, c.retried);
  }
  // A handshake failure without a socket error is the certificate check's.
  base::http::Error handshake(base::http::ErrorKind::Tls, "handshake failed");
  handshake.curlCode = CURLE_SSL_CONNECT_ERROR;
  EXPECT_EQ(configurationTransportFailure(false, false, handshake).reason, "tls-validation");
  // The curl code is the same as before; only the socket error tells a reset in the handshake,
  // which is retried, from a certificate failure, which is not.
  handshake.osErrno = ECONNRESET;
  EXPECT_EQ(configurationTransportFailure(false, false, handshake).reason, "connection");
  EXPECT_TRUE(configurationTransportFailure(false, false, handshake).retried);
}

TEST_F(ConfigurationRequestTest, TheBudgetEndsTheRequest) {
  // A stop that comes before the first try gives zero attempts and no request. stop_ stays stopped
  // afterwards, so the deadline case below needs a source of its own.
  stop_.request_stop();
  auto cancelled = request();
  expectFailure(cancelled, "cancelled", 0, {});
  EXPECT_TRUE(service_.requestsTo(kPath).empty());

  // A caller's deadline that falls inside the first wait ends the request there.
  std::stop_source fresh;
  service_.reply("GET", kPath, std::move(webservice::Reply::json(503, "{}").withHeader("Retry-After", "2")));
  ConfigurationContext ctx;
  ctx.stop = fresh.get_token();
  ctx.clock = &clock_;
  // The service asks for 2 s but only 1.9 s are left. The wait is cut to 1900 ms and the request
  // ends as a timeout, with no second try.
  ctx.deadline = clock_.monotonic() + std::chrono::milliseconds(1900);
  auto r = requestDunmereConfiguration(ctx, client(), enrolled(service_.origin()));
  expectFailure(r, "timeout", 1, {std::chrono::milliseconds(1900)});

  // stop_ is already stopped here, yet the error is about the address, so the origin is checked
  // before the stop. That error has no reason and no attempt count in its text.
  auto insecure = request("http://127.0.0.1:1");
  ASSERT_FALSE(insecure);
  EXPECT_EQ(insecure.error().Reason, "");
  EXPECT_EQ(insecure.error().error().message, "the support server must be an HTTPS origin");
}

TEST(ConfigurationRetryDelay, AdviceOverTwoSecondsRefuses) {
  // A fixed time 1000 hours after the start of 1970, which puts the 01:00 date on 1 January 1970
  // 999 hours in the past.
  const auto now = std::chrono::system_clock::time_point{} + std::chrono::hours(1000);
  // A delay of nullopt means no further try. Otherwise the result is the larger of the advice and
  // the attempt's own wait, 1 s or 2 s: attempt 2 with "1" still waits 2 s. "-5", "1.5" and an
  // empty value are ignored, while "+2" is read as 2. 9223372036854775808 is one more than a
  // signed 64-bit number holds and must refuse, not wrap to a negative delay.
  struct Case {
    int attempt;
    std::optional<std::string_view> retryAfter;
    std::optional<std::chrono::milliseconds> delay;
  } cases[] = {
      {1, std::nullopt, std::chrono::seconds(1)}, {2, std::nullopt, std::chrono::seconds(2)}, {1, "2", std::chrono::seconds(2)},  {2, "1", std::chrono::seconds(2)},
      {1, "3", std::nullopt},        {1, "-5", std::chrono::seconds(1)},         {1, "+2", std::chrono::seconds(2)}, {1, "9223372036854775808", std::nullopt},
      {1, "1.5", std::chrono::seconds(1)},        {1, "", std::chrono::seconds(1)},
      // Dates beyond what the system clock holds: far ahead refuses, long past advises nothing.
      {1, "Fri, 31 Dec 9999 23:59:59 GMT", std::nullopt}, {2, "Sat, 01 Jan 0026 00:00:00 GMT", std::chrono::seconds(2)},
      {1, "Thu, 01 Jan 1970 01:00:00 GMT", std::chrono::seconds(1)},
  };
  for (const auto& c : cases) EXPECT_EQ(configurationRetryDelay(c.attempt, c.retryAfter, now), c.delay) << c.attempt << " " << c.retryAfter.value_or("none");
}

TEST(DunmereConfigurationDecode, ReadsTheRecordAndRefusesWrongTypes) {
  // The epoch is the largest unsigned 64-bit value, which a signed or floating-point read would
  // spoil. Unknown keys and modules with other ids are accepted, and modules keep their order, so
  // the full record is at index 1.
  auto ok = decodeDunmereConfiguration(R"({"dunmereDiscoveryProtocol":1,"dunmereSearchRevision":4,"dunmereAutoSetup":true,"extra":[1],
    "dunmereSearchPaths":["C:\\A"],"modules":[{"id":"other"},{"id":"dunmere","siteId":"s","epoch":18446744073709551615,
    "activityGeneration":7,"enabled":true,"recipients":["age1x"],"syncNotBefore":-1,"uploadAvailable":true,"deletionEnabled":null,
    "localPolicy":{"daily":7,"timeZone":"UTC"},"settings":{"folder":"D:\\Backups","searchPaths":[],"processCheckMinutes":30}}]})");
  ASSERT_TRUE(ok) << ok.error();
  ASSERT_EQ(ok->modules.size(), 2u);
  const auto& m = ok->modules[1];
  EXPECT_EQ(m.epoch, 18446744073709551615ull);
  EXPECT_EQ(m.activityGeneration, 7u);
  EXPECT_EQ(m.syncNotBefore, -1);
  EXPECT_EQ(m.localPolicy.daily, 7);
  EXPECT_EQ(m.localPolicy.timeZone, "UTC");
  EXPECT_EQ(m.settings.folder, "D:\\Backups");
  EXPECT_EQ(m.settings.processCheckMinutes, 30);
  // The field was sent as null, which reads as the default and not as a wrong type.
  EXPECT_FALSE(m.deletionEnabled);
  EXPECT_TRUE(ok->dunmereAutoSetup);

  // One bad value, however deep, refuses the whole record. Numbers must be whole and fit their
  // field: 1.5 and 9223372036854775808 fail for serverNow, and -1 fails for the unsigned epoch
  // though it is valid for syncNotBefore above. The last case is a valid object followed by extra
  // text.
  for (const char* bad : {R"([])", R"({"modules":{}})", R"({"modules":[1]})", R"({"serverNow":"5"})", R"({"serverNow":1.5})",
                          R"({"serverNow":9223372036854775808})", R"({"modules":[{"epoch":-1}]})", R"({"modules":[{"recipients":[1]}]})",
                          R"({"modules":[{"settings":[]}]})", R"({"modules":[{"localPolicy":{"daily":true}}]})", R"({"a":1} x)"})
    EXPECT_FALSE(decodeDunmereConfiguration(bad)) << bad;
}

}  // namespace
}  // namespace tarnwick::host
