/*
 * Drives the heartbeat client against a local HTTPS fixture and a fake clock, then checks the
 * readiness and Windows version values that a host reports. A test sets the fixture's reply, calls
 * heartbeat and inspects the recorded request bodies. A set reply stays in force until it is
 * replaced, so it also answers the client's retries. The presence object carries state between
 * heartbeats: the granted token, protocol and interval, and the optional keys it has stopped
 * sending. For that reason the order of calls within a test matters.
 */
#include "host/presence_client.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "host/native_host.h"
#include "host/tests/test_env.h"
#include "outside/webservice/fixture.h"

namespace tarnwick::host {
namespace {

// 36 characters is a token length the client accepts; a case below shows that 35 is refused.
const std::string kToken36(36, 't');

// Members are built in declaration order, and presence_ is constructed from client(), which reads
// the certificate file of service_, and from clock_. Both must therefore stay declared above
// presence_.
class PresenceTest : public ::testing::Test {
 protected:
  PresenceTest() : presence_(client(), clock_, WakeNet{}) {}
  HttpClient client() {
    HttpClient c;
    c.caFile = service_.caFile().string();
    return c;
  }
  config enrolled(std::string token = "twh_a") { return config{service_.origin(), std::move(token), "dev", "Site", "PC", "", ""}; }
  // Bodies come back in the order they were recorded, so index 0 is the first attempt of a
  // heartbeat and later ones are its retries.
  std::vector<base::Json> beats() {
    std::vector<base::Json> out;
    for (const auto& r : service_.requestsTo("/api/hosts/heartbeat")) out.push_back(base::Json::parse(r.body));
    return out;
  }
  // The argument is raw JSON placed under the presence key, so a test can pass null or an empty
  // object as well as a full grant.
  void grant(const std::string& presence) {
    service_.reply("POST", "/api/hosts/heartbeat", webservice::Reply::json(200, R"({"presence":)" + presence + "}"));
  }
  webservice::Fixture service_;
  base::FakeClock clock_;
  hostPresence presence_;
};

TEST_F(PresenceTest, A400ToEverythingShedsEveryOptionalKeyForTenMinutes) {
  service_.reply("POST", "/api/hosts/heartbeat", webservice::Reply::json(400, "{}"));
  auto r = presence_.heartbeat({}, false, true, enrolled());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().status, 400);
  auto sent = beats();
  // One full attempt and four retries. Each retry drops one more key, in the order
  // dunmereSyncProtocol, windowsVersion, wake, presenceProtocol, and the last refusal is what the
  // caller gets.
  ASSERT_EQ(sent.size(), 5u);
  for (const char* key : {"dunmereSyncProtocol", "windowsVersion", "presenceProtocol", "ready", "wake"}) EXPECT_TRUE(sent[0].contains(key)) << key;
  EXPECT_FALSE(sent[1].contains("dunmereSyncProtocol"));
  EXPECT_FALSE(sent[2].contains("windowsVersion"));
  EXPECT_FALSE(sent[3].contains("wake"));
  EXPECT_FALSE(sent[4].contains("presenceProtocol"));

  service_.clearRequests();
  grant("null");
  clock_.advance(std::chrono::minutes(9));
  ASSERT_TRUE(presence_.heartbeat({}, false, true, enrolled()));
  auto next = beats();
  ASSERT_EQ(next.size(), 1u);
  // Nine minutes later the reduced form is sent at once, without trying the full one first. The
  // ready flag is gone too, as it goes only with protocol 2.
  EXPECT_EQ(base::dumpCompact(next[0]), R"({"version":"0.3.48","platform":"windows","architecture":"amd64","paused":false})");

