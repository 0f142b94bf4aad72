/*
 * Exercises the manager's job sharing, leases, reuse of results, cancelling and closing without a
 * real search. The fixture gives DiscoveryManager a fake clock and a factory that makes
 * ScriptedSearch objects, whose Step blocks until the test feeds a result into Script or the job
 * is cancelled. Script is shared by the test and the running job, so its queue and counters are
 * guarded by its mutex. Where a test needs the job to be inside a step before it cancels or moves
 * the clock, it calls waitStepping first.
 */
#include "host/dunmere/discovery/discovery_manager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <thread>

#include "host/dunmere/discovery/discovery_queue.h"

namespace tarnwick::dunmere {
namespace {

using platform::fs::fail;

// A search whose steps the test hands out one by one; a step waits for the next
// scripted result or for the job to be cancelled.
struct Script {
  std::mutex mu;
  // The _any variant is needed because its wait accepts a stop token.
  std::condition_variable_any cv;
  std::deque<DiscoveryResult> steps;
  int made = 0;
  int closed = 0;
  // Steps now waiting for a result; waitStepping polls this to learn that the job has got inside
  // Step.
  int stepping = 0;
  // When set, the factory returns it instead of a search; the attempt still counts in `made`.
  std::optional<Failure> factoryFailure;

  void feed(DiscoveryResult r) {
    std::lock_guard lock(mu);
    steps.push_back(std::move(r));
    cv.notify_all();
  }
  int madeCount() {
    std::lock_guard lock(mu);
    return made;
  }
};

class ScriptedSearch : public SearchStepper {
 public:
  explicit ScriptedSearch(Script& s) : s_(s) {}
  DiscoveryResult Step(const platform::fs::Context& ctx, int pages) override {
    EXPECT_EQ(pages, 8);
    std::unique_lock lock(s_.mu);
    ++s_.stepping;
    s_.cv.wait(lock, ctx.stopToken(), [&] { return !s_.steps.empty(); });
    --s_.stepping;
    // Still empty after the wait means that the stop token ended it. The cancelled result carries
    // a candidate so that a test can tell whether the findings of an interrupted step are kept.
    if (s_.steps.empty()) {
      auto r = emptyDiscovery("failed", {"cancelled"});
      r.Candidates.push_back({.Path = "D:\\Found", .Kind = "backup-directory"});
      r.CandidateCount = 1;
      return r;
    }
    auto r = s_.steps.front();
    s_.steps.pop_front();
    return r;
  }
  Status Close() override {
    std::lock_guard lock(s_.mu);
    ++s_.closed;
    return {};
  }

