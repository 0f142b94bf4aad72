/*
 * Checks when the worker wakes, what each wake reports and how a cycle treats its selection and
 * its staged archives. Scheduling tests start Run on a second thread, wake it through a queue or
 * the fake clock, and block in wake(n) until the Checked callback has recorded the nth result.
 * Other tests call Cycle directly on the test's thread and look at Outcome. Data that the
 * callbacks collect is shared between the two threads, so tests take mu_, or call stop() first,
 * before going through the collected snapshots.
 */
#include <condition_variable>
#include <thread>

#include "host/dunmere/pending.h"
#include "host/dunmere/retention/cleanup.h"
#include "host/dunmere/examine/sfx_reader.h"
#include "host/dunmere/worker/prepared_record.h"
#include "host/dunmere/worker/tests/worker_fixture.h"

namespace tarnwick::dunmere {
namespace {

using std::chrono::seconds;
using testing::kFolder;

// One call of Checked: when the wake was, when the next is planned, "ok" or the failure's message,
// and the worker's Outcome at that moment.
struct Wake {
  WallClock::time_point at, next;
  std::string result;
  std::string outcome;
};

// Runs the worker on its own task with a clock that moves only when the test says so.
class WorkerRunTest : public testing::WorkerTest {
 protected:
  void SetUp() override {
    WorkerTest::SetUp();
    // Must follow the base SetUp, which turns automatic advance on; with it on, planned pauses
    // would pass without the test.
    clock_.setAutoAdvanceForTesting(false);
    worker_.Trigger = &manual_;
    worker_.AutomaticTrigger = &automatic_;
    worker_.Status = [this](const std::string& phase, const std::optional<Failure>&) {
      std::lock_guard lock(mu_);
      phases_.push_back(phase);
    };
    worker_.Checked = [this](WallClock::time_point at, WallClock::time_point next, const std::optional<Failure>& r) {
      std::lock_guard lock(mu_);
      // Outcome is copied here, on the worker's own thread, because a later wake may overwrite it
      // before the test looks.
      wakes_.push_back({at, next, r ? r->message() : "ok", worker_.Outcome});
      cv_.notify_all();
    };
  }
  void TearDown() override {
    // Also covers a test that ended early on a failed ASSERT: destroying a std::thread that is
    // still joinable terminates the process.
    stop();
    WorkerTest::TearDown();
  }
  void start() {
    // ran_ is written by this thread, so it may be read only after stop() has joined it.
    runner_ = std::thread([this] { ran_ = worker_.Run(platform::fs::Context(stop_.get_token(), std::nullopt, &clock_)); });
  }
  void stop() {
    stop_.request_stop();
    // The check makes a second call harmless, as when a test stops the worker itself and TearDown
    // does so again. The stop request is permanent, so a test cannot start a second run.
    if (runner_.joinable()) runner_.join();
  }
  // Waits (for the worker's task, not for a timer) until n wakes have ended.
  Wake wake(std::size_t n) {
    std::unique_lock lock(mu_);
    // There is no timeout: a test that expects more wakes than it causes hangs here. n counts from
    // 1, and a wake that has already ended is returned at once.
    cv_.wait(lock, [&] { return wakes_.size() >= n; });
    return wakes_[n - 1];
  }
  // Lets the worker settle into its wait, then moves the clock.
  void advance(std::chrono::nanoseconds d) {
    while (clock_.sleepersForTesting() == 0) std::this_thread::yield();
    clock_.advance(d);
  }

