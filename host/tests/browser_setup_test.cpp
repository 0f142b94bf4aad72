// Browser setup against the web-service fixture; the wait runs on a fake clock.
#include "host/browser_setup.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "host/tests/test_env.h"
#include "outside/webservice/fixture.h"

namespace tarnwick::host {
namespace {

// The two tokens differ in prefix, which lets the tests put one in the other's place and expect a
// refusal.
const std::string kBrowserSetupToken = "tws_" + std::string(43, 'B');
const std::string kBrowserPollToken = "twp_" + std::string(43, 'Q');

// Joins a fake web service, a fake clock and a temporary system. SetUp prepares a good answer to
// the start request, so a test replaces only the reply it is about.
class BrowserSetupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Makes waits on the clock pass at once, so the fifteen-minute test takes no such real time.
    clock_.setAutoAdvanceForTesting(true);
    start(service_.origin() + "/host-setup.html#" + kBrowserSetupToken, kBrowserPollToken);
  }
  void start(const std::string& link, const std::string& poll) {
    base::Json reply = {{"browserUrl", link}, {"pollToken", poll}, {"expiresAt", 1800000000000}};
    service_.reply("POST", "/api/host-setup/start", webservice::Reply::json(200, reply.dump()));
  }
  BrowserSetupDeps deps() {
    BrowserSetupDeps d;
    d.clock = &clock_;
    d.client.caFile = service_.caFile().string();
    d.hostName = []() -> Result<std::string> { return std::string("DESK-2"); };
    d.enroll = [this](const std::string& path) -> Result<> {
      // Has to read the file during the call, because finishing leaves no enrollment request
      // behind.
      enrollRequest_ = system_.readFile(path);
      return enrollResult_;
    };
    return d;
  }
  std::string path() const { return (system_.root() / "setup.json").string(); }
  bool setupFilesGone() const { return !std::filesystem::exists(path()) && !std::filesystem::exists(path() + ".url"); }

  testing::TempSystem system_;
  webservice::Fixture service_;
  base::FakeClock clock_;
  std::string enrollRequest_;
  Result<> enrollResult_;
};

TEST_F(BrowserSetupTest, BeginWritesTheRequestAndTheLink) {
  ASSERT_TRUE(beginBrowserSetup(service_.origin(), path(), deps()));
  auto sent = service_.requestsTo("/api/host-setup/start");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].body, R"({"pcName":"DESK-2"})");
  // The host has no credentials yet, so the start request carries none.
  EXPECT_EQ(sent[0].headers.count("authorization"), 0u);
  EXPECT_EQ(system_.readFile(path()), R"({"server":")" + service_.origin() + R"(","browserUrl":")" + service_.origin() + "/host-setup.html#" + kBrowserSetupToken +
                                          R"(","pollToken":")" + kBrowserPollToken + R"(","expiresAt":1800000000000})");
  EXPECT_EQ(system_.readFile(path() + ".url"), service_.origin() + "/host-setup.html#" + kBrowserSetupToken);
  struct stat st{};
  ASSERT_EQ(::stat((path() + ".url").c_str(), &st), 0);
  // The link contains the setup token, so its file is open to the owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // A poll token of its prefix alone is accepted.
  start(service_.origin() + "/host-setup.html#" + kBrowserSetupToken, "twp_");
  EXPECT_TRUE(beginBrowserSetup(service_.origin(), path(), deps()));
}

