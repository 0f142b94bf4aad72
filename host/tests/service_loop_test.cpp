/*
 * Runs the host service loop and its control handler against a fake clock, a scripted presence and
 * recording modules. A typical test starts run on a second thread, uses waitForBeats to learn that
 * a heartbeat was recorded and the loop is asleep, then advances the clock, posts a request or
 * asks for a stop, and joins before reading results. The scripted heartbeat answers steer the
 * loop: an empty object carries no commands, an error tests how failures are handled, and command
 * members go to the wake, folder and update owners. Scripts and records live in the fixture, so
 * they outlast the presence that the loop creates for itself.
 */
#include "host/service_loop.h"

#include <condition_variable>
#include <deque>
#include <future>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "host/access_policy.h"
#include "host/agent_state.h"
#include "host/data_dir.h"
#include "host/module_seams.h"
#include "host/tests/test_env.h"

namespace tarnwick::host {
namespace {

// Records heartbeats and answers them from a script (the last answer repeats).
class ScriptedPresence final : public HostPresence {
 public:
  // Owned by the fixture and only referenced by the presence, so a test can still read the records
  // after run has ended. mu guards the fields, and cv wakes both a test counting beats and a
  // heartbeat that is being held.
  struct Shared {
    std::mutex mu;
    std::condition_variable cv;
    // One entry per heartbeat, so the size also serves as the beat count.
    std::vector<bool> pausedFlags;
    int offline = 0;
    std::deque<Result<base::Json>> answers;
    bool holdFirst = false;  // the first heartbeat waits until released
    std::vector<std::string> wakes;
  };
  explicit ScriptedPresence(Shared& s) : s_(s) {}
  Result<base::Json> heartbeat(std::stop_token, bool paused, bool, const config&) override {
    std::unique_lock lock(s_.mu);
    // Recorded before the hold below, so a test can see that the beat has begun while it is still
    // blocked.
    s_.pausedFlags.push_back(paused);
    s_.cv.notify_all();
    // With holdFirst set, the first beat sees size 1 and blocks, while a second would see size 2
    // and pass. The wait releases mu, which lets the test take it to clear the flag. The stop
    // token is not watched here, so a stop alone does not end the hold.
    s_.cv.wait(lock, [&] { return !s_.holdFirst || s_.pausedFlags.size() > 1; });
    // The front is copied, not moved out, because the last answer has to stay in the queue for
    // later beats.
    Result<base::Json> answer = s_.answers.empty() ? Result<base::Json>(base::Json::object()) : s_.answers.front();
    // With {500, 403} the first beat returns 500 and drops it; the second returns 403 and keeps it
    // for any beat after that.
    if (s_.answers.size() > 1) s_.answers.pop_front();
    return answer;
  }
  void offline() override {
    std::lock_guard lock(s_.mu);
    ++s_.offline;
  }
  // Tests advance the fake clock by these same five seconds to bring on the next beat.
  std::chrono::seconds interval() const override { return std::chrono::seconds(5); }
  void processWake(std::stop_token, const base::Json& offer, bool paused, const config&) override {
    std::lock_guard lock(s_.mu);
    s_.wakes.push_back(offer.value("id", std::string()) + (paused ? "/paused" : ""));
  }

 private:
  Shared& s_;
};

class ServiceLoopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    deps_.clock = &clock_;
    deps_.makePresence = [this](const HttpClient&) { return std::make_unique<ScriptedPresence>(shared_); };
    deps_.nativeHostReady = [](std::stop_token) { return true; };
    // Counted without a lock, so tests read it after the join or once waitForBeats has seen the
    // loop asleep.
    deps_.stopHost = [this] { ++hostStops_; };
    deps_.logError = [this](const std::string& l) {
      std::lock_guard lock(shared_.mu);
      log_.push_back(l);
    };
    // The non-empty token matters: with an empty one the loop turns to enrollment recovery first.
    ASSERT_TRUE(saveConfig(config{"https://s.example", "twh_token", "dev", "Site", "PC", "", ""}));
  }
  // Waits (bounded) until the loop has sent `n` heartbeats and sits in its wait again.
  void waitForBeats(std::size_t n) {
    std::unique_lock lock(shared_.mu);
    // The 20 seconds are real time, not clock_ time. The test is for at least n, so a surplus beat
    // does not hang the wait; tests that care check the exact count themselves.
    ASSERT_TRUE(shared_.cv.wait_for(lock, std::chrono::seconds(20), [&] { return shared_.pausedFlags.size() >= n; }));
    // The loop needs mu to finish its heartbeat and to log, so holding it while polling could keep
    // the loop from ever reaching its sleep.
    lock.unlock();
    // A recorded beat has only begun. Seeing a sleeper as well means the loop has moved past the
    // reply before the test advances the clock or checks effects.
    ASSERT_TRUE(testing::waitUntil([&] { return clock_.sleepersForTesting() > 0; }));
  }
  testing::TempSystem system_;
  base::FakeClock clock_;
  ScriptedPresence::Shared shared_;
  ServiceDeps deps_;
  int hostStops_ = 0;
  std::vector<std::string> log_;
};

