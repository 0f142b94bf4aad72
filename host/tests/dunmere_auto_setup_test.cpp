// Automatic setup against the web-service fixture: the presence report, the
// automatic-setup report by discovery state and protocol, the service's answers and
// retry delays, and the automatic trigger.
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "host/dunmere_auto_setup.h"
#include "host/tests/dunmere_fixture.h"
#include "host/tests/test_env.h"
#include "outside/webservice/dunmere_service.h"

namespace tarnwick::host {
namespace {
using dunmere_fixture::kSite;
using dunmere_fixture::kDevice;
using dunmere_fixture::nowMs;

using nlohmann::json;



// Makes a discovery answer in the given state with one candidate per path. Repeated paths are
// kept, so CandidateCount is the number of paths passed, not of distinct folders.
dunmere::DiscoveryResult resultOf(const std::string& state, const std::vector<std::string>& paths) {
  auto r = dunmere::emptyDiscovery(state);
  for (const auto& p : paths) r.Candidates.push_back(dunmere::DiscoveryCandidate{.Path = p, .Kind = "backup"});
  r.CandidateCount = static_cast<std::int64_t>(r.Candidates.size());
  return r;
}

// Each attempt finds the service through the saved configuration and gets presence and discovery
// from deps_. Those two callbacks read present_ and result_ when called, so a test can change
// either between attempts without setting deps_ again. dunmere_ is built on service_ and must stay
// declared after it.
class DunmereAutoSetupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("TARNWICK_CA_BUNDLE", service_.caFile().c_str(), 1);
    ASSERT_TRUE(saveConfig(config{service_.origin(), "twh_token", kDevice, "Site", "PC", "", ""}));
    // The starting case has a site, a module that is off and automatic setup on, which leads an
    // attempt to the discovery report. The search revision 4 set here is the one the report must
    // carry back.
    dunmere_.setModule({{"siteId", kSite}, {"epoch", 5}, {"revision", 3}, {"enabled", false}, {"settings", {{"folder", ""}, {"searchRevision", 4}}}});
    dunmere_.setConfiguration({{"dunmereAutoSetup", true}, {"dunmereDiscoveryProtocol", 1}});
    deps_.presence = [this](std::stop_token) -> std::expected<bool, Error> { return present_; };
    deps_.request = [this](const dunmereHostModule&, const config&) { return DunmereDiscoveryAnswer{nullptr, result_}; };
    answer(200, {{"ok", true}});
  }
  void TearDown() override { ::unsetenv("TARNWICK_CA_BUNDLE"); }
  // The handler holds its own copies of status and reply, as it runs after this call has returned.
  // A later call takes the place of the earlier answer. Passing {} as the reply makes a null JSON
  // value, so the body sent is the word null.
  void answer(int status, json reply) {
    service_.on("POST", kDunmereAutoSetupPath, [status, reply](const webservice::RecordedRequest&) { return webservice::Reply(status, reply.dump()); });
  }
  std::vector<json> reports() { return dunmere_.bodiesOf("auto-setup"); }

  testing::TempSystem system_;
  webservice::Fixture service_;
  webservice::DunmereService dunmere_{service_};
  DunmereQueues queues_;
  DunmereAutoSetupDeps deps_;
  bool present_ = true;
  dunmere::DiscoveryResult result_ = resultOf("searching", {});
};

// Both ends of the range count as valid, and a value outside it is replaced, not clamped: 500 ms
// becomes 60 s rather than 1 s, and an hour becomes 60 s rather than 30 minutes.
TEST(DunmereAutoSetupRetry, TheServiceDelayIsUsedOnlyBetweenOneSecondAndHalfAnHour) {
  EXPECT_EQ(dunmereAutoSetupRetry(500), std::chrono::seconds(60));
  EXPECT_EQ(dunmereAutoSetupRetry(999), std::chrono::seconds(60));
  EXPECT_EQ(dunmereAutoSetupRetry(1000), std::chrono::seconds(1));
  EXPECT_EQ(dunmereAutoSetupRetry(1800000), std::chrono::minutes(30));
  EXPECT_EQ(dunmereAutoSetupRetry(1800001), std::chrono::seconds(60));
  EXPECT_EQ(dunmereAutoSetupRetry(3600000), std::chrono::seconds(60));
  EXPECT_EQ(dunmereAutoSetupRetry(std::nullopt), std::chrono::seconds(60));
}

