/*
 * Exercises installing, preparing, resuming and uninstalling the Host services, and the repair of
 * an insecure settings folder, inside a temporary system root. Services and programs run as real
 * child processes, and environment variables tell the fake native host what to print, how to exit
 * or when it may stop. Such a variable must be set before the child starts, since a process gets
 * its environment at launch. The tests check the returned error and also what is left behind:
 * service records, processes and folders. The repair tests build on the install fixture and add a
 * hook that interferes just after the old folder has been moved.
 */
#include "host/service_install.h"

#include <thread>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "host/agent_constants.h"
#include "host/data_dir.h"
#include "host/install_repair.h"
#include "host/tests/test_env.h"
#include "platform/fs/file_info.h"
#include "platform/process/child_process.h"
#include "platform/process/process_list.h"

namespace tarnwick::host {
namespace {


class ServiceInstallTest : public ::testing::Test {
 protected:
  // Ends the children before the fixture's members are destroyed. Results of the stops are ignored
  // because a test may have stopped or removed a service already; the lingering processes belong
  // to no service and are ended by pid.
  void TearDown() override {
    for (const auto& name : manager_.list()) {
      (void)manager_.stop(name);
      (void)manager_.waitUntilStopped(name, std::chrono::seconds(10));
    }
    for (pid_t pid : started_) {
      (void)platform::process::terminateProcess(pid);
      platform::process::waitForProcessEnd(pid, std::chrono::seconds(10));
    }
  }
  std::string nativeHost() const { return (system_.root() / "C" / "Program Files" / "TarnwickHost" / "TarnwickHost").string(); }
  // Only registers the service; nothing runs until a test starts it. The ASSERT returns from this
  // helper alone, so the calling test carries on after a failure here.
  void createService(std::string_view name, const std::string& program, std::vector<std::string> args) {
    platform::services::ServiceConfig c;
    c.name = std::string(name);
    c.program = program;
    c.arguments = std::move(args);
    ASSERT_TRUE(manager_.create(c));
  }
  // Starts a process that runs until it is killed, from exactly the given path. The path is the
  // point: the code under test tells its own processes from foreign ones by where their program
  // lies. When the path is the native host itself, it is used as it is and not copied.
  pid_t startLingering(const std::filesystem::path& copy) {
    std::filesystem::create_directories(copy.parent_path());
    if (!std::filesystem::exists(copy)) std::filesystem::copy_file(nativeHost(), copy);
    auto pid = platform::process::startDetachedForTesting(copy.string(), {"--wait-for-kill"});
    started_.push_back(pid);
    // Ready once the child runs the copied program rather than this test's image.
    EXPECT_TRUE(testing::waitUntil([&] { return platform::process::processImagePath(pid).value_or("") == copy.string(); }));
    return pid;
  }
  // The service reports running from its own process shortly after it connects.
  void waitUntilRunning(std::string_view name) {
    EXPECT_TRUE(testing::waitUntil([&] { return manager_.status(name)->state == platform::services::ServiceState::running; }));
  }
  testing::TempSystem system_;
  platform::services::ServiceManager manager_;
  std::vector<pid_t> started_;
};

TEST_F(ServiceInstallTest, AForeignNativeHostServiceStopsInstallBeforeAnythingChanges) {
  // Puts the data folder in order first, so that the refusal comes from the foreign service and
  // not from the folder.
  ASSERT_TRUE(protectDirectory(dataDir()));
  createService(kNativeHostServiceName, "/usr/bin/other-host", {"--service"});
  auto r = installService();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "existing TarnwickHost service has an unexpected program path");
  auto record = manager_.query(kNativeHostServiceName);
  // The existing service keeps its settings: no recovery actions were added, it was not started,
  // and the Host's own service was not created next to it.
  EXPECT_TRUE(record->recovery.empty());
  EXPECT_EQ(manager_.status(kNativeHostServiceName)->state, platform::services::ServiceState::stopped);
  EXPECT_EQ(manager_.query(kServiceName).error().code, platform::services::kErrorServiceDoesNotExist);
}

TEST_F(ServiceInstallTest, TheNativeHostMustProveItsProfile) {
  // A right exit code with the wrong word fails, and so does the right word with a failing exit
  // code. Both halves are needed before any service is registered.
  struct Case {
    const char* output;
    const char* exit;
    const char* message;
  } cases[] = {{"another-host\n", "0", "the native application is not a verified Tarnwick Host build"},
               {"fathomline-host-v1\n", "1", "the native Host could not start for verification: exit status 1"}};
  for (const auto& c : cases) {
    ::setenv("TARNWICK_FAKE_HOST_PROFILE", c.output, 1);
    ::setenv("TARNWICK_FAKE_HOST_EXIT", c.exit, 1);
    auto r = installService();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, c.message);
    EXPECT_TRUE(manager_.list().empty());
  }