 private:
  Script& s_;
};

DiscoveryResult complete(const std::string& path) {
  auto r = emptyDiscovery("complete");
  r.Candidates.push_back({.Path = path, .Kind = "backup-directory"});
  r.CandidateCount = 1;
  r.DirectoriesChecked = 3;
  return r;
}

class ManagerTest : public ::testing::Test {
 protected:
  // Built on first use, so a test can set factoryFailure beforehand. After manager_.reset() the
  // next call builds a fresh manager over the same Script, whose counters run on.
  DiscoveryManager& manager() {
    if (!manager_) {
      manager_ = std::make_unique<DiscoveryManager>(
          platform::fs::Context(stop_.get_token()),
          [this](const platform::fs::Context&, const std::vector<DiscoveryScope>& scopes)
              -> Result<std::unique_ptr<SearchStepper>> {
            std::lock_guard lock(script_.mu);
            ++script_.made;
            lastScopes_ = scopes;
            if (script_.factoryFailure) return fail(*script_.factoryFailure);
            return std::make_unique<ScriptedSearch>(script_);
          },
          clock_);
    }
    return *manager_;
  }
  void TearDown() override {
    // Waits for a job that may still be using script_ and clock_ before the fixture destroys them.
    if (manager_) manager_->Close()->wait();
    manager_.reset();
  }
  // The lease is given as a length and becomes a deadline on the fake clock, so zero or a negative
  // value is a deadline that has already passed.
  DiscoveryAnswer ask(const std::string& key, const std::string& observer, std::chrono::seconds lease,
                      bool standing = false, bool force = false) {
    return manager().RequestOwned(key, {{"D:\\", {"Backups"}, false, false}}, observer, clock_.now() + lease,
                                  standing, force);
  }
  DiscoveryResult finish(const DiscoveryAnswer& a, DiscoveryResult r) {
    script_.feed(std::move(r));
    a.done->wait();
    return ask(keyOf_, "late", std::chrono::seconds(60)).result;
  }
  // After this returns, a cancel meets a waiting step and not the gap before it, which would give
  // a different final result.
  void waitStepping() {
    for (;;) {
      {
        std::lock_guard lock(script_.mu);
        if (script_.stepping > 0) return;
      }
      std::this_thread::yield();
    }
  }
  base::FakeClock clock_;
  std::stop_source stop_;
  Script script_;
  std::vector<DiscoveryScope> lastScopes_;
  std::string keyOf_ = "k1";
  std::unique_ptr<DiscoveryManager> manager_;
};

// A request needs a named observer with time left on its lease, or must be standing. A refusal
// comes with its signal already raised, so a caller that waits on it does not hang, and no search
// is made.
TEST_F(ManagerTest, RequestsWithoutInterestAreRefused) {
  for (auto [observer, lease] : {std::pair<std::string, std::chrono::seconds>{"", std::chrono::seconds(60)}, {"o", std::chrono::seconds(0)}, {"o", -std::chrono::seconds(1)}}) {
    auto a = ask("k1", observer, lease);
    EXPECT_EQ(a.result.State, "failed");
    EXPECT_EQ(a.result.Reasons, std::vector<std::string>{"cancelled"});
    EXPECT_TRUE(a.done->raised());
  }
  EXPECT_EQ(script_.madeCount(), 0);
  auto standing = ask("k1", "", std::chrono::seconds(0), true);
  EXPECT_EQ(standing.result.State, "searching");
  EXPECT_FALSE(standing.done->raised());
}

TEST_F(ManagerTest, SameKeySharesOneJobAndReusesItsResultForUnderThirtyMinutes) {
  auto a = ask("k1", "o1", std::chrono::seconds(60));
  auto b = ask("k1", "o2", std::chrono::seconds(60));
  // The same signal in both answers shows that the second observer joined the first one's job.
  EXPECT_EQ(a.done, b.done);
  waitStepping();
  auto mid = emptyDiscovery("searching");
  mid.DirectoriesChecked = 5;
  script_.feed(mid);
  script_.feed(complete("D:\\Backups"));
  // The pause after a searching step runs on the fake clock: once the job sleeps
  // in it (beside the lease timer), one pause lets it take the final step.
  while (clock_.sleepersForTesting() < 2) std::this_thread::yield();
  clock_.advance(kDiscoveryPause);
  a.done->wait();
  EXPECT_EQ(script_.madeCount(), 1);
  EXPECT_EQ(lastScopes_.at(0).Pattern, std::vector<std::string>{"Backups"});
  clock_.advance(std::chrono::minutes(29));
  auto reused = ask("k1", "o3", std::chrono::seconds(60));
  EXPECT_TRUE(reused.done->raised());
  EXPECT_EQ(reused.result.State, "complete");
  ASSERT_EQ(reused.result.Candidates.size(), 1u);
  EXPECT_EQ(reused.result.Candidates[0].Path, "D:\\Backups");
  EXPECT_EQ(script_.madeCount(), 1);

  // Forcing starts a second search although a result young enough for reuse is at hand.
  auto forced = ask("k1", "o3", std::chrono::seconds(60), false, true);
  EXPECT_EQ(forced.result.State, "searching");
  EXPECT_FALSE(forced.done->raised());
  script_.feed(complete("D:\\Again"));
  forced.done->wait();
  EXPECT_EQ(script_.madeCount(), 2);
  // Exactly 30 minutes is already too old, since reuse needs an age below that; the 29 minutes
  // above still passed.
  clock_.advance(std::chrono::minutes(30));
  auto later = ask("k1", "o4", std::chrono::seconds(60));
  EXPECT_EQ(later.result.State, "searching");
  waitStepping();
  EXPECT_EQ(script_.madeCount(), 3);
}

// The second key gets no job yet: its answer carries the running job's signal, so the caller waits
// for that job to end and asks again. Only that later request starts the k2 search, which makes
// two in all.
TEST_F(ManagerTest, AnotherKeyCancelsTheRunningJobFirst) {
  auto a = ask("k1", "o1", std::chrono::seconds(60));
  waitStepping();
  auto b = ask("k2", "o1", std::chrono::seconds(60));
  EXPECT_EQ(b.result.State, "searching");
  EXPECT_EQ(b.done, a.done);
  a.done->wait();
  auto old = ask("k1", "o1", std::chrono::seconds(60));  // its key was not emptied, but it was cancelled
  EXPECT_EQ(old.result.State, "failed");
  auto next = ask("k2", "o1", std::chrono::seconds(60));
  EXPECT_NE(next.done, a.done);
  waitStepping();
  EXPECT_EQ(script_.madeCount(), 2);
}

// The leases end at 10 and 20 seconds. At 15 the longer one keeps the job alive; at 15 + 6 = 21
// both have lapsed and it ends.
TEST_F(ManagerTest, JobEndsWhenTheLastLeaseLapsesOrIsReleased) {
  auto a = ask("k1", "short", std::chrono::seconds(10));
  ask("k1", "long", std::chrono::seconds(20));
  waitStepping();
  // Were either renewal honoured, a lease would last an hour and the wait on a.done below would
  // not return.
  manager().RenewObserver("k1", "stranger", clock_.now() + std::chrono::hours(1));  // not an observer: no effect
  manager().RenewObserver("k2", "long", clock_.now() + std::chrono::hours(1));      // another key: no effect
  clock_.advance(std::chrono::seconds(15));
  EXPECT_FALSE(a.done->raised());
  clock_.advance(std::chrono::seconds(6));
  a.done->wait();
  auto r = ask("k1", "x", std::chrono::seconds(60));  // the key was emptied: a new job
  EXPECT_EQ(r.result.State, "searching");
  waitStepping();
  EXPECT_EQ(script_.madeCount(), 2);

  ask("k1", "y", std::chrono::seconds(60));
  // x and y both hold the second job, so releasing one leaves it running and releasing the other
  // ends it.
  manager().ReleaseObserver("k1", "x");
  EXPECT_FALSE(r.done->raised());
  manager().ReleaseObserver("k1", "y");
  r.done->wait();
}

TEST_F(ManagerTest, StandingJobOutlivesItsObservers) {
  auto a = ask("k1", "o1", std::chrono::seconds(10), true);
  waitStepping();
  // The only observer leaves and an hour passes, yet the job is still in its step and takes the
  // result fed below.
  manager().ReleaseObserver("k1", "o1");
  clock_.advance(std::chrono::hours(1));
  EXPECT_FALSE(a.done->raised());
  script_.feed(complete("D:\\Backups"));
  a.done->wait();
}

// Naming the job's own key leaves it alone. Naming another drops a finished result, as the new
// search shows, and cancels a job that is still running.
TEST_F(ManagerTest, ReconcileCancelsOnlyAnotherKeysJob) {
  auto a = ask("k1", "o1", std::chrono::seconds(60));
  waitStepping();
  manager().Reconcile("k1");
  EXPECT_FALSE(a.done->raised());
  script_.feed(complete("D:\\Backups"));
  a.done->wait();
  manager().Reconcile("k2");
  auto again = ask("k1", "o1", std::chrono::seconds(60));  // the finished result is no longer reused
  EXPECT_EQ(again.result.State, "searching");
  waitStepping();
  EXPECT_EQ(script_.madeCount(), 2);
  manager().Reconcile("k2");
  again.done->wait();
}

TEST_F(ManagerTest, CloseRefusesAndSignalsOnceTheSearchIsClosed) {
  EXPECT_TRUE(manager().Close()->raised());  // no job yet
  // Even a standing request, which needs no lease, is refused once the manager is closed.
  auto refused = ask("k1", "o1", std::chrono::seconds(60), true);
  EXPECT_EQ(refused.result.State, "failed");
  manager_.reset();

  ask("k1", "o1", std::chrono::seconds(60));
  waitStepping();
  auto closing = manager().Close();
  closing->wait();
  {
    std::lock_guard lock(script_.mu);
    // Read straight after the wait, so the signal must be raised after the search's own Close and
    // not merely after the cancel.
    EXPECT_EQ(script_.closed, 1);
  }

  // Destroyed without Close, the manager cancels a running standing job and waits for it.
  manager_.reset();
  ask("k2", "", std::chrono::seconds(0), true);
  waitStepping();
  manager_.reset();
  std::lock_guard lock(script_.mu);
  EXPECT_EQ(script_.closed, 2);
}

// A search that cannot be made still finishes its job: the signal is raised, and the next request
// under the key gets the failure with its reason instead of waiting for ever.
TEST_F(ManagerTest, FactoryFailureFinishesWithItsReason) {
  script_.factoryFailure = errDiscoveryResource();
  auto a = ask("k1", "o1", std::chrono::seconds(60));
  a.done->wait();
  auto r = ask("k1", "o1", std::chrono::seconds(60));
  EXPECT_EQ(r.result.State, "failed");
  EXPECT_EQ(r.result.Reasons, std::vector<std::string>{"resource-limit"});
}

// Cancelled in the pause, the job ends with a bare failure, and D:\Partial from the earlier step
// is gone. Cancelled inside a step, it ends with what that step returned, so D:\Found stays.
TEST_F(ManagerTest, CancelDuringThePauseDropsCandidatesButDuringAStepKeepsThem) {
  // A job cancelled by another key keeps its key, so its final result can be read back.
  auto a = ask("k1", "o1", std::chrono::seconds(60));
  waitStepping();
  auto mid = emptyDiscovery("searching");
  mid.Candidates.push_back({.Path = "D:\\Partial", .Kind = "backup-directory"});
  mid.CandidateCount = 1;
  script_.feed(mid);
  while (clock_.sleepersForTesting() < 2) std::this_thread::yield();  // the lease timer and the pause
  ask("other", "o1", std::chrono::seconds(60));
  a.done->wait();
  auto paused = ask("k1", "o1", std::chrono::seconds(60)).result;
  EXPECT_EQ(paused.State, "failed");
  EXPECT_EQ(paused.Reasons, std::vector<std::string>{"cancelled"});
  EXPECT_TRUE(paused.Candidates.empty());

  // A new key is used because k1 still holds its cancelled result and would answer with that
  // instead of starting a search.
  auto b = ask("k3", "o1", std::chrono::seconds(60));
  waitStepping();
  ask("other", "o1", std::chrono::seconds(60));
  b.done->wait();
  auto stepping = ask("k3", "o1", std::chrono::seconds(60)).result;
  EXPECT_EQ(stepping.State, "failed");
  ASSERT_EQ(stepping.Candidates.size(), 1u);
  EXPECT_EQ(stepping.Candidates[0].Path, "D:\\Found");
}

}  // namespace
}  // namespace tarnwick::dunmere