TEST_F(ServiceLoopTest, AStopEndsTheLoopWithSuccessAfterTheOfflineNotice) {
  std::stop_source stop;
  Result<> result;
  std::thread loop([&] { result = run(stop.get_token(), deps_); });
  waitForBeats(1);
  EXPECT_EQ(shared_.pausedFlags[0], false);  // a first install starts unpaused
  stop.request_stop();
  // result is a plain variable written by the loop thread; the join makes it readable here.
  loop.join();
  EXPECT_TRUE(result);
  EXPECT_EQ(shared_.offline, 1);
}

TEST_F(ServiceLoopTest, APauseAndAResumeWithinOneWaitGiveOneImmediateHeartbeat) {
  // Set before the thread exists, so it needs no lock and is certain to catch the first beat.
  shared_.holdFirst = true;
  std::stop_source stop;
  std::thread loop([&] { (void)run(stop.get_token(), deps_); });
  {
    std::unique_lock lock(shared_.mu);
    // waitForBeats would not do here: the loop is held inside its heartbeat and does not reach its
    // sleep on the clock.
    ASSERT_TRUE(shared_.cv.wait_for(lock, std::chrono::seconds(20), [&] { return shared_.pausedFlags.size() == 1; }));
  }
  // Both requests arrive while the loop is busy with its first beat.
  ASSERT_TRUE(hostAccessControl(*deps_.state, "host-pause"));
  // The resume undoes the pause before the loop has looked at either, yet the pair must still
  // bring a heartbeat forward.
  ASSERT_TRUE(hostAccessControl(*deps_.state, "host-resume"));
  {
    std::lock_guard lock(shared_.mu);
    shared_.holdFirst = false;
    shared_.cv.notify_all();
  }
  // The clock has not moved, so the second beat can only come from the requests, and a count of
  // exactly two shows that they were merged into one.
  waitForBeats(2);
  EXPECT_EQ(shared_.pausedFlags.size(), 2u);
  // The ticker then brings the next one.
  clock_.advance(std::chrono::seconds(5));
  waitForBeats(3);
  stop.request_stop();
  loop.join();
  EXPECT_EQ(shared_.pausedFlags.size(), 3u);
}

// Beat 1 gets the 500 and the loop sleeps on. Five seconds later beat 2 gets the 403, which stops
// the native host, sends the offline notice and ends run with an error.
TEST_F(ServiceLoopTest, ARevokedEnrollmentStopsTheNativeHostAndEndsWithAFailure) {
  shared_.answers = {std::unexpected(apiError(500)), std::unexpected(apiError(403))};
  Result<> result;
  // An empty stop token can never be stopped, so the join below returns only if the loop ends by
  // itself.
  std::thread loop([&] { result = run(std::stop_token{}, deps_); });
  waitForBeats(1);
  EXPECT_EQ(hostStops_, 0);  // a 500 only waits for the next pass
  clock_.advance(std::chrono::seconds(5));
  loop.join();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "Host enrollment revoked; remote support stopped");
  EXPECT_EQ(hostStops_, 1);
  EXPECT_EQ(shared_.offline, 1);
}

TEST_F(ServiceLoopTest, AMissingHostTokenTriesEnrollmentRecoveryInsteadOfAHeartbeat) {
  // Replaces the config from SetUp with one whose host token is empty.
  ASSERT_TRUE(saveConfig(config{"https://s.example", "", "dev", "Site", "PC", "", ""}));
  std::atomic<int> recoveries = 0;
  // Saves a config with a token, as a successful recovery would. The beat awaited below then
  // follows without any step of the clock.
  deps_.recoverEnrollment = [&](std::stop_token) -> Result<> {
    ++recoveries;
    return saveConfig(config{"https://s.example", "twh_back", "dev", "Site", "PC", "", ""});
  };
  std::stop_source stop;
  std::thread loop([&] { (void)run(stop.get_token(), deps_); });
  waitForBeats(1);
  stop.request_stop();
  loop.join();
  EXPECT_EQ(recoveries.load(), 1);
}