  base::OneSlotQueue<std::string> manual_;
  base::SignalQueue automatic_;
  // Guards wakes_ and phases_, and in some tests the activity snapshots too.
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Wake> wakes_;
  std::vector<std::string> phases_;
  std::thread runner_;
  platform::fs::Status ran_;
};

TEST_F(WorkerRunTest, MissingAdaptersEndRunAtOnce) {
  worker_.Broker = nullptr;
  // Called on the test's own thread, so a Run that went on to its loop instead of failing would
  // never return.
  auto r = worker_.Run(ctx());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "Dunmere worker adapters are required");
}

TEST_F(WorkerRunTest, FirstWakeIsImmediateAndPausesAreAtLeastAMinute) {
  start();
  auto first = wake(1);  // no request needed
  EXPECT_EQ(first.result, "ok");
  EXPECT_EQ(first.outcome, "no-backups");
  // This test sets no interval, and the pause is still a full minute. The clock is then moved by
  // exactly that much, so the second wake must carry the planned time to the tick.
  EXPECT_EQ(first.next - first.at, seconds(60));
  advance(seconds(60));
  auto second = wake(2);
  EXPECT_EQ(second.at, first.next);
  stop();
  ASSERT_FALSE(ran_.has_value());
  EXPECT_TRUE(ran_.error().is(platform::fs::errCancelled()));
  // Only the first three phases are compared, since the second wake adds its own.
  EXPECT_EQ(std::vector<std::string>(phases_.begin(), phases_.begin() + 3),
            (std::vector<std::string>{"checking", "comparing", "waiting"}));
}

TEST_F(WorkerRunTest, DisabledModuleFailsOnlyManualWakes) {
  cfg_.Enabled = false;
  worker_.Interval = std::chrono::hours(12);
  worker_.ErrorInterval = std::chrono::minutes(30);
  start();
  // The clock stays still throughout this test; the later wakes come only from the two queues. The
  // two intervals differ, so each pause shows which one was chosen.
  EXPECT_EQ(wake(1).result, "ok");  // the timer's wake: automatic
  manual_.trySend("action-1");
  auto refused = wake(2);
  EXPECT_EQ(refused.result, "Dunmere is disabled");
  EXPECT_EQ(refused.next - refused.at, std::chrono::minutes(30));
  // Holds only if the phase is published before Checked is called, since wake() returns as soon as
  // that call is recorded.
  EXPECT_EQ(phases_.back(), "error");
  automatic_.trySend({});
  auto silent = wake(3);
  EXPECT_EQ(silent.result, "ok");
  EXPECT_EQ(silent.outcome, "");
  EXPECT_EQ(silent.next - silent.at, std::chrono::hours(12));
  EXPECT_EQ(phases_.back(), "waiting");
}

TEST_F(WorkerRunTest, DeferredSyncWakesExactlyAtNextAllowed) {
  // Two minutes is well short of the 30-minute error interval, so a next wake at NextAllowed
  // cannot be mistaken for the ordinary pause after a failure.
  cfg_.NextAllowed = clock_.now() + std::chrono::minutes(2);
  worker_.ErrorInterval = std::chrono::minutes(30);
  manual_.trySend("action-1");
  start();
  // The first wake is the timer's or the request's, taken at random; an automatic wake
  // ends silently, and the request then gets the next one at once.
  auto first = wake(1);
  EXPECT_EQ(first.next, cfg_.NextAllowed);
  auto deferred = first.result == "ok" ? wake(2) : first;
  EXPECT_EQ(deferred.result, "Dunmere sync is deferred");
  EXPECT_EQ(deferred.next, cfg_.NextAllowed);
}

TEST_F(WorkerRunTest, PendingSetWaitsAMinute) {
  const std::string path = std::string(kFolder) + "\\D_2024_01_02-03_04_05";
  dir(path + "\\Sub");
  file(path + "\\Sub\\empty.dat", "x");  // a data file, but no RegData.ini yet
  // Set far above a minute to show that a set still being written gets its own 60-second pause,
  // not the one for errors.
  worker_.ErrorInterval = std::chrono::minutes(30);
  start();
  auto w = wake(1);
  EXPECT_TRUE(w.result.starts_with("backup is still being written: ")) << w.result;
  EXPECT_EQ(w.outcome, "waiting-for-backup");
  EXPECT_EQ(w.next - w.at, seconds(60));
  EXPECT_EQ(phases_.back(), "waiting-for-backup");
}

TEST_F(WorkerRunTest, ActivitySnapshotsNeedARevisionOfAtLeastOne) {
  std::vector<CycleActivity> seen;
  worker_.Activity = [&](CycleActivity a) {
    std::lock_guard lock(mu_);
    seen.push_back(std::move(a));
  };
  // The first number is the revision, here below the minimum. Phases must still reach Status while
  // no snapshot is sent.
  cfg_.Activity = ActivityAuthority{0, 9};
  start();
  wake(1);
  {
    std::lock_guard lock(mu_);
    EXPECT_TRUE(seen.empty());
    EXPECT_FALSE(phases_.empty());
  }
  // Changed before the request is sent, so that the wake it causes reads the new revision.
  cfg_.Activity = ActivityAuthority{4, 9};
  automatic_.trySend({});
  auto w = wake(2);
  stop();
  ASSERT_GE(seen.size(), 2u);
  EXPECT_EQ(seen.front().Phase, "checking");
  EXPECT_EQ(seen.front().Mode, "automatic");
  EXPECT_EQ(seen.front().Revision, 4);
  EXPECT_EQ(seen.front().FinishedAt, WallClock::time_point{});
  EXPECT_EQ(seen.front().CycleID.size(), 36u);
  // A random UUID in text form has 36 characters, with the version digit 4 at index 14 and one of
  // 8, 9, a or b at index 19.
  EXPECT_EQ(seen.front().CycleID[14], '4');
  EXPECT_NE(std::string("89ab").find(seen.front().CycleID[19]), std::string::npos);
  int finals = 0;
  for (const auto& s : seen) {
    EXPECT_EQ(s.CycleID, seen.front().CycleID);
    if (s.FinishedAt != WallClock::time_point{}) ++finals;
  }
  EXPECT_EQ(finals, 1);
  EXPECT_EQ(seen.back().NextCheckAt, w.next);
}

TEST_F(WorkerRunTest, RecoveredRetentionRunsOneFreshCycleInTheSameSnapshot) {
  std::vector<CycleActivity> seen;
  worker_.Activity = [&](CycleActivity a) {
    std::lock_guard lock(mu_);
    seen.push_back(std::move(a));
  };
  cfg_.Activity = ActivityAuthority{4, 9};
  int cleanups = 0;
  worker_.Cleanup = [&](const Context&, const PrepareConfig& c, const std::string&) -> platform::fs::Status {
    ++cleanups;
    EXPECT_TRUE(c.Inspection != nullptr);
    // Fails this way each time. The first failure leads to one more cycle within the same wake;
    // the second ends the wake with the error, so two calls also prove that the retry is not
    // endless.
    return platform::fs::fail(ErrRetentionRecovered());
  };
  start();
  auto w = wake(1);
  stop();
  EXPECT_EQ(cleanups, 2);
  EXPECT_EQ(w.result, "retention recovery restored; fresh sync required");
  int checking = 0;
  for (const auto& s : seen) {
    EXPECT_EQ(s.CycleID, seen.front().CycleID);
    if (s.Phase == "checking") ++checking;
  }
  // The second cycle keeps the CycleID and does not announce "checking" again.
  EXPECT_EQ(checking, 1);
}

TEST_F(WorkerRunTest, SelectionIsBoundedAndChecked) {
  for (int i = 0; i < 1001; ++i) {
    char name[32];
    // Turns the index into a time of day so that the names stay distinct: 1000 gives 00_16_40.
    std::snprintf(name, sizeof name, "D_2024_01_01-%02d_%02d_%02d", i / 3600, i / 60 % 60, i % 60);
    set(kFolder, name);
  }
  worker_.SelectUploads = [](const Context&, const PrepareConfig&, const std::vector<std::string>& names) {
    return Result<std::vector<std::string>>(names);
  };
  auto r = worker_.Cycle(ctx());
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().is(ErrSFXLimit()));
  // The oversized selection is refused before the broker hears of any set.
  EXPECT_EQ(broker_.candidates, 0);