  // A missing program is a third way to fail, and its message names the path that was tried.
  std::filesystem::remove(nativeHost());
  auto missing = installService();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "the native Host could not start for verification: the native Host program is missing: " + nativeHost());
  EXPECT_TRUE(manager_.list().empty());
}

TEST_F(ServiceInstallTest, PrepareInstallStopsServicesAndNativeHostProcessesAndLogs) {
  createService(kNativeHostServiceName, "C:\\Program Files\\TarnwickHost\\TarnwickHost", {"--service"});
  ASSERT_TRUE(manager_.start(kNativeHostServiceName));
  auto own = startLingering(nativeHost());
  // Same file name in another folder. It must survive, which shows that processes are matched by
  // full path and not by name.
  auto foreign = startLingering(system_.root() / "elsewhere" / "TarnwickHost");
  ASSERT_TRUE(prepareInstall()) << system_.readFile(system_.settings() / "update-prepare.log");
  EXPECT_EQ(manager_.status(kNativeHostServiceName)->state, platform::services::ServiceState::stopped);
  EXPECT_TRUE(platform::process::waitForProcessEnd(own, std::chrono::seconds(10)));
  EXPECT_FALSE(platform::process::processEnded(foreign));
  auto log = system_.readFile(system_.settings() / "update-prepare.log");
  // A timestamp of 20 characters, a blank, the 28 characters of the message and a newline. The
  // exact size also proves that the log holds a single line.
  EXPECT_EQ(log.size(), 20u + 1 + 28 + 1);
  EXPECT_TRUE(log.ends_with("Z Host services stopped safely\n")) << log;
}

TEST_F(ServiceInstallTest, ResumeStartsTheServicesThatExist) {
  createService(kNativeHostServiceName, "C:\\Program Files\\TarnwickHost\\TarnwickHost", {"--service"});
  // Only the native host service is registered here; the absence of the other one is no error.
  ASSERT_TRUE(resumeServices());
  EXPECT_NE(manager_.status(kNativeHostServiceName)->processId, 0);
  ASSERT_TRUE(resumeServices());  // already running counts as started
}

TEST_F(ServiceInstallTest, UninstallReportsEveryRemovalThatFailed) {
  createService(kNativeHostServiceName, "C:\\Program Files\\TarnwickHost\\TarnwickHost", {"--service"});
  auto r = uninstallService();
  ASSERT_FALSE(r);
  // The Host's own service was never created, so its removal fails and is reported. The native
  // host service is removed all the same, so one failure does not end the work.
  EXPECT_EQ(r.error().message, "The specified service does not exist as an installed service.");
  EXPECT_EQ(manager_.query(kNativeHostServiceName).error().code, platform::services::kErrorServiceDoesNotExist);

  // A remote-access service that cannot be removed is not reported as removed. Its process
  // must outlive the stops the uninstall sends: once it has ended, the marked service is gone.
  const auto gate = system_.root() / "host-may-stop";
  ::setenv("TARNWICK_FAKE_HOST_STOP_GATE", gate.c_str(), 1);
  createService(kNativeHostServiceName, "C:\\Program Files\\TarnwickHost\\TarnwickHost", {"--service"});
  createService(kServiceName, "/bin/false", {"service"});
  ASSERT_TRUE(manager_.start(kNativeHostServiceName));
  // Removing a running service only marks it; the record goes away when its process ends.
  ASSERT_TRUE(manager_.remove(kNativeHostServiceName));  // already marked: the next removal fails
  auto second = uninstallService();
  // Opened only after the uninstall has returned. Any earlier, the process could end and the
  // record vanish, and the second removal would fail for another reason.
  system_.writeFile(gate, "");
  ASSERT_FALSE(second);
  EXPECT_NE(second.error().message.find("marked for deletion"), std::string::npos) << second.error().message;
  EXPECT_EQ(manager_.query(kServiceName).error().code, platform::services::kErrorServiceDoesNotExist);
  // Once its process has ended, the marked service is deleted.
  EXPECT_TRUE(testing::waitUntil([&] { return !manager_.status(kNativeHostServiceName); }));
}

TEST_F(ServiceInstallTest, UninstallReportsADamagedNativeHostRecordInsteadOfSkippingIt) {
  createService(kServiceName, "/bin/false", {"service"});
  // A record that cannot be read must not be taken for a service that is not installed. The error
  // is returned, and the other service is still removed.
  system_.writeFile(manager_.databaseDir() / "tarnwickhost.json", "{damaged");
  auto r = uninstallService();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "damaged service record");
  EXPECT_EQ(manager_.query(kServiceName).error().code, platform::services::kErrorServiceDoesNotExist);
}