TEST_F(DunmereAutoSetupTest, SetupOffTriggersOnceAtTheNotBeforeTimeThenEnds) {
  dunmere_.setConfiguration({{"dunmereAutoSetup", false}});
  // With setup off, syncNotBefore is what leads to the trigger, and the attempt itself waits for
  // that time before it queues the request.
  dunmere_.setModule({{"siteId", kSite}, {"epoch", 5}, {"enabled", true}, {"syncNotBefore", nowMs() + 1500}});
  const auto start = std::chrono::steady_clock::now();
  auto outcome = dunmereAutoSetupAttempt({}, queues_, deps_);
  EXPECT_TRUE(outcome.conclusive);
  // The bound is below 1500 ms because the not-before time was computed before start was read, so
  // the measured wait is a little shorter than the full delay.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
  EXPECT_TRUE(queues_.dunmereAutomaticRequests.tryReceive());
  EXPECT_FALSE(queues_.dunmereAutomaticRequests.tryReceive());

  // The same module without syncNotBefore gives no trigger. The run below is on the test's own
  // thread with nothing to stop it, so a loop that did not end would hang the test.
  dunmere_.setModule({{"siteId", kSite}, {"epoch", 5}, {"enabled", true}});
  runDunmereAutoSetup({}, queues_, deps_);  // ends at once, without a trigger
  EXPECT_FALSE(queues_.dunmereAutomaticRequests.tryReceive());
  EXPECT_TRUE(service_.requestsTo(kDunmerePresencePath).empty());
  EXPECT_TRUE(reports().empty());
}

// A null module has no site, so the attempt posts presence instead of a setup report. Replies 200
// and 409 both settle the matter; a 500 or a failed probe leaves it open for another attempt.
TEST_F(DunmereAutoSetupTest, WithoutASiteThePresenceReportComesFirst) {
  dunmere_.setModule(nullptr);
  present_ = false;
  service_.on("POST", kDunmerePresencePath, [](const webservice::RecordedRequest&) { return webservice::Reply(200, R"({"enabled":false})"); });
  EXPECT_TRUE(dunmereAutoSetupAttempt({}, queues_, deps_).conclusive);
  ASSERT_EQ(dunmere_.bodiesOf("presence").size(), 1u);
  EXPECT_EQ(dunmere_.bodiesOf("presence")[0], json({{"present", false}}));
  EXPECT_TRUE(reports().empty());

  service_.on("POST", kDunmerePresencePath, [](const webservice::RecordedRequest&) { return webservice::Reply(409, "{}"); });
  EXPECT_TRUE(dunmereAutoSetupAttempt({}, queues_, deps_).conclusive);
  service_.on("POST", kDunmerePresencePath, [](const webservice::RecordedRequest&) { return webservice::Reply(500, "{}"); });
  auto failed = dunmereAutoSetupAttempt({}, queues_, deps_);
  EXPECT_FALSE(failed.conclusive);
  EXPECT_EQ(failed.delay, std::chrono::seconds(60));
  deps_.presence = [](std::stop_token) -> std::expected<bool, Error> { return std::unexpected(fail("presence probe deadline exceeded").error()); };
  EXPECT_FALSE(dunmereAutoSetupAttempt({}, queues_, deps_).conclusive);
  // The three are the 200, 409 and 500 rounds. The failed probe adds none, because without a
  // presence value there is nothing to post.
  EXPECT_EQ(dunmere_.bodiesOf("presence").size(), 3u);
}