TEST_F(ServiceLoopTest, ALostPolicyStartsPausedWithTheNotice) {
  // Initializing first is what makes the missing file a loss. Without it the loop would see a
  // first install, which starts unpaused.
  ASSERT_TRUE(initializeHostAccessPolicy(*deps_.state));
  std::filesystem::remove(system_.settings() / "access.json");
  std::stop_source stop;
  std::thread loop([&] { (void)run(stop.get_token(), deps_); });
  waitForBeats(1);
  stop.request_stop();
  loop.join();
  EXPECT_TRUE(shared_.pausedFlags[0]);
  ASSERT_EQ(log_.size(), 1u);
  EXPECT_EQ(log_[0], "Remote access paused: saved access setting was missing. Open Host and choose Resume remote access.");
}

TEST_F(ServiceLoopTest, AnUnreadablePolicyCountsAsPaused) {
  ASSERT_TRUE(initializeHostAccessPolicy(*deps_.state));
  const auto policy = system_.settings() / "access.json";
  // Variant 0 is readable JSON that lacks a member; variant 1 puts a directory where the file
  // belongs, so reading it fails. remove_all clears whatever the previous step left at that path.
  for (int variant = 0; variant < 2; ++variant) {
    std::filesystem::remove_all(policy);
    if (variant == 0) system_.writeFile(policy, R"({"paused":false})");  // no generation: invalid
    else std::filesystem::create_directory(policy);
    // Dropping the previous variant's beats makes waitForBeats(1) wait for this run, and entry 0
    // belong to it. No loop is running here, so no lock is taken.
    shared_.pausedFlags.clear();
    std::stop_source stop;
    std::thread loop([&] { (void)run(stop.get_token(), deps_); });
    waitForBeats(1);
    stop.request_stop();
    loop.join();
    EXPECT_TRUE(shared_.pausedFlags.at(0)) << variant;
  }
}