  std::filesystem::remove_all(host(kFolder));
  set(kFolder, "D_2024_01_02-03_04_05");
  set(kFolder, "D_2024_01_03-03_04_05");
  // One answer names a set that was not offered, the other names an offered set twice.
  for (const std::vector<std::string>& answer : {std::vector<std::string>{"D_2025_01_01-00_00_00"},
                                                 std::vector<std::string>{"D_2024_01_02-03_04_05", "D_2024_01_02-03_04_05"}}) {
    worker_.SelectUploads = [answer](const Context&, const PrepareConfig&, const std::vector<std::string>& names) {
      // Names are offered newest first.
      EXPECT_EQ(names, (std::vector<std::string>{"D_2024_01_03-03_04_05", "D_2024_01_02-03_04_05"}));
      return Result<std::vector<std::string>>(answer);
    };
    r = worker_.Cycle(ctx());
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "invalid upload selection");
  }
  EXPECT_EQ(broker_.candidates, 0);
}

TEST_F(WorkerRunTest, CycleUploadsChosenSetsAndNamesItsOutcome) {
  set(kFolder, "D_2024_01_02-03_04_05");
  set(kFolder, "D_2024_01_03-03_04_05");
  // Holds folders but no file; the cycle must get past it and still end as uploaded.
  dir(std::string(kFolder) + "\\D_2024_01_04-03_04_05\\only\\folders");
  // Cycle runs on the test's thread, so nobody else could move the clock while staging waits on
  // it.
  clock_.setAutoAdvanceForTesting(true);
  worker_.SelectUploads = [](const Context&, const PrepareConfig&, const std::vector<std::string>&) {
    return Result<std::vector<std::string>>(std::vector<std::string>{"D_2024_01_02-03_04_05"});
  };
  ASSERT_TRUE(worker_.Cycle(ctx()).has_value());
  EXPECT_EQ(worker_.Outcome, "uploaded");
  // Two complete sets exist, but only the selected one is sent.
  EXPECT_EQ(puts_, 1);
  ASSERT_TRUE(worker_.Cycle(ctx()).has_value());
  EXPECT_EQ(worker_.Outcome, "up-to-date");
  cfg_.SiteID = "not-a-uuid";
  auto r = worker_.Cycle(ctx());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "invalid worker identity");
}

}  // namespace
}  // namespace tarnwick::dunmere