  // Ten minutes have now passed since the refusals. The successful heartbeat at nine minutes did
  // not extend the period, so the keys return.
  clock_.advance(std::chrono::minutes(1));
  service_.clearRequests();
  ASSERT_TRUE(presence_.heartbeat({}, true, true, enrolled()));
  EXPECT_TRUE(beats()[0].contains("wake"));
}

// A grant counts only as a whole: protocol 2 goes with 5 seconds, protocol 1 with 10, and the
// token must fit. A reply that decodes but holds a bad grant clears the old one, giving protocol 0
// and 30 seconds; a reply that does not decode leaves the old grant alone.
TEST_F(PresenceTest, OnlyAWellFormedGrantIsTaken) {
  const std::string good2 = R"({"protocol":2,"token":")" + kToken36 + R"(","intervalSeconds":5})";
  struct Case {
    std::string body;
    bool decodes;
    int protocol;  // after the heartbeat; an undecodable reply leaves the granted 2
    std::chrono::seconds interval;
  } cases[] = {
      {R"({"presence":)" + good2 + "}", true, 2, std::chrono::seconds(5)},
      {R"({"presence":{"protocol":1,"token":")" + kToken36 + R"(","intervalSeconds":10}})", true, 1, std::chrono::seconds(10)},
      {R"({"presence":{"protocol":2,"token":")" + kToken36 + R"(","intervalSeconds":10}})", true, 0, std::chrono::seconds(30)},
      {R"({"presence":{"protocol":2,"token":")" + std::string(35, 't') + R"(","intervalSeconds":5}})", true, 0, std::chrono::seconds(30)},
      {R"({"presence":{"protocol":2,"token":null,"intervalSeconds":5}})", true, 0, std::chrono::seconds(30)},
      // Numbers that only become 2 or 5 when cut to a 32-bit integer are no grant.
      {R"({"presence":{"protocol":4294967298,"token":")" + kToken36 + R"(","intervalSeconds":5}})", true, 0, std::chrono::seconds(30)},
      {R"({"presence":{"protocol":2,"token":")" + kToken36 + R"(","intervalSeconds":4294967301}})", true, 0, std::chrono::seconds(30)},
      // Replies that do not decode are failed heartbeats.
      {R"({"presence":{"protocol":2,"token":123456789012345678901234567890123456,"intervalSeconds":5}})", false, 2, std::chrono::seconds(5)},
      {R"({"presence":{"protocol":2.5,"token":")" + kToken36 + R"(","intervalSeconds":5}})", false, 2, std::chrono::seconds(5)},
      {R"({"presence":{"protocol":18446744073709551618,"token":")" + kToken36 + R"(","intervalSeconds":5}})", false, 2, std::chrono::seconds(5)},
      {R"({"presence":"granted"})", false, 2, std::chrono::seconds(5)},
      {R"({"updateCommand":{"id":"u","action":"stage","build":"9"}})", false, 2, std::chrono::seconds(5)},
      {R"({"device":{"groups":["a",1]}})", false, 2, std::chrono::seconds(5)},
      {"[]", false, 2, std::chrono::seconds(5)},
      {R"("ok")", false, 2, std::chrono::seconds(5)},
  };
  for (const auto& c : cases) {
    // Starts each case from a valid protocol 2 grant, so that a cleared grant (0 and 30 seconds)
    // can be told from an untouched one (2 and 5 seconds).
    grant(good2);
    ASSERT_TRUE(presence_.heartbeat({}, false, true, enrolled()));
    service_.reply("POST", "/api/hosts/heartbeat", webservice::Reply::json(200, c.body));
    auto r = presence_.heartbeat({}, false, true, enrolled());
    EXPECT_EQ(static_cast<bool>(r), c.decodes) << c.body;
    EXPECT_EQ(presence_.protocolForTesting(), c.protocol) << c.body;
    EXPECT_EQ(presence_.interval(), c.interval) << c.body;
  }
  // Protocol 1 is offered without the readiness flag.
  service_.reply("POST", "/api/hosts/heartbeat", webservice::Reply::json(200, cases[1].body));
  // This heartbeat only takes over the protocol 1 grant; the next one is the first to offer it,
  // hence the clearing in between.
  ASSERT_TRUE(presence_.heartbeat({}, false, true, enrolled()));
  service_.clearRequests();
  ASSERT_TRUE(presence_.heartbeat({}, false, true, enrolled()));
  EXPECT_EQ(beats()[0]["presenceProtocol"], 1);
  EXPECT_FALSE(beats()[0].contains("ready"));
}

TEST_F(PresenceTest, ANewHostTokenOffersProtocolTwoAndEveryKeyAgain) {
  service_.reply("POST", "/api/hosts/heartbeat", webservice::Reply::json(400, "{}"));
  (void)presence_.heartbeat({}, false, true, enrolled());
  grant("{}");
  service_.clearRequests();
  // The clock has not moved, so the ten minutes of the old token still run. The full first request
  // shows that the reduced form belongs to the token it was learned with.
  ASSERT_TRUE(presence_.heartbeat({}, false, false, enrolled("twh_b")));
  auto sent = beats();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["presenceProtocol"], 2);
  EXPECT_EQ(sent[0]["ready"], false);
  EXPECT_TRUE(sent[0].contains("dunmereSyncProtocol"));
}

