/*
 * Exercises viewer updates at three levels: the update state object called directly, the same
 * object served on its pipe from a test thread, and an updater program installed and run as a
 * service. The first two use a clock that the tests move and a process launcher that only records
 * detached starts, while service calls run on the system clock. Much of the work happens on other
 * threads or in other processes, so tests wait for an operation, a socket or a phase before
 * asserting. Build 213, version 0.3.48, counts as installed until a valid record names a newer
 * one, and tests publish 214 or 215 over it.
 */
#include <atomic>
#include <fstream>
#include <thread>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include "platform/fs/runtime_folder.h"
#include "platform/pipes/named_pipe.h"
#include "platform/pipes/testing/silent_clients.h"
#include "platform/process/child_process.h"
#include "platform/process/process_list.h"
#include "platform/services/service_manager.h"
#include "platform/services/service_state_file.h"
#include "platform/services/tests/running_service.h"
#include "platform/session/console_session.h"
#include "base/files/atomic_file.h"
#include "updater/check.h"
#include "updater/install.h"
#include "updater/installed_release.h"
#include "updater/program_names.h"
#include "updater/stage_cache.h"
#include "updater/tests/test_support.h"
#include "updater/viewer_service.h"
#include "updater/viewer_update_client.h"
#include "updater/viewer_update_server.h"

namespace tarnwick::updater::testing {
namespace {

// Records detached starts instead of running them; everything else is real.
class RecordingProcesses final : public Processes {
 public:
  std::expected<int, std::string> runAndWait(const std::filesystem::path& p, const std::vector<std::string>& a, int fd) override {
    return real_.runAndWait(p, a, fd);
  }
  // Nothing is launched, so the descriptor goes unused and the returned 1 is a made-up pid. A call
  // is kept as the program followed by its arguments, which makes started[0][0] the first program
  // asked for.
  std::expected<pid_t, std::string> startDetached(const std::filesystem::path& p, const std::vector<std::string>& a, int) override {
    std::vector<std::string> call{p.string()};
    call.insert(call.end(), a.begin(), a.end());
    started.push_back(call);
    return 1;
  }
  bool waitForExit(pid_t pid, std::chrono::milliseconds timeout, base::Clock& clock) override { return real_.waitForExit(pid, timeout, clock); }
  // Has no lock. Tests read it after waitForOperationsForTesting(), after joining the restart
  // thread, or when the recorded call ran on their own thread.
  std::vector<std::vector<std::string>> started;

