// Dynamic DNS against the web-service fixture, which also plays the provider on loopback,
// with a fake clock for the due times.
#include "host/ddns.h"

#include <gtest/gtest.h>

#include "host/host_config.h"
#include "host/tests/test_env.h"
#include "outside/webservice/fixture.h"

namespace tarnwick::host {
namespace {

const std::string kDdnsHostToken = "twh_" + std::string(43, 'D');
const std::string kUpdatePath = "/integrations/tarnwick/v1/update";
const std::string kStatusPath = "/api/hosts/modules/ddns/status";

// A configured interval outside 30 to 3600 seconds falls back to 300. The first failure keeps the
// interval and each further one doubles it, up to 3600: after four failures 300 becomes 300 * 8 =
// 2400, and after five 4800 is cut to 3600.
TEST(DdnsInterval, RangeAndBackOff) {
  struct Case {
    std::int64_t configured;
    int failures;
    std::int64_t seconds;
  } cases[] = {{29, 0, 300}, {30, 0, 30},   {3600, 0, 3600}, {3601, 0, 300},  {0, 0, 300},    {-5, 0, 300},   {300, 1, 300},
               {300, 2, 600}, {300, 3, 1200}, {300, 4, 2400},  {300, 5, 3600}, {300, 9, 3600}, {3600, 4, 3600}, {30, 2, 60},
               {2000, 2, 3600}};
  for (const auto& c : cases) EXPECT_EQ(ddnsInterval(c.configured, c.failures), c.seconds) << c.configured << " after " << c.failures;
}

// One fixture answers as both the Host's web service and the DNS provider, told apart by path.
// SetUp enrols the Host and installs default replies; a test then overrides the ones it cares
// about before running a pass.
class DdnsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(saveConfig(config{service_.origin(), kDdnsHostToken, "dev-1", "Main", "Desk", "", ""}));
    configure(R"({"enabled":true,"revision":4,"token":"prov-token","hostname":"desk.example","intervalSeconds":300})");
    service_.reply("POST", kStatusPath, webservice::Reply::json(200, "{}"));
    service_.reply("POST", "/api/hosts/modules/ddns/observation", webservice::Reply::json(200, "{}"));
    service_.reply("POST", kUpdatePath, webservice::Reply::json(200, R"({"status":"pending"})"));
  }
  void configure(const std::string& body) { service_.reply("GET", "/api/hosts/modules/ddns", webservice::Reply::json(200, body)); }
  // The loop keeps its due time and failure count between passes, so a test that needs a clean
  // start makes a new one. It gets the clock by pointer and must not outlive the fixture. Both
  // client settings need the fixture's CA file, since both talk to the same server.
  ddnsLoop make() {
    DdnsOptions options;
    options.clock = &clock_;
    options.endpoint = service_.origin();
    options.observationPrefix = "ddo_";
    options.service.caFile = service_.caFile().string();
    options.provider.caFile = service_.caFile().string();
    return ddnsLoop(options);
  }
  // Reported phases in the order they reached the service, so a test can compare a whole run at
  // once.
  std::vector<std::string> phases() const {
    std::vector<std::string> out;
    for (const auto& r : service_.requestsTo(kStatusPath)) out.push_back(base::Json::parse(r.body)["phase"]);
    return out;
  }
  std::size_t calls(const std::string& path) const { return service_.requestsTo(path).size(); }

  testing::TempSystem system_;
  webservice::Fixture service_;
  base::FakeClock clock_;
};

TEST_F(DdnsTest, AnUpdateIsSentWithItsHeadersAndReportedWithTheRevision) {
  service_.reply("POST", kUpdatePath, webservice::Reply::json(202, R"({"status":"synced"})"));
  auto loop = make();
  loop.pass({});
  auto sent = service_.requestsTo(kUpdatePath);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].body, "{}");
  EXPECT_EQ(sent[0].headers["authorization"], "Bearer prov-token");
  EXPECT_EQ(sent[0].headers["content-type"], "application/json");
  EXPECT_EQ(sent[0].headers["accept"], "application/json");
  EXPECT_EQ(sent[0].headers["user-agent"], "Tarnwick-Host");
  // Two credentials are in play: the provider receives the token from the module's configuration,
  // while the web service receives the Host's own token. Mixing them up would hand one party the
  // other's secret.
  EXPECT_EQ(service_.requestsTo("/api/hosts/modules/ddns")[0].headers["authorization"], "Bearer " + kDdnsHostToken);
  auto reports = service_.requestsTo(kStatusPath);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].body, R"({"phase":"synced","revision":4})");
  // Not due again until the interval has passed.
  clock_.advance(std::chrono::seconds(299));
  // At 299 seconds the 300 second interval is still running; the next step brings the total to 301
  // and makes the update due.
  loop.pass({});
  EXPECT_EQ(calls(kUpdatePath), 1u);
  clock_.advance(std::chrono::seconds(2));
  loop.pass({});
  EXPECT_EQ(calls(kUpdatePath), 2u);
}