TEST_F(PresenceTest, TheOfflineNoticeGoesOnlyWithAPresenceToken) {
  // Called before any heartbeat, and again below after a reply with an empty grant. Neither call
  // may send anything.
  presence_.offline();
  grant("{}");
  ASSERT_TRUE(presence_.heartbeat({}, false, true, enrolled()));
  presence_.offline();
  EXPECT_TRUE(service_.requestsTo("/api/hosts/offline").empty());
  grant(R"({"protocol":2,"token":")" + kToken36 + R"(","intervalSeconds":5})");
  ASSERT_TRUE(presence_.heartbeat({}, false, true, enrolled()));
  presence_.offline();
  auto offline = service_.requestsTo("/api/hosts/offline");
  ASSERT_EQ(offline.size(), 1u);
  // The body names the presence token, while the Authorization header carries the host token.
  // offline() takes no arguments, so both come from what the last heartbeat left behind.
  EXPECT_EQ(offline[0].body, R"({"token":")" + kToken36 + R"("})");
  EXPECT_EQ(offline[0].headers["authorization"], "Bearer twh_a");
}

// Surrounding white space is trimmed, but letter case and further words count: " ready\n" passes,
// "Ready" and "ready now" do not.
TEST(NativeHostReady, OnlyTheExactWordCounts) {
  testing::TempSystem system;
  struct Case {
    const char* output;
    bool ready;
  } cases[] = {{" ready\n", true}, {"Ready", false}, {"ready now", false}};
  for (const auto& c : cases) {
    ::setenv("TARNWICK_FAKE_HOST_READY", c.output, 1);
    EXPECT_EQ(nativeHostReady(), c.ready) << c.output;
  }
}

TEST(WindowsVersion, TheWordComesFromTheSystemsOwnVersion) {
  using platform::registry::OsVersion;
  using platform::registry::ProductType;
  // The product type decides before the build number: 10.0.20348 is "server", not "10". Among
  // workstations of version 10.0, build 22000 is already "11", while 10239 is too low for "10" and
  // gives "unknown".
  struct Case {
    OsVersion version;
    const char* word;
  } cases[] = {{{6, 1, 7601, ProductType::Workstation}, "7"},      {{6, 2, 9200, ProductType::Workstation}, "8"},
               {{6, 3, 9600, ProductType::Workstation}, "8.1"},    {{10, 0, 19045, ProductType::Workstation}, "10"},
               {{10, 0, 22000, ProductType::Workstation}, "11"},   {{10, 0, 10239, ProductType::Workstation}, "unknown"},
               {{10, 0, 20348, ProductType::Server}, "server"},    {{6, 0, 6002, ProductType::Workstation}, "unknown"}};
  for (const auto& c : cases) EXPECT_EQ(windowsVersionWord(c.version), c.word) << c.version.major << "." << c.version.minor << "." << c.version.build;

  testing::TempSystem system;
  EXPECT_EQ(platformWindowsVersion(), "10");  // the stand-in's own Windows
  std::filesystem::create_directories(system.root() / "registry");
  // Rewrites the whole registry file on each call. The build is stored as text, unlike the major
  // and minor numbers, so it has to be parsed.
  const auto hive = [&](const char* build, const char* type) {
    system.writeFile(system.root() / "registry" / "HKLM64.json",
                     nlohmann::json{{"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion",
                                     {{"CurrentMajorVersionNumber", {{"type", 4}, {"number", 10}}},
                                      {"CurrentMinorVersionNumber", {{"type", 4}, {"number", 0}}},
                                      {"CurrentBuildNumber", {{"type", 1}, {"text", build}}},
                                      {"InstallationType", {{"type", 1}, {"text", type}}}}}}
                         .dump());
  };
  hive("22631", "Client");
  EXPECT_EQ(platformWindowsVersion(), "11");
  hive("20348", "Server");
  EXPECT_EQ(platformWindowsVersion(), "server");
  // Digits followed by a letter are refused as a whole; reading just the leading 22631 would have
  // given "11".
  hive("22631x", "Client");
  EXPECT_EQ(platformWindowsVersion(), "unknown");
}

}  // namespace
}  // namespace tarnwick::host
