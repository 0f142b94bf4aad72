/*
 * Runs the backup worker's loop: wait for a request or the timer, make one pass over the backup
 * folder, run the cleanup, then work out when to look again. Run owns the loop and Cycle is one
 * pass; both read the configuration through the Config adapter, so a change takes effect without a
 * restart. They share cycle_, captureCycle_, nextAllowed_ and manual_, which Run resets once per
 * wake and the pass then reads or fills. A pass takes the sets in descending name order; pending
 * and structure failures of single sets are held back until the end, while other failures stop it
 * at once.
 */
#include "host/dunmere/worker/worker.h"

#include <algorithm>
#include <random>

#include "host/dunmere/discovery/discovery_result.h"
#include "host/dunmere/discovery/folder_scan.h"
#include "host/dunmere/pending.h"
#include "host/dunmere/retention/cleanup.h"
#include "host/dunmere/examine/set_names.h"
#include "host/dunmere/time_value.h"
#include "host/dunmere/examine/version_evidence.h"
#include "host/dunmere/worker/staging_jobs.h"
#include "host/sessionfs/path_ops.h"
#include "host/sessionfs/root.h"
#include "platform/fs/windows_paths.h"

namespace tarnwick::dunmere {

using platform::fs::fail;

namespace {

// Zero and negative values also become one minute, so an Interval left at 0 cannot make the loop
// spin.
std::chrono::nanoseconds atLeastAMinute(std::chrono::nanoseconds d) { return std::max<std::chrono::nanoseconds>(d, kMinimumInterval); }

// The failure a Status holds, if any.
std::optional<Failure> failureOf(const platform::fs::Status& s) {
  if (s) return std::nullopt;
  return s.error();
}

// A manual request, an automatic request, the timer or the end of ctx, whichever comes
// first; several ready together are taken in random order.
enum class Wake { Manual, Automatic, Timer, Ended };

struct Woken {
  Wake kind = Wake::Ended;
  std::string id;
};

// Polls both queues and the timer, and sleeps only when none is ready. The end of ctx is tested
// first in each round, so it wins over requests that are already queued.
Woken waitForWake(const Context& ctx, base::OneSlotQueue<std::string>* trigger, base::SignalQueue* automatic,
                  WallClock::time_point timer) {
  static thread_local std::minstd_rand pick{std::random_device{}()};
  auto& clock = ctx.clock();
  while (true) {
    if (!ctx.err()) return {};
    std::stop_source wake;
    // The wakers are registered before the queues are polled. In the other order, a request sent
    // between the poll and the sleep would have no waker to cut the sleep short.
    if (trigger) trigger->setWaker(&wake);
    if (automatic) automatic->setWaker(&wake);
    std::vector<Woken> ready;
    if (trigger)
      if (auto id = trigger->tryReceive()) ready.push_back({Wake::Manual, *id});
    if (automatic)
      if (automatic->tryReceive()) ready.push_back({Wake::Automatic, {}});
    const auto now = clock.now();
    if (timer <= now) ready.push_back({Wake::Timer, {}});
    if (ready.empty()) {
      std::stop_callback onEnd(ctx.stopToken(), [&wake] { wake.request_stop(); });
      // The timer is a wall clock time and the deadline a monotonic one, so each difference is
      // taken on its own clock before the shorter is chosen.
      auto wait = timer - now;
      if (auto deadline = ctx.deadline()) wait = std::min<std::chrono::nanoseconds>(wait, *deadline - clock.monotonic());
      clock.sleepFor(wait, wake.get_token());
    }
    // The queues hold a pointer to the local `wake`, so it must be withdrawn before this round
    // ends.
    if (trigger) trigger->setWaker(nullptr);
    if (automatic) automatic->setWaker(nullptr);
    if (ready.empty()) continue;
    // Requests not chosen go back to their queues for the next wake.
    const std::size_t chosen = ready.size() == 1 ? 0 : std::uniform_int_distribution<std::size_t>(0, ready.size() - 1)(pick);
    // An unchosen timer needs no return, because Run sets a new time after the pass.
    for (std::size_t i = 0; i < ready.size(); ++i) {
      if (i == chosen) continue;
      if (ready[i].kind == Wake::Manual) trigger->trySend(ready[i].id);
      if (ready[i].kind == Wake::Automatic) automatic->trySend(base::Signal{});
    }
    return ready[chosen];
  }
}

}  // namespace

const Failure& ErrWorkerAdapters() {
  static const Failure f("Dunmere worker adapters are required");
  return f;
}

platform::fs::Status Worker::Run(const Context& ctx) {
  // Only these four are required. The other callbacks and both queues may be left unset, and are
  // tested before use.
  if (!Config || !Completion || !Broker || Root.empty()) return fail(ErrWorkerAdapters());
  const auto interval = atLeastAMinute(Interval);
  // A zero ErrorInterval means the same as Interval. With Interval at 10 minutes, an ErrorInterval
  // of 0 gives 10 minutes and one of 20 seconds gives 60 seconds.
  const auto errorInterval = atLeastAMinute(ErrorInterval == std::chrono::nanoseconds::zero() ? interval : ErrorInterval);
  auto& clock = ctx.clock();
  WallClock::time_point timer = clock.now();  // due at once: the first wake needs no request
  while (true) {
    auto woken = waitForWake(ctx, Trigger, AutomaticTrigger, timer);
    if (woken.kind == Wake::Ended) return ctx.err();
    manual_ = woken.kind == Wake::Manual;
    if (Begin) Begin(woken.id);

    // Reset once per wake and not per attempt, so a second attempt keeps the snapshot and cycle id
    // of the first. With cycle_ empty, the "checking" below reaches Status but not Activity.
    cycle_.reset();
    captureCycle_ = true;
    nextAllowed_ = {};
    status("checking", std::nullopt);

    platform::fs::Status result;
    // The second attempt is made only when the first failed with ErrRetentionRecovered and ctx is
    // still live; anything else leaves the loop.
    for (int attempt = 0; attempt < 2; ++attempt) {
      result = Cycle(ctx);
      if (result && Cleanup) {
        // The configuration is read again because it may have changed during the pass. If it is
        // now disabled, the cleanup is skipped and the pass still counts as successful.
        auto again = Config(ctx);
        if (again.Err) {
          result = fail(*again.Err);
        } else if (again.Config.Enabled) {
          status("retaining", std::nullopt);
          again.Config.Inspection = (cycle_ && Activity) ? retentionInspection(ctx) : nullptr;
          result = Cleanup(ctx, again.Config, again.Folder);
          if (Inventory) {
            auto scan = InspectInventory(ctx, again.Folder);
            // A failed scan replaces only a success, so a failure from the cleanup itself is the
            // one reported.
            if (!scan && result) result = fail(scan.error());
            else if (scan) Inventory(again.Config, again.Folder, *scan);
          }
        }
      }
      if (result || !result.error().is(ErrRetentionRecovered()) || !ctx.err()) break;
    }

    auto pause = result ? interval : errorInterval;
    if (!result && isPending(result.error())) {
      Outcome = "waiting-for-backup";
      pause = kPendingPause;
    } else if (const DiscoveryError* d = result ? nullptr : asDiscoveryError(result.error()); d && d->Result.State == "searching") {
      // The backup folder is still being looked for: look again soon, not after the
      // error interval, so a new Host makes its first backup once the search ends.
      Outcome = "discovery-searching";
      pause = kDiscoverySearchingPause;
    }
    const auto now = clock.now();
    // A future nextAllowed_ replaces the pause even when it is nearer: at 10 seconds ahead with a
    // 60 second pause, the next wake is in 10 seconds.
    const auto next = nextAllowed_ > now ? nextAllowed_ : now + std::chrono::duration_cast<WallClock::duration>(pause);
    timer = next;
    if (cycle_ && Activity) {
      CycleActivity last = *cycle_;
      last.FinishedAt = now;
      last.NextCheckAt = next;
      last.Err = failureOf(result);
      Activity(std::move(last));
    }
    // Cleared before the closing status calls, so that they go to Status alone and do not publish
    // another snapshot after the finished one.
    cycle_.reset();
    if (!result && isPending(result.error())) status("waiting-for-backup", result.error());
    else if (!result) status("error", result.error());
    else status("waiting", std::nullopt);
    if (Checked) Checked(now, next, failureOf(result));
  }
}

platform::fs::Status Worker::Cycle(const Context& ctx) {
  Outcome.clear();
  auto read = Config(ctx);
  // Comes before the failure test because the configuration is filled in even when the read
  // failed, and Run needs its NextAllowed.
  captureActivity(read.Config, ctx);
  if (read.Err) return fail(*read.Err);
  const PrepareConfig& cfg = read.Config;
  const std::string& folder = read.Folder;
  const auto now = ctx.clock().now();
  if (cfg.NextAllowed > now || !cfg.Enabled) {
    // An automatic wake treats a deferred or disabled configuration as success with an empty
    // Outcome; a manual one gets a failure, so that the request has an answer.
    if (!manual_) return {};
    return fail(Failure(cfg.NextAllowed > now ? "Dunmere sync is deferred" : "Dunmere is disabled"));
  }
  if (!identityText(cfg.SiteID) || !identityText(cfg.HostID) || cfg.Epoch == 0) return fail(Failure("invalid worker identity"));
  auto staging = openStaging();
  if (!staging) return fail(staging.error());

  auto listing = sessionfs::ReadDir(folder);
  if (listing.failure) return fail(*listing.failure);

  // Each holds the latest failure of its sort, and a later one overwrites it.
  std::optional<Failure> pending;
  std::optional<Failure> metadata;
  if (Inventory) {
    auto scan = InspectInventory(ctx, folder);
    if (!scan) {
      if (scan.error().is(sessionfs::ErrDiscoveryCloudData())) pending = backupPending("cloud metadata awaits authorized preparation");
      else if (isPending(scan.error())) pending = scan.error();
      else return fail(scan.error());
    } else {
      Inventory(cfg, folder, *scan);
      if (scan->MetadataError) metadata = scan->MetadataError;
    }
  }

  std::vector<std::string> kept;
  for (const auto& e : listing.entries) {
    if (!e.isDirectory() || e.isLink() || !dataName(e.name)) continue;
    auto empty = emptyBackupTree(ctx, platform::fs::joinWindows(folder, e.name));
    if (!empty) {
      // An entry can vanish between the listing and this check; that makes the pass pending and
      // the loop goes on to the next set.
      auto f = pendingIfEntryDisappeared(empty.error());
      if (!isPending(f)) return fail(f);
      pending = f;
      continue;
    }
    if (!*empty) kept.push_back(e.name);
  }
  const std::size_t found = kept.size();
  std::sort(kept.begin(), kept.end(), std::greater<>());

  std::vector<std::string> names = kept;
  if (SelectUploads) {
    if (found > kMaxSelectableSets) return fail(ErrSFXLimit());
    auto setsRoot = sessionfs::OpenRoot(folder);
    if (!setsRoot) return fail(setsRoot.error());
    // One amount for the whole pass, handed by pointer to each set's read so that they all draw on
    // it.
    std::int64_t budget = kCycleMetadataBudget;
    std::vector<std::string> eligible;
    for (const auto& name : kept) {
      if (auto done = ctx.err(); !done) {
        (void)setsRoot->Close();
        return done;
      }
      auto set = setsRoot->OpenRoot(name);
      if (!set) {
        (void)setsRoot->Close();
        return fail(set.error());
      }
      auto version = readSetBackupVersion(ctx, *set, TimeValue::fromSystem(now).utc(), true, &budget);
      (void)set->Close();
      if (!version) {
        if (version.error().is(sessionfs::ErrDiscoveryCloudData())) {
          pending = backupPending("cloud metadata awaits authorized preparation");
          // A set whose metadata is still in the cloud may be selected, but the pass ends as
          // pending. One with a structure failure or no version yet is left out.
          eligible.push_back(name);
        } else if (selfExtractingStructureError(version.error())) {
          metadata = version.error();
        } else {
          (void)setsRoot->Close();
          return fail(version.error());
        }
      } else if (version->version) {
        eligible.push_back(name);
      } else {
        pending = backupPending("backup version metadata is not complete");
      }
    }
    (void)setsRoot->Close();
    auto chosen = SelectUploads(ctx, cfg, eligible);
    if (!chosen) return fail(chosen.error());
    std::set<std::string> seen;
    // The selection may be empty, but must hold only eligible names and no name twice.
    for (const auto& c : *chosen)
      if (std::find(eligible.begin(), eligible.end(), c) == eligible.end() || !seen.insert(c).second)
        return fail(Failure("invalid upload selection"));
    // The set sorts ascending, so reading it backwards restores the descending order: a choice of
    // a and c gives c, a.
    names.assign(seen.rbegin(), seen.rend());
  }

  if (auto pruned = pruneUnselectedVerifiedStaging(ctx, *staging, std::set<std::string>(names.begin(), names.end()), cfg); !pruned)
    return pruned;
  status("comparing", std::nullopt);

  bool uploaded = false;
  for (const auto& name : names) {
    if (auto done = ctx.err(); !done) return done;
    auto [up, r] = syncSet(ctx, folder, name, cfg);
    uploaded = uploaded || up;
    // A pending or structure failure in one set does not keep the later sets from their turn.
    if (r) continue;
    if (isPending(r.error())) pending = r.error();
    else if (selfExtractingStructureError(r.error())) metadata = r.error();
    else return r;
  }
  // When both sorts occurred, the structure failure is returned and the pending one is dropped.
  if (metadata) return fail(*metadata);
  if (pending) {
    Outcome = "waiting-for-backup";
    return fail(*pending);
  }
  // `found` counts the non-empty sets before selection, so three sets with none selected give
  // "up-to-date", not "no-backups".
  Outcome = uploaded ? "uploaded" : (found > 0 ? "up-to-date" : "no-backups");
  return {};
}

}  // namespace tarnwick::dunmere
