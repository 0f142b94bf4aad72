/*
 * Runs each search in short steps on a task thread and publishes partial results under mu, where
 * requests, renewals and lease timers also meet. RequestOwned installs a job, arms its lease and
 * starts run, which closes the search before it stores the final result and raises the done
 * signal. Cancelling only asks for a stop, so a cancelled job counts as unfinished until its task
 * gets that far. Methods ending in Locked need mu held by the caller.
 */
#include "host/dunmere/discovery/discovery_manager.h"

#include <atomic>

namespace tarnwick::dunmere {

// A one-shot timer on its own thread; stopping it never waits for a callback in progress.
struct DiscoveryManager::leaseTimer {
  std::jthread thread;
  // Set as the thread's last act, after it has let go of mu, so whoever sees true can join it
  // while holding mu.
  std::atomic<bool> finished{false};
};

// An empty key marks a job that was given up: no request can join it or reuse its result, and no
// renewal reaches it.
struct DiscoveryManager::discoveryJob {
  std::string key;
  std::stop_source cancel;
  std::shared_ptr<DiscoveryDone> done = std::make_shared<DiscoveryDone>();
  DiscoveryResult result;
  Time finished{};
  bool standing = false;
  std::map<std::string, Time> observers;
  std::shared_ptr<leaseTimer> timer;
  std::optional<std::stop_callback<std::function<void()>>> parentLink;
};

DiscoveryResult cloneDiscovery(const DiscoveryResult& r) { return r; }

DiscoveryManager::DiscoveryManager(platform::fs::Context ctx, DiscoveryFactory factory, base::Clock& clock)
    : ctx(std::move(ctx)), factory(std::move(factory)), clock(clock) {}

DiscoveryManager::~DiscoveryManager() {
  std::vector<std::jthread> jobs;
  std::vector<std::shared_ptr<leaseTimer>> stopped;
  {
    std::lock_guard lock(mu);
    closed = true;
    if (job) {
      // A job nobody closed would otherwise keep its task, and this destructor, waiting.
      cancelJobLocked(*job);
      stopLeaseTimerLocked(*job);
    }
    // The threads are taken out under the lock but joined outside it, because run and a due timer
    // both need mu to finish.
    jobs.swap(tasks);
    stopped.swap(timers);
  }
  for (auto& t : jobs)
    if (t.joinable()) t.join();
  for (auto& t : stopped) {
    t->thread.request_stop();
    if (t->thread.joinable()) t->thread.join();
  }
}

void DiscoveryManager::cancelJobLocked(discoveryJob& j) { j.cancel.request_stop(); }

void DiscoveryManager::stopLeaseTimerLocked(discoveryJob& j) {
  if (!j.timer) return;
  j.timer->thread.request_stop();
  // Parked, not joined, since a due timer reaches this line on its own thread and would wait for
  // itself. Its finished flag is still false then, so the sweep below leaves it alone.
  timers.push_back(std::move(j.timer));
  j.timer.reset();
  // Join what has already run out, so the list stays as short as the live timers.
  std::erase_if(timers, [](const std::shared_ptr<leaseTimer>& t) {
    if (!t->finished.load()) return false;
    if (t->thread.joinable()) t->thread.join();
    return true;
  });
}

// Drops expired observers and sets one timer for the latest lease left. At 10:10, with leases
// until 10:05 and 10:20, the first is erased and the timer is set for 10:20.
void DiscoveryManager::armLeaseLocked(const std::shared_ptr<discoveryJob>& j) {
  if (j->done->raised()) return;
  stopLeaseTimerLocked(*j);
  if (j->standing) return;
  const Time now = clock.now();
  std::optional<Time> latest;
  for (auto it = j->observers.begin(); it != j->observers.end();) {
    if (it->second <= now) {
      it = j->observers.erase(it);
      continue;
    }
    if (!latest || it->second > *latest) latest = it->second;
    ++it;
  }
  if (!latest) {
    // Without this, a later request with the same key would join a search that is already being
    // cancelled.
    j->key.clear();
    cancelJobLocked(*j);
    return;
  }
  auto timer = std::make_shared<leaseTimer>();
  const Time until = *latest;
  // Held weakly so that a sleeping timer does not keep its job alive.
  std::weak_ptr<discoveryJob> weak = j;
  leaseTimer* raw = timer.get();
  timer->thread = std::jthread([this, weak, until, raw](std::stop_token stop) {
    bool due = true;
    // Sleeps to an absolute time, so a clock that moved before the sleep began counts.
    for (auto left = until - clock.now(); left > std::chrono::nanoseconds::zero(); left = until - clock.now()) {
      if (!clock.sleepFor(left, stop)) {
        due = false;
        break;
      }
    }
    if (due) {
      std::lock_guard lock(mu);
      auto current = weak.lock();
      // A renewal or a new job may have got in while this thread waited for mu, so both are
      // checked again. Arming then finds the leases expired and cancels the job.
      if (!stop.stop_requested() && current && current == job && !current->done->raised()) armLeaseLocked(current);
    }
    raw->finished.store(true);
  });
  j->timer = std::move(timer);
}

DiscoveryAnswer DiscoveryManager::RequestOwned(const std::string& key, const std::vector<DiscoveryScope>& scopes,
                                               const std::string& observer, Time expires, bool standing,
                                               bool force) {
  std::lock_guard lock(mu);
  const Time now = clock.now();
  if (closed || !ctx.err() || (!standing && (observer.empty() || expires <= now))) {
    auto refused = std::make_shared<DiscoveryDone>();
    // The signal is already raised, so a caller that waits on it returns at once.
    refused->raise();
    return {emptyDiscovery("failed", {"cancelled"}), refused};
  }
  if (job) {
    const bool finished = job->done->raised();
    // A running job answers its key even when force is set. A finished one answers for less than
    // 30 minutes and only without force: after 10 minutes it is reused, at exactly 30 it is not.
    const bool answers =
        job->key == key && !key.empty() && (!finished || (!force && now - job->finished < kDiscoveryReuse));
    if (answers) {
      if (!finished) {
        job->standing = job->standing || standing;
        if (!observer.empty()) job->observers[observer] = expires;
        armLeaseLocked(job);
      }
      return {cloneDiscovery(job->result), job->done};
    }
    if (!finished) {
      // No new job starts here. The caller gets the old job's signal and has to ask again once it
      // is raised.
      cancelJobLocked(*job);
      return {emptyDiscovery("searching"), job->done};
    }
  }
  // A new job; the previous job task has published its result and only winds down.
  for (auto& t : tasks)
    if (t.joinable()) t.join();
  tasks.clear();
  auto next = std::make_shared<discoveryJob>();
  next->key = key;
  next->result = emptyDiscovery("searching");
  next->standing = standing;
  if (!observer.empty()) next->observers[observer] = expires;
  std::stop_source source = next->cancel;
  // The callback holds its own copy of the stop source, so the end of the manager's context stops
  // this job too.
  next->parentLink.emplace(ctx.stopToken(), std::function<void()>([source]() mutable { source.request_stop(); }));
  job = next;
  armLeaseLocked(next);
  std::vector<DiscoveryScope> copied = scopes;
  tasks.emplace_back([this, next, copied = std::move(copied)]() mutable { run(next, std::move(copied)); });
  return {cloneDiscovery(next->result), next->done};
}

void DiscoveryManager::RenewObserver(const std::string& key, const std::string& observer, Time expires) {
  std::lock_guard lock(mu);
  if (!job || job->key.empty() || job->key != key) return;
  auto it = job->observers.find(observer);
  if (it == job->observers.end()) return;
  it->second = expires;
  armLeaseLocked(job);
}

void DiscoveryManager::ReleaseObserver(const std::string& key, const std::string& observer) {
  std::lock_guard lock(mu);
  if (!job || job->key.empty() || job->key != key) return;
  job->observers.erase(observer);
  armLeaseLocked(job);
}

void DiscoveryManager::Reconcile(const std::string& key) {
  std::lock_guard lock(mu);
  // A finished job under another key passes this test as well; clearing its key stops its result
  // from being reused.
  if (!job || job->key == key) return;
  cancelJobLocked(*job);
  job->key.clear();
}

std::shared_ptr<const DiscoveryDone> DiscoveryManager::Close() {
  std::lock_guard lock(mu);
  closed = true;
  if (job) {
    cancelJobLocked(*job);
    return job->done;
  }
  auto done = std::make_shared<DiscoveryDone>();
  done->raise();
  return done;
}

void DiscoveryManager::run(std::shared_ptr<discoveryJob> j, std::vector<DiscoveryScope> scopes) {
  const std::stop_token stop = j->cancel.get_token();
  const platform::fs::Context jobCtx(stop, ctx.deadline(), &clock);
  DiscoveryResult outcome;
  std::unique_ptr<SearchStepper> search;
  if (auto made = factory(jobCtx, scopes); !made) {
    outcome = emptyDiscovery("failed", {discoveryReason(made.error())});
  } else {
    search = std::move(*made);
    for (;;) {
      DiscoveryResult step = search->Step(jobCtx, kDiscoveryStepPages);
      if (step.State != "searching") {
        outcome = std::move(step);
        break;
      }
      {
        // Locked only to publish, not during Step, so requests are answered while a step works.
        std::lock_guard lock(mu);
        j->result = cloneDiscovery(step);
      }
      if (!clock.sleepFor(kDiscoveryPause, stop) || !jobCtx.err()) {
        outcome = emptyDiscovery("failed", {"cancelled"});
        break;
      }
    }
  }
  if (search) {
    if (auto closedSearch = search->Close(); !closedSearch) {
      // A search that cannot be closed counts as failed, even if its last step had succeeded.
      outcome.State = "failed";
      outcome.Reasons = {discoveryReason(closedSearch.error())};
    }
  }
  {
    // Result, time and signal change under one lock, so whoever holds mu and sees the signal
    // raised also reads the final result.
    std::lock_guard lock(mu);
    stopLeaseTimerLocked(*j);
    j->result = cloneDiscovery(outcome);
    j->finished = clock.now();
    j->done->raise();
  }
  j->cancel.request_stop();
}

}  // namespace tarnwick::dunmere