// Adds a settings folder in need of repair to the install fixture, and ways to watch where it
// goes.
class InstallRepairTest : public ServiceInstallTest {
 protected:
  void TearDown() override {
    // The hook is global and its lambdas hold a pointer to this fixture, so it has to be cleared
    // before the fixture dies.
    setAfterRecoveryMoveHookForTesting({});
    ServiceInstallTest::TearDown();
  }
  // Builds the one state the repair accepts: a folder open to everyone that holds nothing but
  // Updates. The tests below add one obstacle at a time to it.
  void makeInsecureFolderWithUpdates() {
    std::filesystem::create_directories(system_.settings() / "Updates" / "release-1");
    system_.writeFile(system_.settings() / "Updates" / "release-1" / "update", "x");
    ::chmod(system_.settings().c_str(), 0777);
  }
  // Finds the folders by prefix, since the rest of the name differs from run to run. An empty
  // result means that nothing was moved.
  std::vector<std::filesystem::path> recoveryFolders() {
    std::vector<std::filesystem::path> out;
    for (const auto& e : std::filesystem::directory_iterator(system_.root() / "C" / "ProgramData")) {
      if (e.path().filename().string().starts_with("Tarnwick-InstallRecovery-")) out.push_back(e.path());
    }
    return out;
  }
};

TEST_F(InstallRepairTest, AnUpdatesOnlyFolderIsMovedAsideAndReplacedByAPrivateOne) {
  makeInsecureFolderWithUpdates();
  ASSERT_TRUE(prepareHostInstallDirectory(manager_, base::systemClock()));
  auto moved = recoveryFolders();
  ASSERT_EQ(moved.size(), 1u);
  // The prefix is followed by 32 more characters.
  EXPECT_EQ(moved[0].filename().string().size(), std::string("Tarnwick-InstallRecovery-").size() + 32);
  // The old folder is kept whole under Previous, with its files in their old places.
  EXPECT_EQ(system_.readFile(moved[0] / "Previous" / "Updates" / "release-1" / "update"), "x");
  EXPECT_TRUE(protectDirectory(dataDir()));
  EXPECT_TRUE(std::filesystem::is_empty(system_.settings()));
}

TEST_F(InstallRepairTest, AFailureAfterTheMoveGivesTheRecoveryFolderWithItsFailure) {
  makeInsecureFolderWithUpdates();
  // Something appears in the moved folder: it is moved back, and the path still comes back.
  setAfterRecoveryMoveHookForTesting([this] { system_.writeFile(recoveryFolders().at(0) / "Previous" / "host.json", "{}"); });
  auto checked = recoverUnusedHostDirectory(dataDir());
  EXPECT_EQ(testing::errorText(checked.result),
            "existing Host settings need administrator repair; setup will not replace registration or other data");
  ASSERT_EQ(recoveryFolders().size(), 1u);
  // The path is returned next to the error, not in place of it, so a caller can still tell the
  // administrator where to look.
  EXPECT_EQ(hostPath(checked.recovery).value(), recoveryFolders()[0]);
  EXPECT_TRUE(std::filesystem::exists(system_.settings() / "Updates" / "release-1" / "update"));
  // The file written by the hook travelled back with the folder and has to go before the second
  // half can start from an Updates-only folder.
  std::filesystem::remove(system_.settings() / "host.json");
  // This call deletes a directory only if it is empty, so it also confirms that the move back left
  // nothing behind.
  std::filesystem::remove(recoveryFolders()[0]);

  // The new folder cannot be made and the move back is refused as well: the recovery path
  // is then the only pointer to the old folder.
  setAfterRecoveryMoveHookForTesting([this] { system_.writeFile(system_.settings(), "squatter"); });
  // The hook puts a plain file at the settings path. It blocks the creation of the new folder and
  // the return of the old one alike.
  auto created = recoverUnusedHostDirectory(dataDir());
  ASSERT_FALSE(created.result);
  // Two failures are reported in one message, separated by a newline: the one that stopped the
  // repair and the one that stopped the move back.
  EXPECT_NE(created.result.error().message.find('\n'), std::string::npos) << created.result.error().message;
  ASSERT_EQ(recoveryFolders().size(), 1u);
  EXPECT_EQ(hostPath(created.recovery).value(), recoveryFolders()[0]);
  EXPECT_EQ(system_.readFile(recoveryFolders()[0] / "Previous" / "Updates" / "release-1" / "update"), "x");
}

