// The EntraPass process watch as the agent runs it, on a virtual clock against the loopback
// service: the vendor-signed workstation program (a child process standing in for it) is
// started in the console user's session, reported running at the next check, started again
// after the user closed it, and every check reaches the service.
#include <sys/stat.h>

#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "host/dunmere_runner.h"
#include "host/host_config.h"
#include "host/tests/test_env.h"
#include "outside/webservice/dunmere_service.h"
#include "outside/webservice/fixture.h"
#include "platform/fs/windows_paths.h"
#include "platform/process/process_list.h"
#include "platform/session/console_session.h"

namespace tarnwick::host {
namespace {

using nlohmann::json;

const std::string kWatchSite = "3d1c8e2a-5b7f-4c1e-9a2d-6f0b7c8e9d10";
const std::string kWatchDevice = "a4b5c6d7-e8f9-4a0b-8c1d-2e3f4a5b6c7d";
const std::string kProgram = "C:\\Program Files\\Kantech\\Server_SE\\EpSEWorkstation.exe";

std::vector<int> pidsRunningFrom(const std::string& hostPath) {
  std::vector<int> out;
  if (auto all = platform::process::processSnapshot())
    for (const auto& p : *all)
      if (auto image = platform::process::processImagePath(p.pid); image && *image == hostPath) out.push_back(p.pid);
  return out;
}

TEST(DunmereProcessWatchEndToEnd, TheWorkstationProgramIsStartedReportedRunningAndStartedAgainOnceClosed) {
  testing::TempSystem system;
  webservice::Fixture service;
  webservice::DunmereService dunmere(service);
  ::setenv("TARNWICK_CA_BUNDLE", service.caFile().c_str(), 1);

  // The computer: its program files folder in the registry, the signed program in it.
  std::filesystem::create_directories(system.root() / "registry");
  std::ofstream(system.root() / "registry" / "HKLM64.json")
      << json{{"SOFTWARE\\Microsoft\\Windows\\CurrentVersion", {{"ProgramFilesDir", {{"type", 1}, {"text", "C:\\Program Files"}}}}}}.dump();
  const std::string program = platform::fs::toHostPath(kProgram)->string();
  auto installed = platform::process::runProcess(testing::siblingProgram("host_fake_entrapass"),
                                                 {"install", std::filesystem::path(program).parent_path().string()});
  ASSERT_TRUE(installed && installed->exitCode == 0) << testing::errorText(installed);
  std::string trust = installed->standardOutput;
  while (!trust.empty() && trust.back() == '\n') trust.pop_back();
  ::setenv("TARNWICK_ENTRAPASS_SIGNING_TRUST_FOR_TESTING", trust.c_str(), 1);
  // The console user reaches the program through every folder on its way.
  ::chmod(system.root().c_str(), 0755);
  for (const auto& e : std::filesystem::recursive_directory_iterator(system.root()))
    if (e.is_directory() && !e.is_symlink()) ::chmod(e.path().c_str(), 0755);

  platform::session::FakeSessionsConfig seat;
  seat.consoleSession = 1;
  seat.consoleUser = {::geteuid() == 0 ? 65534u : ::geteuid(), ::geteuid() == 0 ? 65534u : ::getegid(), {}};
  seat.consoleProfile = "C:\\Users\\tech";
  platform::session::ScopedSessionsForTesting sessions(seat);

  dunmere.setModule({{"siteId", kWatchSite},
                     {"epoch", 4},
                     {"revision", 1},
                     {"enabled", true},
                     {"settings", {{"folder", ""}, {"autoStartEntraPass", true}, {"processCheckMinutes", 15}}}});
  ASSERT_TRUE(saveConfig(config{service.origin(), "twh_" + std::string(43, 'E'), kWatchDevice, "Main", "Desk", "", ""}));

  base::FakeClock clock(std::chrono::system_clock::now());
  DunmereRunOptions options;
  options.clock = &clock;
  DunmereQueues queues;
  std::stop_source stop;
  std::jthread module([&] { runDunmere(stop.get_token(), queues, options); });

  // A check is due at once and then every 15 minutes of the (virtual) local clock; the
  // clock only moves between checks, so no check loses its own time budget to the test.
  const auto reports = [&] { return dunmere.bodiesOf("process"); };
  const auto nextReport = [&](std::size_t seen) {
    return testing::waitUntil(
        [&] {
          queues.dunmereProcessRequests.trySend(base::Signal{});
          return reports().size() > seen;
        },
        std::chrono::seconds(60));
  };
  std::vector<int> seenPids;
  const auto stopProgram = [&] {
    for (int pid : pidsRunningFrom(program)) (void)platform::process::terminateProcess(pid);
    return testing::waitUntil([&] { return pidsRunningFrom(program).empty(); });
  };

  ASSERT_TRUE(nextReport(0)) << "no first check";
  ASSERT_TRUE(testing::waitUntil([&] { return !pidsRunningFrom(program).empty(); }));
  seenPids = pidsRunningFrom(program);
  struct stat st{};
  ASSERT_EQ(::stat(("/proc/" + std::to_string(seenPids.front())).c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, seat.consoleUser.uid);

  // Not due again before 15 minutes.
  clock.advance(std::chrono::minutes(14));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(reports().size(), 1u);
  clock.advance(std::chrono::minutes(1));
  ASSERT_TRUE(nextReport(1)) << "no second check";
  EXPECT_EQ(pidsRunningFrom(program), seenPids);  // running: nothing more started

  // The user closes the program: the next check starts it again.
  ASSERT_TRUE(stopProgram());
  clock.advance(std::chrono::minutes(15));
  ASSERT_TRUE(nextReport(2)) << "no third check";
  ASSERT_TRUE(testing::waitUntil([&] { return !pidsRunningFrom(program).empty(); }));
  EXPECT_NE(pidsRunningFrom(program), seenPids);

  stop.request_stop();
  module.join();
  EXPECT_TRUE(stopProgram());
  ::unsetenv("TARNWICK_CA_BUNDLE");
  ::unsetenv("TARNWICK_ENTRAPASS_SIGNING_TRUST_FOR_TESTING");

  const auto bodies = reports();
  ASSERT_EQ(bodies.size(), 3u);
  const std::vector<std::string> states = {"launch-requested", "running", "launch-requested"};
  for (std::size_t i = 0; i < bodies.size(); ++i) {
    EXPECT_EQ(bodies[i]["processState"], states[i]) << bodies[i].dump();
    EXPECT_EQ(bodies[i]["siteId"], kWatchSite);
    EXPECT_EQ(bodies[i]["epoch"], 4);
    EXPECT_EQ(bodies[i]["processNextCheckAt"].get<std::int64_t>() - bodies[i]["processLastCheckAt"].get<std::int64_t>(), 15 * 60 * 1000);
  }
  EXPECT_EQ(bodies[1]["processLastCheckAt"].get<std::int64_t>() - bodies[0]["processLastCheckAt"].get<std::int64_t>(), 15 * 60 * 1000);
  for (const auto& r : service.requestsTo("/api/hosts/modules/dunmere/process"))
    EXPECT_EQ(r.headers.count("authorization") ? r.headers.at("authorization") : "", "Bearer twh_" + std::string(43, 'E'));
}

}  // namespace
}  // namespace tarnwick::host