TEST_F(BrowserSetupTest, ALinkThatIsNotTheServicesWritesNothing) {
  std::string host = service_.origin().substr(8);
  // Each link departs from the good one in one respect: host, user part, path, scheme, token
  // prefix or port. One departure must be enough to refuse, with neither file left on disk.
  for (const std::string& link : {"https://elsewhere.example/host-setup.html#" + kBrowserSetupToken, "https://user@" + host + "/host-setup.html#" + kBrowserSetupToken,
                                  service_.origin() + "/other.html#" + kBrowserSetupToken, "http://" + host + "/host-setup.html#" + kBrowserSetupToken,
                                  service_.origin() + "/host-setup.html#" + kBrowserPollToken, "https://127.0.0.1/host-setup.html#" + kBrowserSetupToken}) {
    start(link, kBrowserPollToken);
    EXPECT_EQ(testing::errorText(beginBrowserSetup(service_.origin(), path(), deps())), "invalid Host setup response") << link;
    EXPECT_TRUE(setupFilesGone());
  }
  // A right link does not excuse the poll token: here it has the setup token's prefix.
  start(service_.origin() + "/host-setup.html#" + kBrowserSetupToken, kBrowserSetupToken);
  EXPECT_EQ(testing::errorText(beginBrowserSetup(service_.origin(), path(), deps())), "invalid Host setup response");
  EXPECT_FALSE(beginBrowserSetup("http://127.0.0.1", path(), deps()));
}

TEST_F(BrowserSetupTest, FinishPollsUntilApprovedAndEnrollsWithTheCode) {
  ASSERT_TRUE(beginBrowserSetup(service_.origin(), path(), deps()));
  // Two waiting answers and then the approval make exactly three polls, and the last reply
  // supplies the code and the names for enrollment.
  service_.replySequence("POST", "/api/host-setup/poll",
                         {webservice::Reply::json(200, R"({"pending":true})"), webservice::Reply::json(200, R"({"pending":true})"),
                          webservice::Reply::json(200, R"({"pending":false,"code":"twe_abc","siteName":"Main","pcName":"DESK-2"})")});
  ASSERT_TRUE(finishBrowserSetup(path(), deps()));
  auto polls = service_.requestsTo("/api/host-setup/poll");
  ASSERT_EQ(polls.size(), 3u);
  EXPECT_EQ(polls[0].body, R"({"pollToken":")" + kBrowserPollToken + "\"}");
  // The server comes from the saved setup file, since the poll reply does not contain it.
  EXPECT_EQ(enrollRequest_, R"({"server":")" + service_.origin() + R"(","code":"twe_abc","siteName":"Main","pcName":"DESK-2"})");
  EXPECT_TRUE(setupFilesGone());
  EXPECT_FALSE(std::filesystem::exists(system_.settings() / "browser-enrollment-request.json"));
}

TEST_F(BrowserSetupTest, FinishEndsAfterFifteenMinutesOrAtTheFirstFailure) {
  ASSERT_TRUE(beginBrowserSetup(service_.origin(), path(), deps()));
  service_.reply("POST", "/api/host-setup/poll", webservice::Reply::json(200, R"({"pending":true})"));
  auto started = clock_.monotonic();
  EXPECT_EQ(testing::errorText(finishBrowserSetup(path(), deps())), "Host setup expired; run the installer and sign in again");
  EXPECT_EQ(clock_.monotonic() - started, std::chrono::minutes(15));
  // 15 minutes are 900 seconds, so 300 polls mean one every 3 seconds.
  EXPECT_EQ(service_.requestsTo("/api/host-setup/poll").size(), 300u);
  EXPECT_TRUE(setupFilesGone());
  EXPECT_TRUE(enrollRequest_.empty());

  // The expired run deleted both files, so a new setup has to begin before the next failure can be
  // tried.
  ASSERT_TRUE(beginBrowserSetup(service_.origin(), path(), deps()));
  // One HTTP error ends the wait; it is not retried like a pending answer.
  service_.reply("POST", "/api/host-setup/poll", webservice::Reply::json(500, "{}"));
  EXPECT_EQ(testing::errorText(finishBrowserSetup(path(), deps())), "Support service returned HTTP 500");
  EXPECT_TRUE(setupFilesGone());
  // A missing request fails with its read failure.
  EXPECT_FALSE(finishBrowserSetup(path(), deps()));
  system_.writeFile(path(), std::string(8193, ' '));
  EXPECT_EQ(testing::errorText(finishBrowserSetup(path(), deps())), "invalid Host setup request");
}

}  // namespace
}  // namespace tarnwick::host