namespace tarnwick::dunmere {
namespace {

TEST_F(WorkerRunTest, ADamagedStagedArchiveIsSetAsideAndStagedAgainWhileOlderSetsGoOn) {
  const std::string newer = "D_2024_01_03-03_04_05", older = "D_2024_01_02-03_04_05";
  set(kFolder, older);
  set(kFolder, newer);
  std::vector<CycleActivity> finals;
  worker_.Activity = [&](CycleActivity a) {
    std::lock_guard lock(mu_);
    if (a.FinishedAt != WallClock::time_point{}) finals.push_back(std::move(a));
  };
  cfg_.Activity = ActivityAuthority{4, 9};
  // Staging waits on the clock, so it moves by itself; between the first two wakes, on the
  // worker's own task, one byte of the newer set's verified archive flips and the server
  // asks for both sets again.
  clock_.setAutoAdvanceForTesting(true);
  const std::string archive = job(newer) + "\\backup.zip.age";
  std::string bytes;
  int putsBefore = -1, checked = 0;
  auto recordWake = worker_.Checked;
  worker_.Checked = [&](WallClock::time_point at, WallClock::time_point next, const std::optional<Failure>& r) {
    // Does the damage once, and only if the first wake succeeded; putsBefore stays -1 otherwise.
    if (checked++ == 0 && !r) {
      putsBefore = puts_;
      bytes = read(archive);
      // Flips one bit and keeps the length, so a comparison of sizes would not notice.
      bytes[bytes.size() / 2] ^= 0x01;
      file(archive, bytes, 0600);
      broker_.forcedState = "pending";
    } else {
      // Reached when the second wake has ended. Clearing the state lets any further wake before
      // stop() find both sets verified.
      broker_.forcedState.clear();
    }
    // Called last, because it releases the test waiting in wake().
    recordWake(at, next, r);
  };
  start();
  ASSERT_EQ(wake(1).result, "ok");
  auto w = wake(2);
  stop();
  ASSERT_EQ(putsBefore, 2);

  EXPECT_EQ(w.result, "ok");
  EXPECT_EQ(w.outcome, "uploaded");
  // Two uploads from the first wake and two from the second. The clock runs by itself, so more
  // wakes may fit in before stop(), hence a lower bound.
  EXPECT_GE(puts_, 4) << "both sets go up again, the newer from its new staging";
  for (const auto& name : {newer, older}) {
    auto p = parsePrepared(read(job(name) + "\\prepared.json"));
    auto receipt = parseReceipt(read(job(name) + "\\verified.json"));
    ASSERT_TRUE(p && receipt) << name;
    EXPECT_EQ(receipt->ArchiveSHA256, p->ArchiveSHA256) << name << " is verified as it is staged now";
  }
  // Kept for a look, byte for byte, where no cycle reads it.
  EXPECT_EQ(read(job(newer, ".damaged") + "\\backup.zip.age"), bytes);
  EXPECT_NE(read(archive), bytes);
  EXPECT_FALSE(present(job(older, ".damaged")));
  ASSERT_GE(finals.size(), 2u);
  EXPECT_TRUE(finals[0].StagingRepairs.empty());
  // A repair names the set, the folder it was moved to and the reason. The older set was intact,
  // so it must not appear.
  const std::vector<StagingRepair> repaired{{newer, std::string(testing::kSiteId) + "-" + newer + ".damaged", "staged archive checksum mismatch"}};
  EXPECT_EQ(finals[1].StagingRepairs, repaired);
}

}  // namespace
}  // namespace tarnwick::dunmere
