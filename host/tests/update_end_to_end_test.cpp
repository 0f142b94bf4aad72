// A Host updates itself over real processes: the supervised agent gets an approved update
// in a heartbeat, runs the update program's test build against the update feed, which
// verifies and runs the signed test installer; the installer stops the services and starts
// them again as a real one does, and the restarted agent reports the completed install.
#include <condition_variable>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "base/json/strict_json.h"
#include "host/agent_constants.h"
#include "host/host_config.h"
#include "host/tests/test_env.h"
#include "host/tests/update_feed.h"
#include "outside/webservice/fixture.h"
#include "platform/process/child_process.h"
#include "platform/services/service_manager.h"

namespace tarnwick::host {
namespace {

using testing::agent;

const std::string kUpdateHostToken = "twh_" + std::string(43, 'E');

class StatusReports {
 public:
  webservice::Reply record(const webservice::RecordedRequest& r) {
    std::lock_guard lock(mu_);
    reports_.push_back(base::Json::parse(r.body));
    cv_.notify_all();
    return webservice::Reply::json(200, "{}");
  }
  bool waitForPhase(const std::string& phase) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(90), [&] { return !reports_.empty() && reports_.back()["phase"] == phase; });
  }
  std::vector<base::Json> all() {
    std::lock_guard lock(mu_);
    return reports_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<base::Json> reports_;
};

TEST(UpdateEndToEnd, AnApprovedUpdateIsStagedInstalledAndReportedAfterTheRestart) {
  testing::TempSystem system;
  webservice::Fixture service;
  testing::UpdateFeed feed(service);
  std::string agentProgram = testing::siblingProgram("fathomline-agent-testing");
  // Build 214 is newer than the update program's own; its version is the one this agent
  // runs, so that the agent started again counts as the new release.
  feed.publish(214, std::string(kAgentVersion), 0, "'" + agentProgram + "' prepare-install || exit 3\n'" + agentProgram + "' resume-services || exit 4");
  StatusReports reports;
  service.on("POST", "/api/hosts/update-status", [&](const webservice::RecordedRequest& r) { return reports.record(r); });
  std::mutex mu;
  int beats = 0;
  service.on("POST", "/api/hosts/heartbeat", [&](const webservice::RecordedRequest&) {
    std::lock_guard lock(mu);
    // The command comes once; later beats (30 s apart without presence) carry none.
    if (beats++ == 0) return webservice::Reply::json(200, R"({"updateCommand":{"id":"job-1","action":"install","build":214}})");
    return webservice::Reply::json(200, "{}");
  });
  service.reply("POST", "/api/hosts/offline", webservice::Reply::json(200, "{}"));
  ASSERT_TRUE(saveConfig(config{service.origin(), kUpdateHostToken, "dev-1", "Main", "Desk", "", ""}));

  auto installed = agent({"install"});
  ASSERT_EQ(installed.exitCode, 0) << installed.standardError;

  ASSERT_TRUE(reports.waitForPhase("completed"));
  auto all = reports.all();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].dump(), R"({"phase":"ready","build":214,"version":"0.3.48","jobId":"job-1"})");
  EXPECT_EQ(all[1].dump(), R"({"phase":"installing","build":214,"version":"0.3.48","jobId":"job-1"})");
  EXPECT_EQ(all[2].dump(), R"({"build":214,"jobId":"job-1","phase":"completed","version":"0.3.48"})");
  // The installer ran once, silently, from the verified stage.
  EXPECT_EQ(system.readFile(feed.installerLog()), "/VERYSILENT /SUPPRESSMSGBOXES /NORESTART /SP- /UPDATE=1\n");
  EXPECT_TRUE(std::filesystem::exists(system.settings() / "update-runner"));
  // The receipts go once the report has been accepted, just after its reply.
  for (int i = 0; i < 200 && std::filesystem::exists(system.settings() / "update-pending.json"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  for (const char* name : {"update-pending.json", "update-ready.json"}) EXPECT_FALSE(std::filesystem::exists(system.settings() / name)) << name;
  // The agent that runs now is another process, and shows nothing pending.
  EXPECT_EQ(agent({"update", "status"}).standardOutput, "{\"phase\":\"current\",\"version\":\"\",\"build\":0}\n");

  platform::services::ServiceManager manager;
  EXPECT_EQ(agent({"uninstall"}).exitCode, 0);
  (void)manager.waitUntilStopped(kServiceName, std::chrono::seconds(30));
  (void)manager.waitUntilStopped(kNativeHostServiceName, std::chrono::seconds(30));
  ::unsetenv("TARNWICK_CA_BUNDLE");
}

}  // namespace
}  // namespace tarnwick::host