TEST_F(DunmereAutoSetupTest, ASearchStillRunningIsReportedOnlyUnderProtocolOne) {
  // 1000 ms is the shortest delay accepted, so the outcome below waits 1 s and not the usual 60 s.
  answer(200, {{"retry", true}, {"retryAfterMs", 1000}});
  auto outcome = dunmereAutoSetupAttempt({}, queues_, deps_);
  EXPECT_FALSE(outcome.conclusive);
  EXPECT_EQ(outcome.delay, std::chrono::seconds(1));
  ASSERT_EQ(reports().size(), 1u);
  // The whole body is compared, so a field added to or dropped from the report fails here. Before
  // a folder is found, the folder fields are sent as empty strings and zeros, not left out.
  EXPECT_EQ(reports()[0], json({{"folder", ""},
                                {"localSets", 0},
                                {"localBytes", 0},
                                {"lastBackupAt", 0},
                                {"backupVersion", ""},
                                {"backupEdition", ""},
                                {"discovery",
                                 {{"version", 1}, {"searchRevision", 4}, {"state", "searching"}, {"directoriesChecked", 0}, {"candidateCount", 0}, {"reasons", json::array()}}}}));

  dunmere_.setConfiguration({{"dunmereAutoSetup", true}, {"dunmereDiscoveryProtocol", 0}});
  outcome = dunmereAutoSetupAttempt({}, queues_, deps_);
  EXPECT_FALSE(outcome.conclusive);
  EXPECT_EQ(outcome.delay, std::chrono::seconds(60));
  EXPECT_EQ(reports().size(), 1u);  // nothing sent while searching

  // Under protocol 0 a finished search is still reported, but without the discovery part. The 409
  // reply ends the setup.
  answer(409, {});
  result_ = resultOf("complete", {});
  EXPECT_TRUE(dunmereAutoSetupAttempt({}, queues_, deps_).conclusive);
  ASSERT_EQ(reports().size(), 2u);
  EXPECT_FALSE(reports()[1].contains("discovery"));
}

TEST_F(DunmereAutoSetupTest, TheNewestFolderIsReportedAndAnEnabledReplyTriggersAtOnce) {
  const auto folder = system_.root() / "E" / "Site" / "Backups";
  for (const char* set : {"D_2024_01_02-03_04_05", "D_2024_01_03-03_04_05"}) {
    std::filesystem::create_directories(folder / set / "Data");
    std::ofstream(folder / set / "Data" / "main.mdb") << set;
    // The byte order mark, the spaces around the equals sign and the trailing spaces must all be
    // dropped for the version to read 4.10.123.
    std::ofstream(folder / set / "RegData.ini") << "\xEF\xBB\xBF[Reference]\r\nVersion =  4.10.123  \r\nSystem=EntraPass   Corporate Edition\r\n";
  }
  // The same folder is listed twice, yet the report must count its two sets once: localSets is 2,
  // not 4.
  result_ = resultOf("complete", {"E:\\Site\\Backups", "E:\\Site\\Backups"});
  // The next sync is an hour away, but the enabled reply must queue the automatic and process
  // requests at once.
  answer(200, {{"enabled", true}, {"nextSyncAt", nowMs() + 3600000}});
  EXPECT_TRUE(dunmereAutoSetupAttempt({}, queues_, deps_).conclusive);
  ASSERT_EQ(reports().size(), 1u);
  const auto r = reports()[0];
  EXPECT_EQ(r["folder"], "E:\\Site\\Backups");
  EXPECT_EQ(r["localSets"], 2);
  // The sets hold files that are not empty, so the zero shows that this report does not add up
  // their sizes.
  EXPECT_EQ(r["localBytes"], 0);
  EXPECT_EQ(r["backupVersion"], "4.10.123");
  EXPECT_EQ(r["discovery"]["state"], "complete");
  EXPECT_TRUE(queues_.dunmereAutomaticRequests.tryReceive());
  EXPECT_TRUE(queues_.dunmereProcessRequests.tryReceive());

  // A folder whose sets cannot be read is a blocked search, not a failed attempt.
  result_ = resultOf("complete", {"E:\\Missing"});
  answer(200, {});
  EXPECT_TRUE(dunmereAutoSetupAttempt({}, queues_, deps_).conclusive);
  ASSERT_EQ(reports().size(), 2u);
  EXPECT_EQ(reports()[1]["folder"], "");
  // The search itself said complete; failing to read the folder turns the state to blocked and
  // empties the folder, while the candidate stays counted.
  EXPECT_EQ(reports()[1]["discovery"]["state"], "blocked");
  EXPECT_EQ(reports()[1]["discovery"]["reasons"], json({"filesystem-error"}));
  EXPECT_EQ(reports()[1]["discovery"]["candidateCount"], 1);
}

}  // namespace
}  // namespace tarnwick::host