TEST_F(ServiceLoopTest, AStopDoesNotWaitForThePipeTask) {
  // The pipe task is busy with a long request when the stop comes; it owns its own state.
  struct Held {
    std::mutex mu;
    std::condition_variable cv;
    bool started = false, released = false, ended = false;
  };
  // The task captures the pointer by value and so shares ownership, because it goes on using the
  // state after run has returned.
  auto held = std::make_shared<Held>();
  deps_.servePipe = [held](std::stop_token) -> Result<> {
    std::unique_lock lock(held->mu);
    held->started = true;
    held->cv.notify_all();
    // Ignores the stop token on purpose: only the test's release ends this request.
    held->cv.wait(lock, [&] { return held->released; });
    held->ended = true;
    held->cv.notify_all();
    return {};
  };
  std::stop_source stop;
  // Signals the return of run so that it can be awaited with a time limit; a bare join would hang
  // if run waited for the pipe task.
  std::promise<void> returned;
  std::thread loop([&] {
    (void)run(stop.get_token(), deps_);
    returned.set_value();
  });
  {
    std::unique_lock lock(held->mu);
    ASSERT_TRUE(held->cv.wait_for(lock, std::chrono::seconds(20), [&] { return held->started; }));
  }
  waitForBeats(1);
  stop.request_stop();
  // run returns although the pipe task still holds its request.
  EXPECT_EQ(returned.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
  std::unique_lock lock(held->mu);
  // Still false after run has returned, which proves that run did not wait for the task.
  EXPECT_FALSE(held->ended);
  held->released = true;
  held->cv.notify_all();
  // Lets the task finish before the test ends. wait_for gives up the lock meanwhile, which the
  // task needs to see the release.
  EXPECT_TRUE(held->cv.wait_for(lock, std::chrono::seconds(20), [&] { return held->ended; }));
  lock.unlock();
  loop.join();
}

// Fills both module roles, but the test installs one object per role, so each call list shows what
// reached that owner alone.
struct RecordingModules final : DunmereModule, HostUpdates {
  std::vector<std::string> calls;
  void processDunmereFolders(std::stop_token, const std::optional<base::Json>& command, const config&) override {
    calls.push_back("folders:" + (command ? command->value("id", std::string()) : std::string("none")));
  }
  Result<> beginUpdate(const std::string& action, std::int64_t build, const std::string& id) override {
    calls.push_back("update:" + action + ":" + std::to_string(build) + ":" + id);
    return {};
  }
  void reportRecoveredUpdate(const config&) override { calls.push_back("report"); }
};

TEST_F(ServiceLoopTest, TheRepliesCommandsGoToTheirOwnersInOrder) {
  // The second reply's update command has members of the wrong type: it is dropped and
  // the loop goes on.
  shared_.answers = {base::Json::parse(R"({"folderCommand":{"id":"f1"},"wakeCommand":{"id":"w1"},"updateCommand":{"id":"u1","action":"stage","build":9}})"),
                     base::Json::parse(R"({"updateCommand":{"id":7,"action":null,"build":"9"}})")};
  auto modules = std::make_unique<RecordingModules>();
  auto updates = std::make_unique<RecordingModules>();
  // The setters take ownership, so these raw pointers are kept for reading the calls. They stay
  // usable until the default modules are installed at the end.
  auto* folders = modules.get();
  auto* updater = updates.get();
  setDunmereModule(std::move(modules));
  setHostUpdates(std::move(updates));
  std::stop_source stop;
  std::thread loop([&] { (void)run(stop.get_token(), deps_); });
  waitForBeats(1);
  clock_.advance(std::chrono::seconds(5));
  waitForBeats(2);
  stop.request_stop();
  loop.join();
  // The folder module is called on both beats, the second time without a command. The updater gets
  // its report call before the update of the first beat, and on the second beat only the report,
  // since the malformed command was dropped.
  EXPECT_EQ(folders->calls, (std::vector<std::string>{"folders:f1", "folders:none"}));
  EXPECT_EQ(updater->calls, (std::vector<std::string>{"report", "update:stage:9:u1", "report"}));
  EXPECT_EQ(shared_.wakes, (std::vector<std::string>{"w1"}));
  // Puts default modules back so that later tests in this process do not reach the recorders.
  setDunmereModule(std::make_unique<DunmereModule>());
  setHostUpdates(std::make_unique<HostUpdates>());
}

// Control requests from a script; the handler's reports are recorded.
struct ScriptedControls final : platform::services::ServiceControlRequests {
  std::mutex mu;
  // The _any variant is needed because its wait accepts a stop token.
  std::condition_variable_any cv;
  std::deque<platform::services::ServiceControl> pending;
  std::optional<platform::services::ServiceControl> next(std::stop_token stop) override {
    std::unique_lock lock(mu);
    // On a stop the wait returns the predicate's value, so a request already queued is still
    // delivered, and nullopt means stopped with nothing pending.
    if (!cv.wait(lock, stop, [&] { return !pending.empty(); })) return std::nullopt;
    auto c = pending.front();
    pending.pop_front();
    return c;
  }
  void send(platform::services::ServiceControl c) {
    std::lock_guard lock(mu);
    pending.push_back(c);
    cv.notify_all();
  }
};

struct RecordedStates final : platform::services::ServiceStatusSink {
  std::mutex mu;
  std::vector<platform::services::ServiceState> states;
  void report(platform::services::ServiceState s, bool) override {
    std::lock_guard lock(mu);
    states.push_back(s);
  }
};

TEST_F(ServiceLoopTest, TheHandlerReportsItsStatesAndExitsZeroOnStop) {
  handler h(deps_);
  ScriptedControls controls;
  RecordedStates states;
  // Starts with values the handler must overwrite, so the checks below cannot pass on an untouched
  // result.
  platform::services::ServiceExit exit{true, 99};
  std::thread service([&] { exit = h.execute({}, controls, states); });
  // Wait for a beat first, so the controls arrive when the service is already running.
  waitForBeats(1);
  controls.send(platform::services::ServiceControl::interrogate);
  controls.send(platform::services::ServiceControl::stop);
  service.join();
  EXPECT_FALSE(exit.serviceSpecific);
  EXPECT_EQ(exit.exitCode, 0u);
  using S = platform::services::ServiceState;
  // The second running is the answer to interrogate, and stopPending the answer to stop.
  EXPECT_EQ(states.states, (std::vector<S>{S::startPending, S::running, S::running, S::stopPending}));
}

// The 403 on the first beat ends run without any control request, so execute can be called on the
// test's own thread.
TEST_F(ServiceLoopTest, TheHandlerGivesServiceSpecificOneWhenRunFails) {
  shared_.answers = {std::unexpected(apiError(403))};
  handler h(deps_);
  ScriptedControls controls;
  RecordedStates states;
  auto exit = h.execute({}, controls, states);
  EXPECT_TRUE(exit.serviceSpecific);
  EXPECT_EQ(exit.exitCode, 1u);
}

}  // namespace
}  // namespace tarnwick::host