 private:
  SystemProcesses real_;
};

// Waits for another thread or process to get somewhere, for at most ten seconds.
template <typename Pred>
void waitFor(Pred ready) {
  // Measured on the real clock, because clock_ stands still unless a test moves it. A timeout is
  // not reported, so callers that depend on the condition assert it again afterwards.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!ready() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

// Holds the contexts, the in-process pipe server and the service manager that the tests share.
// Tests that need a registered service call installServiceProgram() first; the others leave
// manager_ and serviceCtx_ null.
class UpdaterViewerUpdateTest : public UpdaterTest {
 protected:
  void SetUp() override {
    UpdaterTest::SetUp();
    // The base SetUp must come first, since it provides the settings and the PowerShell object
    // used here. This context shares clock_ with the test, so advancing that clock also moves the
    // deadlines of the service created from it.
    recordingCtx_ = std::make_unique<Context>(Context{ctx_->settings, clock_, *powershell_, recording_});
    service_state_ = ViewerUpdateService::create(*recordingCtx_, "/bin/true");
  }
  void TearDown() override {
    stopServer();
    // An update runner that the service started goes on after its failure marker: it
    // registers the service and starts it again. Stopped before it ends, the service would be
    // started again behind this test's back.
    waitFor([&] { return processesFromRoot(kServiceUpdateRunner).empty(); });
    // Set only by tests that installed the program. The results are ignored because a test may
    // have stopped or uninstalled the service already.
    if (manager_) {
      (void)manager_->stop(kViewerUpdateServiceName);
      (void)manager_->waitUntilStopped(kViewerUpdateServiceName, std::chrono::seconds(10));
    }
    // Operations run on threads of their own, so they have to finish before the contexts and
    // folders they work with go away.
    service_state_->waitForOperationsForTesting();
    // Nothing the test started outlives it.
    for (pid_t pid : processesFromRoot()) {
      // A leftover process fails the test and is still killed, so that it cannot disturb the tests
      // that follow.
      ADD_FAILURE() << "process " << pid << " of this test still runs: " << platform::process::processImagePath(pid).value_or("?");
      ::kill(pid, SIGKILL);
    }
    UpdaterTest::TearDown();
  }
  // The processes that run a program from this test's folder (with a name: only that program).
  std::vector<pid_t> processesFromRoot(std::string_view name = {}) const {
    std::vector<pid_t> out;
    auto snapshot = platform::process::processSnapshot();
    // A failed snapshot looks the same as no processes, so callers waiting for an empty list stop
    // waiting.
    if (!snapshot) return out;
    for (const auto& p : *snapshot) {
      if (!name.empty() && p.exeName != name) continue;
      auto image = platform::process::processImagePath(p.pid);
      // The added slash keeps sibling folders out: with a root of /tmp/a, /tmp/a/x matches and
      // /tmp/ab/x does not. Processes whose image cannot be read are skipped, as they may have
      // ended since the snapshot.
      if (image && image->starts_with(root_.string() + "/")) out.push_back(p.pid);
    }
    return out;
  }
  std::string phase() { return service_state_->viewerUpdateSnapshot()["phase"]; }
  void startServer() {
    // The loop runs until stopServer() requests a stop through the token. Waiting for the socket
    // file below keeps a test from connecting before the server thread has created it.
    server_ = std::jthread([this](std::stop_token stop) { (void)service_state_->serveViewerUpdates(stop); });
    auto socket = platform::pipes::socketPathFor(kViewerUpdatePipe).value();
    waitFor([&] { return std::filesystem::exists(socket); });
  }
  void stopServer() {
    // After a join the thread is no longer joinable, so TearDown can call this again when a test
    // has already stopped the server.
    if (server_.joinable()) {
      server_.request_stop();
      server_.join();
    }
  }
  // One raw exchange on the pipe; empty when the server closed without a reply.
  std::string exchange(const std::string& request) {
    auto c = platform::pipes::connectPipe(kViewerUpdatePipe);
    // Kept distinct from the empty string, so a test that expects no reply cannot pass merely
    // because no server was listening.
    if (!c) return "connect failed";
    // The limit is real time, so a server that neither answers nor closes fails the test after ten
    // seconds instead of hanging it.
    c->setDeadline(std::chrono::steady_clock::now() + std::chrono::seconds(10));
    (void)c->writeAll(request);
    auto reply = c->readAll(8192);
    return reply ? *reply : "";  // a reset after an unread request is no reply too
  }
  std::filesystem::path installDir() const { return root_ / "system" / "C" / "Program Files" / "TarnwickTechnician"; }
  void installServiceProgram() {
    std::filesystem::create_directories(installDir());
    // TARNWICK_UPDATE_PROGRAM must name the program to copy before these tests run. It is placed
    // under the file name that the service registration expects.
    std::filesystem::copy_file(std::getenv("TARNWICK_UPDATE_PROGRAM"), installDir() / "TarnwickViewerUpdate");
    manager_ = std::make_unique<platform::services::ServiceManager>();
    // Stopping polls a real process's state, so these calls run on the real clock.
    serviceCtx_ = std::make_unique<Context>(Context{ctx_->settings, base::systemClock(), *powershell_, processes_});
  }
  // The installed service, running, with a release of build 214 made by `options` staged.
  void stageThroughTheService(const InstallerOptions& options) {
    installServiceProgram();
    ASSERT_TRUE(ViewerService(*serviceCtx_, "install"));
    // Build 214 is one above the installed 213, which is what makes it an update.
    publish("technician", 214, options);
    // The service can be running before its pipe exists, so the first status calls may fail.
    waitFor([&] { return ViewerUpdate("status").has_value(); });
    ASSERT_TRUE(ViewerUpdate("stage"));
    // The stage call returns while the download is still going on. Polling ends at "ready", and
    // the assertion below turns a timeout into a failure.
    waitFor([&] {
      auto s = ViewerUpdate("status");
      return s && (*s)["phase"] == "ready";
    });
    ASSERT_EQ((*ViewerUpdate("status"))["phase"], "ready");
  }
  // A restart run for build 214 on a thread of its own, polling on its own clock.
  struct RestartRun {
    // The context refers to pollClock, which is therefore declared before it, and the thread
    // starts in the constructor body once the other members exist. The thread also captures this,
    // so the object must stay where it was created; startRestartRun() hands it out by pointer.
    RestartRun(const Context& base, PowerShell& powershell, Processes& processes) : ctx{base.settings, pollClock, powershell, processes} {
      thread = std::thread([this] {
        // The 0 stands where another test passes the pid of an open viewer. The result is stored
        // before done is set, so whoever sees done may read the result.
        result = WaitForViewerUpdate(ctx, 0, 214);
        done = true;
      });
    }
    // A run left waiting by a failed assertion is let go: its 15 minutes pass at once.
    ~RestartRun() {
      // Not joinable means the test has already joined the thread and there is nothing left to
      // release.
      if (!thread.joinable()) return;
      if (!done) pollClock.advance(std::chrono::minutes(16));
      thread.join();
    }
    base::FakeClock pollClock;
    Context ctx;
    std::atomic<bool> done = false;
    std::expected<void, std::string> result;
    std::thread thread;
  };
  // Uses recording_, so the viewer that the run starts at its end is recorded and not launched.
  std::unique_ptr<RestartRun> startRestartRun() { return std::make_unique<RestartRun>(*ctx_, *powershell_, recording_); }

  // Members are destroyed from the bottom up. server_ stands below service_state_ so that its
  // thread is joined before the state it serves is released, and recording_ stands above the
  // contexts that refer to it.
  RecordingProcesses recording_;
  std::unique_ptr<Context> recordingCtx_;
  std::shared_ptr<ViewerUpdateService> service_state_;
  std::jthread server_;
  std::unique_ptr<platform::services::ServiceManager> manager_;
  std::unique_ptr<Context> serviceCtx_;
};

TEST_F(UpdaterViewerUpdateTest, StateMovesThroughCheckStageAndApply) {
  // With nothing on offer, build is 0 and version is empty, while the installed pair is still
  // filled in.
  EXPECT_EQ(base::dumpCompact(service_state_->viewerUpdateSnapshot()),
            R"({"build":0,"installedBuild":213,"installedVersion":"0.3.48","phase":"current","version":""})");
  // Two separate refusals: "apply" is a known action in the wrong phase, whereas "status" only
  // reads and is no operation that can be started.
  EXPECT_EQ(service_state_->startViewerUpdate("apply").error(), "Viewer update is not ready");
  EXPECT_EQ(service_state_->startViewerUpdate("status").error(), "unsupported Viewer update action");

  publish("technician", 214, {.productName = "Tarnwick Viewer"});
  ASSERT_TRUE(service_state_->startViewerUpdate("check"));
  // startViewerUpdate() returns while the operation may still be running, so the final phase can
  // be relied on only after this wait.
  service_state_->waitForOperationsForTesting();
  EXPECT_EQ(phase(), "available");
  EXPECT_FALSE(service_state_->startViewerUpdate("apply")) << "apply needs a ready stage";

  ASSERT_TRUE(service_state_->startViewerUpdate("stage"));
  service_state_->waitForOperationsForTesting();
  auto ready = service_state_->viewerUpdateSnapshot();
  EXPECT_EQ(ready["phase"], "ready");
  EXPECT_EQ(ready["build"], 214);
  EXPECT_EQ(ready["version"], "0.3.49");

  ASSERT_TRUE(service_state_->startViewerUpdate("apply"));
  // Applying hands the install to a detached runner. The phase stays "installing" even after the
  // operation has ended, because the runner was only recorded here and so no install takes place.
  EXPECT_EQ(phase(), "installing");
  service_state_->waitForOperationsForTesting();
  EXPECT_EQ(phase(), "installing");
  ASSERT_EQ(recording_.started.size(), 1u);
  const auto& call = recording_.started[0];
  // The four parts are the runner's path, the "service-apply" command, the product and the stage
  // folder in its Windows form.
  ASSERT_EQ(call.size(), 4u);
  EXPECT_TRUE(call[0].ends_with("/service-update-runner"));
  EXPECT_EQ(call[1], "service-apply");
  EXPECT_EQ(call[2], "technician");
  EXPECT_TRUE(call[3].starts_with("C:\\ProgramData\\Tarnwick\\Updates\\release-"));
  // The runner file must already be on disk when it is started.
  EXPECT_TRUE(std::filesystem::exists(call[0]));
}

TEST_F(UpdaterViewerUpdateTest, ARunningOperationIsNotStartedTwice) {
  std::string bytes = installer({.productName = "Tarnwick Viewer"});
  auto doc = envelope(manifestJson("technician", 214, bytes));
  webservice::Reply slow = webservice::Reply::json(200, doc);
  // The 400 ms delay keeps the stage operation inside its manifest request while the check below
  // arrives.
  slow.delay = std::chrono::milliseconds(400);
  service_->reply("GET", "/updates/technician-windows-amd64.json", slow);
  service_->reply("GET", "/updates/artifacts/technician.exe", webservice::Reply{200, bytes, "application/octet-stream"});
  ASSERT_TRUE(service_state_->startViewerUpdate("stage"));
  // The second start is accepted but joins the work in progress: the phase stays "downloading",
  // the result is the stage's "ready", and the manifest is requested once, not twice.
  ASSERT_TRUE(service_state_->startViewerUpdate("check"));
  EXPECT_EQ(phase(), "downloading");
  service_state_->waitForOperationsForTesting();
  EXPECT_EQ(phase(), "ready");
  EXPECT_EQ(service_->requestsTo("/updates/technician-windows-amd64.json").size(), 1u);
}

TEST_F(UpdaterViewerUpdateTest, FailedInstallMarkerIsReportedConsumedAndClearedByStaging) {
  SaveFailure("technician");
  // A pending marker shows as "error" before any operation has run.
  EXPECT_EQ(phase(), "error");
  // The check reads the marker on its own thread without asking the network, so its "checking"
  // phase may already be over when the start returns: only where it ends is certain.
  ASSERT_TRUE(service_state_->startViewerUpdate("check"));
  service_state_->waitForOperationsForTesting();
  // The check turns the marker into "failed" and removes it, so one failure is reported by one
  // check.
  EXPECT_EQ(phase(), "failed");
  EXPECT_FALSE(failurePending("technician"));

  SaveFailure("technician");
  // Staging also removes the marker but goes on to look for a release. This test publishes none,
  // so it ends in "current" and not in "failed".
  ASSERT_TRUE(service_state_->startViewerUpdate("stage"));
  service_state_->waitForOperationsForTesting();
  EXPECT_EQ(phase(), "current");
  EXPECT_FALSE(failurePending("technician"));
}

TEST_F(UpdaterViewerUpdateTest, PipeAnswersOneStrictRequestPerConnection) {
  startServer();
  EXPECT_EQ(exchange(R"({"action":"status"})" "\n"), R"({"build":0,"installedBuild":213,"installedVersion":"0.3.48","phase":"current","version":""})" "\n");
  // A malformed request, here one with an extra key and then one with a number as the action, is
  // closed without a reply. A well-formed request that cannot be carried out gets the "rejected"
  // phase.
  EXPECT_EQ(exchange(R"({"action":"status","extra":1})" "\n"), "");
  EXPECT_EQ(exchange(R"({"action":7})"), "");
  EXPECT_EQ(exchange(R"({"action":"install"})"), R"({"phase":"rejected"})" "\n");
  // Known action, but nothing is staged, so the state refuses it and the client is told so.
  EXPECT_EQ(exchange(R"({"action":"apply"})"), R"({"phase":"rejected"})" "\n");
  // The request is 11 + 1100 + 2 = 1113 bytes long and is dropped without a reply.
  EXPECT_EQ(exchange("{\"action\":\"" + std::string(1100, 'x') + "\"}"), "");
  // Only the first object counts.
  EXPECT_EQ(exchange(R"({"action":"status"}{"action":"check"})"), R"({"build":0,"installedBuild":213,"installedVersion":"0.3.48","phase":"current","version":""})" "\n");
}

TEST_F(UpdaterViewerUpdateTest, ASilentClientIsDroppedAfterFiveSecondsOfTheServiceClock) {
  startServer();
  auto silent = platform::pipes::connectPipe(kViewerUpdatePipe);
  ASSERT_TRUE(silent);
  std::atomic<bool> done{false};
  std::string answer;
  // exchange() blocks until it is answered, so it needs its own thread while this one moves the
  // clock. The answer is read only after the join.
  std::thread next([&] {
    answer = exchange(R"({"action":"status"})" "\n");
    done = true;
  });
  // Only the service's clock moves; the server gives up on the silent client once five
  // seconds of it have passed, and serves the next one.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done && std::chrono::steady_clock::now() < until) {
    // Stepped again and again, because a single step could fall before the server has begun timing
    // the silent client.
    clock_.advance(std::chrono::seconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  next.join();
  EXPECT_EQ(answer, R"({"build":0,"installedBuild":213,"installedVersion":"0.3.48","phase":"current","version":""})" "\n");
  silent->setDeadline(std::chrono::steady_clock::now() + std::chrono::seconds(10));
  // Either a failed read or an empty one will do; what must not arrive is data.
  auto rest = silent->readSome(100);
  EXPECT_TRUE(!rest || rest->empty()) << "no reply to a request that never came";
}

TEST_F(UpdaterViewerUpdateTest, AnotherUsersSilentConnectionsLeaveThePipeToTheViewer) {
  // This process serves the pipe as the running service would.
  ASSERT_TRUE(platform::services::registerThisProcessAsRunningService(kViewerUpdateServiceName));
  startServer();
  // A second logged-in user opens 18 connections and sends nothing; the service's clock
  // stands still, so those it takes up are held for as long as the test runs.
  for (auto p : {root_, root_ / "system", platform::fs::runtimeFolder()}) std::filesystem::permissions(p, std::filesystem::perms(0755));
  // Makes user 54321 count as logged in for as long as the scoped object lives.
  platform::session::FakeSessionsConfig config;
  config.loggedIn = {54321};
  platform::session::ScopedSessionsForTesting sessions(config);
  platform::pipes::testing::SilentClients second(platform::pipes::socketPathFor(kViewerUpdatePipe).value(), 54321, 54321, 18);
  // The 18 connections split into 4 that are held and 14 that find the pipe busy, so one user
  // cannot occupy it all.
  EXPECT_EQ(second.takenUp(), 4);
  EXPECT_EQ(second.busy(), 14);
  // Three requests in a row show that a place remains for the viewer's user after each answer, not
  // just once.
  for (int i = 0; i < 3; ++i) {
    auto status = ViewerUpdate("status");
    ASSERT_TRUE(status) << status.error();
    EXPECT_EQ((*status)["phase"], "current");
  }
}

TEST_F(UpdaterViewerUpdateTest, TheViewerIsGivenOneHundredTwentySecondsOfTheClockToClose) {
  // Sleeps for 600 seconds, so it is certain to be still open when the limit is reached.
  int viewer = platform::process::startDetachedForTesting("/bin/sleep", {"600"});
  // Waits on this clock move it forward by themselves, so the test does not sit through two real
  // minutes.
  clock_.setAutoAdvanceForTesting(true);
  auto before = clock_.monotonic();
  EXPECT_EQ(WaitForViewerUpdate(*recordingCtx_, viewer, 214).error(), "close Viewer before installing");
  // Only the lower bound is checked, since the last wait may carry the clock past 120 seconds.
  EXPECT_GE(clock_.monotonic() - before, std::chrono::seconds(120));
  EXPECT_TRUE(recording_.started.empty()) << "no install asked for and no viewer started";
  ::kill(viewer, SIGKILL);
  ::waitpid(viewer, nullptr, 0);
}

TEST_F(UpdaterViewerUpdateTest, ClientRefusesAPipeThatIsNotTheService) {
  startServer();  // served by this test process, not by a registered service
  auto reply = ViewerUpdate("status");
  ASSERT_FALSE(reply);
  stopServer();
  EXPECT_FALSE(ViewerUpdate("status"));  // no pipe at all
  // The error is about the action although no pipe exists, which shows that the action is checked
  // before connecting.
  EXPECT_EQ(ViewerUpdate("restart").error(), "unsupported Viewer update action");
}

TEST_F(UpdaterViewerUpdateTest, RestartRunStartsTheViewerEvenWhenTheServiceIsMissing) {
  // No service is registered, so the run must fail, yet it still starts the viewer so that the
  // user gets the program back.
  auto r = WaitForViewerUpdate(*recordingCtx_, 0, 214);
  ASSERT_FALSE(r);
  ASSERT_EQ(recording_.started.size(), 1u);
  EXPECT_EQ(recording_.started[0][0], (installDir() / "TarnwickTechnician").string());

  recording_.started.clear();
  // Build 213 is the one installed and not newer, so the request is refused before anything is
  // started.
  EXPECT_EQ(WaitForViewerUpdate(*recordingCtx_, 0, 213).error(), "invalid Viewer update build");
  EXPECT_TRUE(recording_.started.empty());
}

TEST_F(UpdaterViewerUpdateTest, InstalledServiceAnswersOnItsPipe) {
  installServiceProgram();
  ASSERT_TRUE(ViewerService(*serviceCtx_, "install"));
  auto record = manager_->query(kViewerUpdateServiceName);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->config.displayName, "Tarnwick Viewer Updates");
  EXPECT_EQ(record->config.startType, platform::services::StartType::automatic);
  EXPECT_EQ(record->config.arguments, (std::vector<std::string>{"viewer-service", "run"}));
  // These values mirror install() and registration(): one restart after 10 seconds, with the
  // failure count reset after 86400 seconds, which is one day.
  ASSERT_EQ(record->recovery.size(), 1u);
  EXPECT_EQ(record->recovery[0].delay, std::chrono::seconds(10));
  EXPECT_EQ(record->recoveryResetPeriod, std::chrono::seconds(86400));

  // The service reports running before its pipe exists, as on Windows.
  auto status = ViewerUpdate("status");
  // Each try replaces status, so the assertions below see the last reply or its error.
  waitFor([&] { return (status = ViewerUpdate("status")).has_value(); });
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ((*status)["phase"], "current");
  EXPECT_EQ((*status)["installedBuild"], 213);

  // A second install finds the service running and changes nothing.
  ASSERT_TRUE(ViewerService(*serviceCtx_, "install"));

  publish("technician", 214, {.productName = "Tarnwick Viewer"});
  auto checking = ViewerUpdate("check");
  ASSERT_TRUE(checking) << checking.error();
  // The reply shows the phase just after the start; the outcome has to be asked for later.
  EXPECT_EQ((*checking)["phase"], "checking");

  // A squatter cannot pass for the service once it has stopped.
  ASSERT_TRUE(ViewerService(*serviceCtx_, "prepare"));
  EXPECT_EQ(manager_->status(kViewerUpdateServiceName)->state, platform::services::ServiceState::stopped);
  // "prepare" stopped the service but kept its registration. The pipe is now served by this test
  // process, which the client has to tell apart from the registered service.
  startServer();
  EXPECT_EQ(ViewerUpdate("status").error(), "Viewer update service identity rejected");
  stopServer();

  ASSERT_TRUE(ViewerService(*serviceCtx_, "uninstall"));
  EXPECT_FALSE(manager_->query(kViewerUpdateServiceName));
  // Uninstalling is repeatable: a service that does not exist counts as success.
  EXPECT_TRUE(ViewerService(*serviceCtx_, "uninstall")) << "nothing to remove";
}

TEST_F(UpdaterViewerUpdateTest, InstallRefusesAServiceWithAnotherProgram) {
  installServiceProgram();
  platform::services::ServiceConfig foreign;
  // Same service name and same arguments; only the program's folder differs, which is enough to be
  // refused.
  foreign.name = std::string(kViewerUpdateServiceName);
  foreign.program = "C:\\Elsewhere\\TarnwickViewerUpdate";
  foreign.arguments = {"viewer-service", "run"};
  ASSERT_TRUE(manager_->create(foreign));
  EXPECT_EQ(ViewerService(*serviceCtx_, "install").error(), "unexpected Viewer update service path");
  auto record = manager_->query(kViewerUpdateServiceName);
  EXPECT_EQ(record->config.program, foreign.program);
  // install() compares the command line before it sets recovery or starts the service, so the
  // foreign registration stays exactly as it was.
  EXPECT_TRUE(record->recovery.empty());
  EXPECT_EQ(manager_->status(kViewerUpdateServiceName)->state, platform::services::ServiceState::stopped);
}

// Runs the given program with the argument 60 and returns the child's pid at once. Until the exec
// has happened, the child still shows the test's own image. If the exec fails, _exit ends the
// child without running the exit handlers it inherited from the test process.
pid_t spawnSleeper(const std::filesystem::path& program) {
  pid_t pid = ::fork();
  if (pid == 0) {
    ::execl(program.c_str(), program.c_str(), "60", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  return pid;
}

TEST_F(UpdaterViewerUpdateTest, PrepareClosesOnlyViewersOfThisInstall) {
  std::filesystem::create_directories(installDir());
  auto other = root_ / "elsewhere";
  std::filesystem::create_directories(other);
  // Both copies carry the viewer's file name, so the folder is the only thing that tells the two
  // processes apart.
  std::filesystem::copy_file("/bin/sleep", installDir() / "TarnwickTechnician");
  std::filesystem::copy_file("/bin/sleep", other / "TarnwickTechnician");
  pid_t ours = spawnSleeper(installDir() / "TarnwickTechnician");
  pid_t theirs = spawnSleeper(other / "TarnwickTechnician");
  // Both images must be in place before the snapshot; a loaded machine can take a while to exec.
  bool started = false;
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
       !started && std::chrono::steady_clock::now() < until;) {
    std::error_code a, b;
    auto ia = std::filesystem::read_symlink("/proc/" + std::to_string(ours) + "/exe", a);
    auto ib = std::filesystem::read_symlink("/proc/" + std::to_string(theirs) + "/exe", b);
    // Reading the link can fail, and before the exec it names the test program, so both links must
    // be readable and carry the viewer's name.
    started = !a && !b && ia.filename() == "TarnwickTechnician" && ib.filename() == "TarnwickTechnician";
    if (!started) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_TRUE(started) << "the viewers did not start";
  // With no service registered, "prepare" goes straight to stopViewerProcesses().
  auto prepared = ViewerService(*ctx_, "prepare");
  ASSERT_TRUE(prepared) << prepared.error();  // no service: only viewers are closed
  int status = 0;
  EXPECT_TRUE(platform::process::processEnded(ours));
  EXPECT_FALSE(platform::process::processEnded(theirs)) << "a viewer of another folder keeps running";
  ::kill(theirs, SIGKILL);
  ::waitpid(theirs, &status, 0);
}

}  // namespace
}  // namespace tarnwick::updater::testing

namespace tarnwick::updater::testing {
namespace {

TEST_F(UpdaterViewerUpdateTest, ServiceApplyInstallsAsSystemAndMarksAFailure) {
  installServiceProgram();
  publish("technician", 214, {.productName = "Tarnwick Technician (Ossling)"});
  auto staged = Stage(*serviceCtx_, "technician");
  ASSERT_TRUE(staged) << staged.error();
  ASSERT_TRUE(ApplyViewerService(*serviceCtx_, staged->folder));
  EXPECT_EQ(base::readFileLimited(installerLog(), 4096).value_or(""), "/VERYSILENT /SUPPRESSMSGBOXES /NORESTART /SP- /UPDATE=1\n");
  EXPECT_FALSE(failurePending("technician"));
  // The install re-registers the service and starts it again.
  EXPECT_NE(manager_->status(kViewerUpdateServiceName)->state, platform::services::ServiceState::stopped);

  // Build 215 is published over 214, and its installer exits with code 2, which must be treated as
  // a failed install.
  publish("technician", 215, {.productName = "Tarnwick Viewer", .exitCode = 2});
  auto broken = Stage(*serviceCtx_, "technician");
  ASSERT_TRUE(broken);
  EXPECT_EQ(ApplyViewerService(*serviceCtx_, broken->folder).error(), "Windows could not verify or apply the signed update");
  EXPECT_TRUE(failurePending("technician"));
  // The staged package survives the failed install.
  EXPECT_TRUE(std::filesystem::exists(broken->folder / "package"));
}

}  // namespace
}  // namespace tarnwick::updater::testing

namespace tarnwick::updater::testing {
namespace {

TEST_F(UpdaterViewerUpdateTest, RestartRunReportsAFailedInstallAndStillStartsTheViewer) {
  // The installer exits with 2, so the stage succeeds and the failure comes only when the restart
  // run asks for the install.
  stageThroughTheService({.productName = "Tarnwick Viewer", .exitCode = 2});
  auto run = startRestartRun();
  // The poll clock moves only once the service's install run has failed and left its marker.
  waitFor([&] { return failurePending("technician"); });
  ASSERT_TRUE(failurePending("technician"));
  waitFor([&] {
    // The clock moves only while the run is sleeping on it, so each two-second step ends a wait
    // and does not pass unnoticed between polls.
    if (run->pollClock.sleepersForTesting() > 0) run->pollClock.advance(std::chrono::seconds(2));
    return run->done.load();
  });
  run->thread.join();
  const auto& result = run->result;
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Viewer update failed");
  // The viewer is started exactly once, although the install failed.
  ASSERT_EQ(recording_.started.size(), 1u);
  EXPECT_EQ(recording_.started[0][0], (installDir() / "TarnwickTechnician").string());
  EXPECT_EQ(base::readFileLimited(installerLog(), 4096).value_or(""), "/VERYSILENT /SUPPRESSMSGBOXES /NORESTART /SP- /UPDATE=1\n");
}

}  // namespace
}  // namespace tarnwick::updater::testing

namespace tarnwick::updater::testing {
namespace {

TEST_F(UpdaterViewerUpdateTest, AnInstallThatRecordsItsReleaseEndsTheRestartRunAtItsNextPoll) {
  // This installer writes build 214 into the install folder's record, which is how the service
  // later learns what is installed.
  stageThroughTheService({.productName = "Tarnwick Viewer", .recordsBuild = 214});
  auto run = startRestartRun();
  // The service's runner installs while the restart run waits for its first poll.
  const auto record = installDir() / std::string(kInstalledReleaseFile);
  // The record alone is not enough: the runner still has to register and start the service after
  // the installer has written it.
  waitFor([&] { return std::filesystem::exists(record) && processesFromRoot(kServiceUpdateRunner).empty(); });
  ASSERT_TRUE(std::filesystem::exists(record));
  // Two polls at most: the first answer after the install must end the run.
  for (int polls = 0; polls < 2 && !run->done; ++polls) {
    waitFor([&] { return run->done || run->pollClock.sleepersForTesting() > 0; });
    if (!run->done) run->pollClock.advance(std::chrono::seconds(2));
    // Lets the run either finish or go back to sleep before the next round, so each pass counts
    // one poll.
    waitFor([&] { return run->done || run->pollClock.sleepersForTesting() > 0; });
  }
  ASSERT_TRUE(run->done) << "the restart run still waits after the install";
  run->thread.join();
  ASSERT_TRUE(run->result) << run->result.error();
  ASSERT_EQ(recording_.started.size(), 1u);
  EXPECT_EQ(recording_.started[0][0], (installDir() / "TarnwickTechnician").string());

  auto status = ViewerUpdate("status");
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ((*status)["phase"], "current");
  EXPECT_EQ((*status)["installedBuild"], 214);
  EXPECT_EQ((*status)["installedVersion"], "0.3.49");
  // Back to 0, since the release that was on offer is now the installed one.
  EXPECT_EQ((*status)["build"], 0);
  // The release now installed is not offered again, and a restart for it is refused.
  EXPECT_TRUE(Check("technician", ctx_->settings, clock_)->document.empty());
  // 214 was accepted while 213 was installed; now that it is installed itself, it is no longer
  // newer.
  EXPECT_EQ(WaitForViewerUpdate(run->ctx, 0, 214).error(), "invalid Viewer update build");
}

TEST_F(UpdaterViewerUpdateTest, TheInstalledReleaseIsTheRecordOnlyWhenItIsAValidNewerOne) {
  const auto record = installDir() / std::string(kInstalledReleaseFile);
  // A record counts only if its build is above 213 and its form is exact; otherwise 213 and 0.3.48
  // stand. The refused ones are an equal build, an older build, a two-part version, a build given
  // as text, an extra key, a build one above the largest 64-bit signed value, an array, and valid
  // JSON padded with 5000 spaces.
  const struct {
    std::string text;
    std::int64_t build;
    std::string version;
  } cases[] = {
      {"", 213, "0.3.48"},  // no record
      {R"({"build":250,"version":"0.4.1"})", 250, "0.4.1"},
      {R"({"build":213,"version":"0.4.1"})", 213, "0.3.48"},
      {R"({"build":100,"version":"0.1.0"})", 213, "0.3.48"},
      {R"({"build":250,"version":"0.4"})", 213, "0.3.48"},
      {R"({"build":"250","version":"0.4.1"})", 213, "0.3.48"},
      {R"({"build":250,"version":"0.4.1","extra":1})", 213, "0.3.48"},
      {R"({"build":9223372036854775808,"version":"0.4.1"})", 213, "0.3.48"},
      {R"([250])", 213, "0.3.48"},
      {"{\"build\":250,\"version\":\"0.4.1\"" + std::string(5000, ' ') + "}", 213, "0.3.48"},
  };
  for (const auto& c : cases) {
    // Clears the record of the case before, so that the empty case really has no file.
    std::filesystem::remove(record);
    if (!c.text.empty()) {
      std::filesystem::create_directories(installDir());
      // The temporary stream closes at the end of the statement, so the text is on disk before it
      // is read back.
      std::ofstream(record) << c.text;
    }
    const auto installed = installedRelease("technician");
    EXPECT_EQ(installed.build, c.build) << c.text;
    EXPECT_EQ(installed.version, c.version) << c.text;
    EXPECT_EQ(installedRelease("host").build, 213) << "the viewer's record is not the Host's";
  }
}

TEST_F(UpdaterViewerUpdateTest, ServiceApplyOfAStageThatIsGoneLeavesNoFailureAndNamesItsWindowsPath) {
  installServiceProgram();
  // The parent folder exists and only the stage is absent, so resolving fails at the last part of
  // the path. That happens before the installer runs, and the error names the Windows path, not
  // the one in the test's tree.
  std::filesystem::create_directories(cacheRoot());
  auto applied = ApplyViewerService(*serviceCtx_, cacheRoot() / "release-gone");
  ASSERT_FALSE(applied);
  EXPECT_EQ(applied.error(), "resolve C:\\ProgramData\\Tarnwick\\Updates\\release-gone: No such file or directory");
  EXPECT_FALSE(failurePending("technician"));
  EXPECT_FALSE(std::filesystem::exists(installerLog()));
}

}  // namespace
}  // namespace tarnwick::updater::testing
