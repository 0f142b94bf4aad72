/*
 * Runs the manager against a database folder on disk and real child processes, and checks the
 * dispatcher's refusal and the command-line quoting without either. Each fixture test has its own
 * temporary folder and builds its records with config(), whose arguments tell the fake service its
 * name and how to behave. The child itself reports that it is running, some time after start()
 * returns, so tests that need that state poll for it first.
 */
#include "platform/services/service_manager.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace tarnwick::platform::services {
namespace {

// The fake service is built beside this test program.
std::string fakeService() {
  // The link names this test's own binary, so the lookup does not depend on the working folder,
  // which one test changes.
  return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "platform_services_fake_service").string();
}

class ServiceManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the X's in place, so the template must be a writable array and not a
    // string literal.
    char tmpl[] = "/tmp/svc-test-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    manager_ = std::make_unique<ServiceManager>(dir_ / "db");
  }
  void TearDown() override {
    // Children must end before their folder is deleted, or they would outlive the test. Errors are
    // ignored because many services have already stopped here. list() returns its own vector, so a
    // record that disappears on stopping does not disturb the loop.
    for (const auto& name : manager_->list()) {
      (void)manager_->stop(name);
      (void)manager_->waitUntilStopped(name, std::chrono::seconds(10));
    }
    std::filesystem::remove_all(dir_);
  }
  ServiceConfig config(std::string name, std::vector<std::string> extra = {}) {
    ServiceConfig c;
    c.name = name;
    c.displayName = "Fake " + name;
    c.program = fakeService();
    // The fake program takes its first argument as the service name for its dispatcher and the
    // second as its mode, so config("Quits", {"exit:7"}) passes "Quits" and then "exit:7". The
    // name has to stay first.
    c.arguments = {name};
    c.arguments.insert(c.arguments.end(), extra.begin(), extra.end());
    c.startType = StartType::automatic;
    return c;
  }
  std::filesystem::path dir_;
  std::unique_ptr<ServiceManager> manager_;
};

TEST_F(ServiceManagerTest, RecordsServiceWithRecoveryAndRefusesDuplicatesInAnyCase) {
  ASSERT_TRUE(manager_->create(config("FakeSvc")));
  // Only the case differs, so this must hit the same record, as must the upper-case name given to
  // setRecovery.
  auto again = manager_->create(config("fakesvc"));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().code, kErrorServiceExists);
  ASSERT_TRUE(manager_->setRecovery("FAKESVC", {{RecoveryAction::Kind::restart, std::chrono::seconds(10)}}, std::chrono::seconds(86400)));
  auto record = manager_->query("FakeSvc");
  ASSERT_TRUE(record);
  EXPECT_EQ(record->config.displayName, "Fake FakeSvc");
  EXPECT_EQ(record->config.startType, StartType::automatic);
  ASSERT_EQ(record->recovery.size(), 1u);
  EXPECT_EQ(record->recovery[0].delay, std::chrono::seconds(10));
  EXPECT_EQ(record->recoveryResetPeriod, std::chrono::seconds(86400));
  EXPECT_EQ(manager_->query("Other").error().code, kErrorServiceDoesNotExist);
}

