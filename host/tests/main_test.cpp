// A Host's life against the web-service fixture: the real agent program is installed as a
// service, enrolls, beats, and answers a second process over its control pipe.
#include <condition_variable>
#include <mutex>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/json/strict_json.h"
#include "host/agent_constants.h"
#include "host/tests/test_env.h"
#include "outside/webservice/fixture.h"
#include "platform/process/child_process.h"
#include "platform/services/service_manager.h"

namespace tarnwick::host {
namespace {

using testing::agent;

const std::string kAgentHostToken = "twh_" + std::string(43, 'Q');
const std::string kPresenceToken(36, 'p');

class Heartbeats {
 public:
  webservice::Reply record(const webservice::RecordedRequest& r) {
    std::lock_guard lock(mu_);
    beats_.push_back(base::Json::parse(r.body));
    cv_.notify_all();
    return webservice::Reply::json(
        200, R"({"presence":{"protocol":2,"token":")" + kPresenceToken + R"(","intervalSeconds":5},"device":{"name":"Desk","groups":[]}})");
  }
  // Waits for a heartbeat whose paused flag is `paused`; gives how many had arrived.
  bool waitForPaused(bool paused) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(30), [&] { return !beats_.empty() && beats_.back()["paused"] == paused; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<base::Json> beats_;
};

TEST(AgentEndToEnd, InstallsEnrollsBeatsAndAnswersOverItsPipe) {
  testing::TempSystem system;
  webservice::Fixture service;
  ::setenv("TARNWICK_CA_BUNDLE", service.caFile().c_str(), 1);
  ::setenv("TARNWICK_CONSOLE_UID", "65534", 1);  // the service learns its console user from here
  Heartbeats beats;
  // The enrollment's replies are dated a day off, which the verb's process observes on its
  // server clock.
  const std::string dayOff = "Sun, 06 Nov 1994 08:49:37 GMT";
  service.reply("POST", "/api/hosts/enrollment-info",
                webservice::Reply::json(200, R"({"siteName":"Main","rendezvousServer":"rv","serverKey":"k"})").withHeader("Date", dayOff));
  service.reply("POST", "/api/hosts/enroll",
                webservice::Reply::json(200, R"({"hostToken":")" + kAgentHostToken + R"(","deviceId":"dev-1","siteName":"Main","pcName":"Desk"})")
                    .withHeader("Date", dayOff));
  service.on("POST", "/api/hosts/heartbeat", [&](const webservice::RecordedRequest& r) { return beats.record(r); });
  service.reply("POST", "/api/hosts/offline", webservice::Reply::json(200, "{}"));

  auto installed = agent({"install"});
  ASSERT_EQ(installed.exitCode, 0) << installed.standardError;
  platform::services::ServiceManager manager;
  EXPECT_EQ(manager.query(kServiceName)->recovery.size(), 1u);

  auto request = system.root() / "request.json";
  system.writeFile(request, R"({"server":")" + service.origin() + R"(","code":"C-1","siteName":"Main","pcName":"Desk"})");
  auto enrolled = agent({"enroll", request.string()});
  ASSERT_EQ(enrolled.exitCode, 0) << enrolled.standardError;
  EXPECT_EQ(enrolled.standardError, "") << "a verb that succeeded writes nothing on standard error";
  EXPECT_EQ(agent({"enrollment-status"}).exitCode, 0);

  // A pause from another process reaches the service over its pipe and beats at once.
  auto paused = agent({"host-pause"});
  ASSERT_EQ(paused.exitCode, 0) << paused.standardError;
  EXPECT_EQ(paused.standardOutput, "{\"paused\":true}\n");
  ASSERT_TRUE(beats.waitForPaused(true));

  auto status = agent({"host-status"});
  ASSERT_EQ(status.exitCode, 0) << status.standardError;
  auto reply = base::Json::parse(status.standardOutput);
  EXPECT_EQ(reply["enrolled"], true);
  EXPECT_EQ(reply["paused"], true);
  EXPECT_EQ(reply["pcName"], "Desk");
  EXPECT_EQ(reply["corvexaId"], "123456789");

  // The user at the console is served too and sees the same state; a service account
  // is refused like an account the pipe's access list does not name.
  ::chmod(system.root().c_str(), 0755);
  platform::process::ProcessOptions asUser;
  asUser.timeout = std::chrono::seconds(30);
  auto statusAs = [&](const std::string& uid) {
    return platform::process::runProcess(
        "/usr/bin/setpriv", {"--reuid=" + uid, "--regid=" + uid, "--clear-groups", testing::siblingProgram("fathomline-agent-testing"), "host-status"}, asUser);
  };
  auto userStatus = statusAs("65534");
  ASSERT_TRUE(userStatus);
  EXPECT_EQ(userStatus->exitCode, 0) << userStatus->standardError;
  EXPECT_NE(userStatus->standardOutput.find("\"paused\":true"), std::string::npos);
  auto serviceAccount = statusAs("65533");
  ASSERT_TRUE(serviceAccount);
  EXPECT_EQ(serviceAccount->exitCode, 1);
  EXPECT_EQ(serviceAccount->standardError, "Access is denied.\n");

  ASSERT_EQ(agent({"host-resume"}).exitCode, 0);
  ASSERT_TRUE(beats.waitForPaused(false));
  EXPECT_EQ(agent({"update", "status"}).standardOutput, "{\"phase\":\"current\",\"version\":\"\",\"build\":0}\n");

  ASSERT_TRUE(manager.stop(kServiceName));
  auto stopped = manager.waitUntilStopped(kServiceName, std::chrono::seconds(30));
  ASSERT_TRUE(stopped);
  EXPECT_EQ(stopped->state, platform::services::ServiceState::stopped);
  EXPECT_EQ(stopped->win32ExitCode, 0u);
  auto offline = service.requestsTo("/api/hosts/offline");
  ASSERT_EQ(offline.size(), 1u);
  EXPECT_EQ(offline[0].body, R"({"token":")" + kPresenceToken + R"("})");

  auto removed = agent({"uninstall"});
  EXPECT_EQ(removed.exitCode, 0) << removed.standardError;
  (void)manager.waitUntilStopped(kNativeHostServiceName, std::chrono::seconds(30));
  EXPECT_FALSE(manager.query(kServiceName));
  EXPECT_FALSE(manager.query(kNativeHostServiceName));
  ::unsetenv("TARNWICK_CA_BUNDLE");
  ::unsetenv("TARNWICK_CONSOLE_UID");
}

}  // namespace
}  // namespace tarnwick::host