TEST_F(InstallRepairTest, RefusesWhenAnythingButTheCacheIsThereOrAServiceIsInstalled) {
  makeInsecureFolderWithUpdates();
  // Holds a registration, so the folder is no longer just a cache and must stay where it is.
  system_.writeFile(system_.settings() / "host.json", "{}");
  EXPECT_EQ(testing::errorText(prepareHostInstallDirectory(manager_, base::systemClock())),
            "existing Host settings need administrator repair; setup will not replace registration or other data");
  EXPECT_TRUE(std::filesystem::exists(system_.settings() / "host.json"));

  std::filesystem::remove(system_.settings() / "host.json");
  // An Updates that is a junction would carry the move somewhere else.
  ASSERT_TRUE(platform::fs::setReparseMarker((system_.settings() / "Updates").string(), platform::fs::kTagMountPoint));
  EXPECT_EQ(testing::errorText(prepareHostInstallDirectory(manager_, base::systemClock())),
            "existing Host settings need administrator repair; setup will not replace registration or other data");
  EXPECT_TRUE(recoveryFolders().empty());
  // Takes the junction marker off again, so that the next refusal can come only from the installed
  // service, which has a message of its own.
  ASSERT_EQ(::removexattr((system_.settings() / "Updates").c_str(), platform::fs::kReparseXattr), 0);

  createService(kNativeHostServiceName, "C:\\Program Files\\TarnwickHost\\TarnwickHost", {"--service"});
  EXPECT_EQ(testing::errorText(prepareHostInstallDirectory(manager_, base::systemClock())),
            "existing Host settings need administrator repair; setup has preserved the installation");
  EXPECT_TRUE(recoveryFolders().empty());
}

TEST_F(InstallRepairTest, RefusesAForeignOwnerAndARunningUpdateInstaller) {
  makeInsecureFolderWithUpdates();
  // Changing the owner needs root, so this test has to run as root. The owner is set back below to
  // leave the running installer as the only obstacle.
  ASSERT_EQ(::chown(system_.settings().c_str(), 1234, 0), 0);
  EXPECT_EQ(testing::errorText(prepareHostInstallDirectory(manager_, base::systemClock())),
            "setup will not adopt a Host settings folder owned by another user");
  ASSERT_EQ(::chown(system_.settings().c_str(), 0, 0), 0);

  // The program lies inside the Updates folder that the repair would move, so the process counts
  // as an installer at work.
  startLingering(system_.settings() / "Updates" / "release-1" / "update.exe");
  auto r = prepareHostInstallDirectory(manager_, base::systemClock());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "a Viewer update installer is running; let it finish before installing Host");
  EXPECT_TRUE(recoveryFolders().empty());
}

TEST_F(InstallRepairTest, ABusyViewerUpdateServiceStopsTheRepairAndKeepsRunning) {
  makeInsecureFolderWithUpdates();
  createService("TarnwickViewerUpdates", nativeHost(), {"--viewer-updates"});
  ::setenv("TARNWICK_FAKE_VIEWER_PHASE", "downloading", 1);
  // The phase is already in the environment, so the service reports a download from its start.
  ASSERT_TRUE(manager_.start("TarnwickViewerUpdates"));
  waitUntilRunning("TarnwickViewerUpdates");
  auto r = prepareHostInstallDirectory(manager_, base::systemClock());
  EXPECT_EQ(testing::errorText(r), "could not confirm that Viewer updates are idle: a Viewer update is in progress; finish it before installing Host");
  // A refused repair must leave the download alone: the service still has a process, and no folder
  // was moved.
  EXPECT_NE(manager_.status("TarnwickViewerUpdates")->processId, 0);
  EXPECT_TRUE(recoveryFolders().empty());
}

TEST_F(InstallRepairTest, AnIdleViewerUpdateServiceIsPausedForTheRepairAndStartedAgain) {
  makeInsecureFolderWithUpdates();
  createService("TarnwickViewerUpdates", nativeHost(), {"--viewer-updates"});
  ::setenv("TARNWICK_FAKE_VIEWER_PHASE", "current", 1);
  ASSERT_TRUE(manager_.start("TarnwickViewerUpdates"));
  // The repair asks the service for its phase, so the service must be up before the call.
  waitUntilRunning("TarnwickViewerUpdates");
  // The process id is noted now because a service that was never stopped would also have a nonzero
  // id afterwards. Only a different id proves the stop and the new start.
  auto before = manager_.status("TarnwickViewerUpdates")->processId;
  auto r = prepareHostInstallDirectory(manager_, base::systemClock());
  // Comparing the text instead of a plain success flag puts the actual error into the test output
  // when the repair fails.
  EXPECT_EQ(testing::errorText(r), "<succeeded>");
  EXPECT_EQ(recoveryFolders().size(), 1u);
  auto after = manager_.status("TarnwickViewerUpdates");
  EXPECT_NE(after->processId, 0);
  EXPECT_NE(after->processId, before);
}

}  // namespace
}  // namespace tarnwick::host