// A redirect counts as a failure. The first one leaves the wait at 300 seconds and the second
// doubles it to 600.
TEST_F(DdnsTest, FailuresBackOffAndANewRevisionCallsAtOnce) {
  service_.reply("POST", kUpdatePath, webservice::Reply::redirect("https://elsewhere.example/"));
  auto loop = make();
  auto start = clock_.monotonic();
  loop.pass({});
  EXPECT_EQ(*loop.dueForTesting() - start, std::chrono::seconds(300));
  clock_.advance(std::chrono::seconds(301));
  loop.pass({});
  EXPECT_EQ(*loop.dueForTesting() - clock_.monotonic(), std::chrono::seconds(600));
  EXPECT_EQ(loop.failuresForTesting(), 2);
  EXPECT_EQ(phases(), (std::vector<std::string>{"error", "error"}));
  // A reply without an accepted status is an error too; a new revision is called at once.
  service_.reply("POST", kUpdatePath, webservice::Reply::json(200, R"({"status":"done"})"));
  configure(R"({"enabled":true,"revision":5,"token":"prov-token","intervalSeconds":300})");
  // Only 60 of the 600 seconds have passed, so the third call can come from nothing but the
  // revision changing from 4 to 5. The failure count starts over with the new revision, and this
  // call's own failure makes it 1 rather than 3.
  clock_.advance(std::chrono::seconds(60));
  loop.pass({});
  EXPECT_EQ(calls(kUpdatePath), 3u);
  EXPECT_EQ(loop.failuresForTesting(), 1);
  EXPECT_EQ(service_.requestsTo(kStatusPath).back().body, R"({"phase":"error","revision":5})");
}

// Revoking is not a one-time step: with a 30 second interval and passes 60 seconds apart, each
// pass is due and revokes and reports again.
TEST_F(DdnsTest, ADisabledModuleIsRevokedWheneverDue) {
  configure(R"({"enabled":false,"revision":2,"token":"prov-token","intervalSeconds":30})");
  service_.reply("POST", "/integrations/tarnwick/v1/revoke", webservice::Reply::json(200, "{}"));
  auto loop = make();
  for (int i = 0; i < 3; ++i) {
    loop.pass({});
    clock_.advance(std::chrono::seconds(60));
  }
  EXPECT_EQ(calls("/integrations/tarnwick/v1/revoke"), 3u);
  EXPECT_EQ(calls(kUpdatePath), 0u);
  EXPECT_EQ(phases(), (std::vector<std::string>{"revoked", "revoked", "revoked"}));
}

TEST_F(DdnsTest, WithoutATokenOnlyTheObservationIsMade) {
  struct Case {
    std::string token;
    bool forwarded;
  } cases[] = {{"ddo_" + std::string(508, 'x'), true}, {"ddo_" + std::string(509, 'x'), false}, {"xyz_abc", false}, {"ddo", false}};
  for (const auto& c : cases) {
    // Clearing the record lets each row count its requests from zero.
    service_.clearRequests();
    configure(R"({"enabled":true,"revision":1,"token":"","intervalSeconds":300,"observationNonce":"nonce-1"})");
    service_.reply("POST", "/integrations/tarnwick/v1/observe", webservice::Reply::json(200, R"({"observation_token":")" + c.token + "\"}"));
    auto loop = make();
    loop.pass({});
    auto observe = service_.requestsTo("/integrations/tarnwick/v1/observe");
    ASSERT_EQ(observe.size(), 1u);
    EXPECT_EQ(observe[0].body, R"({"enrollment_nonce":"nonce-1"})");
    // The provider has issued no token yet, so the observation must go out without an
    // authorization header.
    EXPECT_EQ(observe[0].headers.count("authorization"), 0u);
    auto forwarded = service_.requestsTo("/api/hosts/modules/ddns/observation");
    ASSERT_EQ(forwarded.size(), c.forwarded ? 1u : 0u) << c.token.size();
    if (c.forwarded) {
      EXPECT_EQ(forwarded[0].body, R"({"nonce":"nonce-1","observationToken":")" + c.token + "\"}");
    }
    EXPECT_EQ(calls(kUpdatePath), 0u);
    EXPECT_EQ(calls(kStatusPath), 0u);
  }
}

// A server error, an "enabled" that is not a boolean and a redirect are all treated as no
// configuration. The counts are checked once at the end and so cover the three passes together.
TEST_F(DdnsTest, AnUnavailableConfigurationMakesNoCall) {
  for (const auto& reply : {webservice::Reply::json(500, "{}"), webservice::Reply::json(200, R"({"enabled":"yes","token":"t"})"),
                            webservice::Reply::redirect("https://elsewhere.example/")}) {
    service_.reply("GET", "/api/hosts/modules/ddns", reply);
    auto loop = make();
    loop.pass({});
  }
  EXPECT_EQ(calls(kUpdatePath), 0u);
  EXPECT_EQ(calls(kStatusPath), 0u);
}

TEST_F(DdnsTest, AnUnenrolledHostAsksNothing) {
  // Overwrites the enrolment from SetUp with an empty Host token. Not even the configuration may
  // be requested then.
  ASSERT_TRUE(saveConfig(config{service_.origin(), "", "", "", "", "", ""}));
  auto loop = make();
  loop.pass({});
  EXPECT_TRUE(service_.requests().empty());
}

TEST_F(DdnsTest, TheLoopPassesEveryMinuteUntilStopped) {
  // run() blocks this thread, so nobody else could move the clock; it has to advance by itself for
  // the waits between passes to end.
  clock_.setAutoAdvanceForTesting(true);
  std::stop_source stop;
  std::size_t seen = 0;
  service_.on("GET", "/api/hosts/modules/ddns", [&](const webservice::RecordedRequest&) {
    // The stop arrives while the third pass is still fetching its configuration. No fourth fetch
    // may follow, but whether the third pass still sends its update is left open, which is why two
    // calls are enough below.
    if (++seen == 3) stop.request_stop();
    return webservice::Reply::json(200, R"({"enabled":true,"revision":4,"token":"prov-token","intervalSeconds":30})");
  });
  auto loop = make();
  loop.run(stop.get_token());
  EXPECT_EQ(seen, 3u);
  EXPECT_GE(calls(kUpdatePath), 2u);  // interval 30: a call in every pass
}

}  // namespace
}  // namespace tarnwick::host