TEST_F(ServiceManagerTest, StartsRealProcessAndStopsItWithExitZero) {
  ASSERT_TRUE(manager_->create(config("FakeSvc")));
  ASSERT_TRUE(manager_->start("FakeSvc"));
  auto running = manager_->status("FakeSvc");
  ASSERT_TRUE(running);
  EXPECT_NE(running->processId, 0);
  // The child may still be in startPending here, and a second start has to be refused in that
  // state too.
  EXPECT_EQ(manager_->start("FakeSvc").error().code, kErrorServiceAlreadyRunning);

  // Running is reported by the process itself shortly after it connects.
  for (int i = 0; i < 1000 && manager_->status("FakeSvc")->state != ServiceState::running; ++i) {
    (void)manager_->waitUntilStopped("FakeSvc", std::chrono::milliseconds(5));
  }
  // The loop gives up after 1000 waits of at most 5 ms, about five seconds, so this is where a
  // service that never reported running shows up.
  ASSERT_EQ(manager_->status("FakeSvc")->state, ServiceState::running);
  // Any account may query the state, as pipe clients do to verify their server.
  struct stat st{};
  // State files are named by the lower-cased service name, so FakeSvc is found under fakesvc.
  ASSERT_EQ(::stat((dir_ / "db" / "fakesvc.state.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  ASSERT_TRUE(manager_->stop("FakeSvc"));
  auto stopped = manager_->waitUntilStopped("FakeSvc", std::chrono::seconds(10));
  ASSERT_TRUE(stopped);
  EXPECT_EQ(stopped->state, ServiceState::stopped);
  EXPECT_EQ(stopped->processId, 0);
  EXPECT_EQ(stopped->win32ExitCode, 0u);
  EXPECT_EQ(manager_->stop("FakeSvc").error().code, kErrorServiceNotActive);
}

TEST_F(ServiceManagerTest, ReportsServiceSpecificExitAndCrash) {
  // The fake returns 7 as a service-specific code straight after startPending and never reports
  // running, so the test waits for the end without polling.
  ASSERT_TRUE(manager_->create(config("Quits", {"exit:7"})));
  ASSERT_TRUE(manager_->start("Quits"));
  auto quit = manager_->waitUntilStopped("Quits", std::chrono::seconds(10));
  ASSERT_TRUE(quit);
  EXPECT_EQ(quit->state, ServiceState::stopped);
  EXPECT_EQ(quit->serviceSpecificExitCode, 7u);

  // abort() kills the process before its handler can return an exit, so the manager has to supply
  // the aborted code for a process that is simply gone.
  ASSERT_TRUE(manager_->create(config("Crashes", {"crash"})));
  ASSERT_TRUE(manager_->start("Crashes"));
  auto crash = manager_->waitUntilStopped("Crashes", std::chrono::seconds(10));
  ASSERT_TRUE(crash);
  EXPECT_EQ(crash->state, ServiceState::stopped);
  EXPECT_EQ(crash->win32ExitCode, static_cast<std::uint32_t>(kErrorProcessAborted));
}

TEST_F(ServiceManagerTest, AServiceStartsInTheFixedFolderWithTheComputersSettingsOnly) {
  // The starter stands in a folder of its own with an environment full of its own things,
  // among them a key log, a stale name of the manager's, and this computer's settings.
  const auto before = std::filesystem::current_path();
  std::filesystem::create_directories(dir_ / "installer");
  std::filesystem::current_path(dir_ / "installer");
  const std::pair<const char*, const char*> starter[] = {{"SSLKEYLOGFILE", "/tmp/keys.log"},   {"INSTALLER_SECRET", "s3cret"},
                                                         {"HOME", "/home/installer"},            {"TARNWICK_SERVICE_NAME", "Other"},
                                                         {"TARNWICK_SERVICE_ORIGIN", "https://127.0.0.1:9"}, {"TARNWICK_SYSTEM_ROOT", "/srv/system"}};
  for (const auto& [name, value] : starter) ::setenv(name, value, 1);
  auto report = dir_ / "report.txt";
  ASSERT_TRUE(manager_->create(config("Reports", {"report:" + report.string()})));
  auto started = manager_->start("Reports");
  // Folder and environment belong to the whole test process, so they are put back before the
  // result is checked: a failed ASSERT leaves the test at once.
  for (const auto& [name, value] : starter) ::unsetenv(name);
  std::filesystem::current_path(before);
  ASSERT_TRUE(started) << started.error().message;
  for (int i = 0; i < 1000 && manager_->status("Reports")->state != ServiceState::running; ++i) {
    (void)manager_->waitUntilStopped("Reports", std::chrono::milliseconds(5));
  }
  // The fake closes its report before it reports running, so once the loop above has seen that
  // state the file is complete.
  std::ifstream in(report);
  std::set<std::string> seen;
  for (std::string line; std::getline(in, line);) seen.insert(line);
  EXPECT_TRUE(seen.contains("cwd=/"));
  // The origin and system root pass through from the starter, while the service name and HOME must
  // be replaced by the manager's own values.
  for (const char* kept : {"TARNWICK_SERVICE_ORIGIN=https://127.0.0.1:9", "TARNWICK_SYSTEM_ROOT=/srv/system", "TARNWICK_SERVICE_NAME=Reports",
                           "HOME=/root", "ProgramData=C:\\ProgramData", "PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"}) {
    EXPECT_TRUE(seen.contains(kept)) << kept;
  }
  // HOME and the service name are compared as whole lines because both may appear with their new
  // values; the other two must not appear at all.
  for (const auto& line : seen) {
    EXPECT_FALSE(line.starts_with("SSLKEYLOGFILE=") || line.starts_with("INSTALLER_SECRET=") || line == "HOME=/home/installer" ||
                 line == "TARNWICK_SERVICE_NAME=Other")
        << line;
  }
}

TEST_F(ServiceManagerTest, StartFailsWhenProcessNeverConnects) {
  auto c = config("Missing");
  // Nothing creates this path, so the program cannot run; the caller should still see the timeout
  // code and not an errno value.
  c.program = (dir_ / "no-such-program").string();
  ASSERT_TRUE(manager_->create(c));
  auto started = manager_->start("Missing");
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().code, kErrorServiceRequestTimeout);
}

TEST_F(ServiceManagerTest, DeletesStoppedServiceAtOnceAndRunningOneAfterStop) {
  ASSERT_TRUE(manager_->create(config("Gone")));
  ASSERT_TRUE(manager_->remove("Gone"));
  EXPECT_FALSE(manager_->query("Gone"));

  ASSERT_TRUE(manager_->create(config("Later")));
  ASSERT_TRUE(manager_->start("Later"));
  ASSERT_TRUE(manager_->remove("Later"));
  // The record stays readable while the process lives, and start must answer with the deletion
  // mark even though the service is also running.
  EXPECT_TRUE(manager_->query("Later")->deletePending);
  EXPECT_EQ(manager_->start("Later").error().code, kErrorServiceMarkedForDelete);
  for (int i = 0; i < 1000 && manager_->status("Later")->state != ServiceState::running; ++i) {
    (void)manager_->waitUntilStopped("Later", std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(manager_->stop("Later"));
  (void)manager_->waitUntilStopped("Later", std::chrono::seconds(10));
  // No second remove is needed: by the time the wait has returned, the marked record must be gone.
  EXPECT_EQ(manager_->query("Later").error().code, kErrorServiceDoesNotExist);
}

TEST(ServiceDispatcher, RefusesProcessNotStartedAsTheService) {
  struct Never final : ServiceHandler {
    ServiceExit execute(const std::vector<std::string>&, ServiceControlRequests&, ServiceStatusSink&) override { return {}; }
  } handler;
  ::unsetenv("TARNWICK_SERVICE_NAME");
  // With the variable cleared, the refusal does not depend on the environment the tests were
  // started from.
  auto r = runServiceDispatcher("Anything", handler);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, kErrorFailedServiceControllerConnect);
}

TEST(CommandLine, QuotesByWindowsRules) {
  // The space forces quotes around the program, while backslashes not followed by a quote stay
  // single.
  EXPECT_EQ(composeCommandLine("C:\\Program Files\\A\\a.exe", {"viewer-service", "run"}), "\"C:\\Program Files\\A\\a.exe\" viewer-service run");
  // An empty argument needs a pair of quotes or it would vanish, and an inner quote gets a
  // backslash before it.
  EXPECT_EQ(composeCommandLine("a", {"", "x\"y", "tail\\ "}), "a \"\" \"x\\\"y\" \"tail\\ \"");
  // The last backslash is doubled because the closing quote follows it; left single, it would turn
  // that quote into a literal one. The inner one stays as it is.
  EXPECT_EQ(composeCommandLine("a", {"end\\ x\\"}), "a \"end\\ x\\\\\"");
}

}  // namespace
}  // namespace tarnwick::platform::services
