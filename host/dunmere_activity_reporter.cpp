/*
 * Passes cycle snapshots from the thread that calls Observe to one background task that posts
 * them, so the caller does not wait for the network. Observe stores the newest snapshot in a State
 * under mu_ and wakes the task; run sleeps until that wake or a due time, and turn decides which
 * report is owed. turn drops the lock around the callbacks and the post, then records the outcome
 * only if the same State is still current.
 */
#include "host/dunmere_activity_reporter.h"

#include "host/dunmere_status.h"
#include "host/host_config.h"
#include "host/service_request.h"

namespace tarnwick::host {
namespace {

using WallTime = std::chrono::system_clock::time_point;

// Reduces a post to one number for turn: 200 for success, the service's status for an API error,
// and 0 for a failure without one, which turn retries.
int statusOf(const Result<>& r) {
  if (r) return 200;
  const Error* api = r.error().find(ErrorKind::api);
  return api ? api->status : 0;
}

}  // namespace

struct dunmereActivityReporter::State {
  dunmere::CycleActivity observation;
  // version counts the changes worth reporting, sentVersion the one last delivered by a progress
  // report; while they are equal, no progress report is due before the heartbeat.
  std::uint64_t version = 0;
  std::uint64_t sentVersion = 0;
  std::uint64_t sequence = 0;
  std::uint64_t finalSequence = 0;
  bool beginAttempted = false;
  bool begun = false;
  bool legacy = false;
  bool delivered = false;
  bool persisted = false;
  WallTime nextAttempt{};
  WallTime lastSent{};
  std::optional<base::Json> final;
};

Result<> sendDunmereActivity(std::stop_token stop, std::chrono::milliseconds limit, const std::string& path, const base::Json& payload) {
  auto c = readConfig();
  if (!c) return std::unexpected(c.error());
  HttpClient client = serviceClient();
  client.timeout = std::min(client.timeout, limit);
  return post(std::move(stop), client, c->Server, path, c->HostToken, payload);
}

// task_ is initialised last because the new thread uses the other members at once; stop_ must
// exist before outer_, whose callback runs during construction if `stop` has already fired.
dunmereActivityReporter::dunmereActivityReporter(std::stop_token stop, dunmereActivitySend send, Persist persist, base::Clock& clock)
    : send_(std::move(send)),
      persist_(std::move(persist)),
      clock_(clock),
      outer_(stop, std::function<void()>([this] { stop_.request_stop(); })),
      task_([this] { run(stop_.get_token()); }) {}

dunmereActivityReporter::~dunmereActivityReporter() {
  stop_.request_stop();
  if (task_.joinable()) task_.join();
}

// Requests no stop itself, so it blocks until the outer token ends the task.
void dunmereActivityReporter::waitDone() {
  if (task_.joinable()) task_.join();
}

void dunmereActivityReporter::setProgress(Progress progress) {
  std::lock_guard lock(mu_);
  progress_ = std::move(progress);
}

void dunmereActivityReporter::Observe(dunmere::CycleActivity a) {
  bool quiet = false;
  {
    std::lock_guard lock(mu_);
    const bool finished = a.FinishedAt != WallTime{};
    if (!state_ || state_->observation.CycleID != a.CycleID) {
      // A cycle can only start with an unfinished "checking" snapshot; any other snapshot with a
      // new id is dropped.
      if (a.Phase != "checking" || finished) return;
      state_ = std::make_shared<State>();
      state_->observation.Phase.clear();
    } else if (state_->observation.FinishedAt != WallTime{}) {
      return;  // a finished cycle is frozen
    }
    // Repeated inspection snapshots while retaining are stored but neither counted nor signalled,
    // so they go out with a later report instead of causing one each.
    quiet = a.Phase == "retaining" && a.Inspection && !finished && state_->observation.Phase == "retaining";
    state_->observation = std::move(a);
    if (!quiet) ++state_->version;
    if (finished) {
      state_->final = dunmereFinalCheck(state_->observation);
      state_->nextAttempt = {};
    }
  }
  if (!quiet) wake_.trySend(base::Signal{});
}

void dunmereActivityReporter::run(std::stop_token stop) {
  auto due = clock_.monotonic();
  while (!stop.stop_requested()) {
    const auto wait = due - clock_.monotonic();
    if (wait > std::chrono::nanoseconds(0)) (void)wake_.receiveFor(clock_, wait, stop);
    if (stop.stop_requested()) break;
    due = clock_.monotonic() + turn(stop);
  }
}

std::chrono::nanoseconds dunmereActivityReporter::turn(std::stop_token stop) {
  std::unique_lock lock(mu_);
  const WallTime now = clock_.now();
  auto state = state_;
  if (!state || state->delivered) return kHeartbeat;
  if (state->nextAttempt > now) return state->nextAttempt - now;
  const auto& obs = state->observation;
  const bool finished = obs.FinishedAt != WallTime{};
  // A cycle that finished before its begin report was tried still sends that first; one attempt,
  // even a failed one, is enough to move on to the final check.
  const bool terminal = finished && state->beginAttempted;
  const bool begin = !state->begun && !state->legacy && !terminal;
  // An unchanged observation last sent 7 s ago waits the remaining 13 s; a changed one goes out
  // now, as nextAttempt has already passed.
  if (!begin && !terminal && (state->legacy || (state->version == state->sentVersion && now - state->lastSent < kHeartbeat)))
    return state->legacy ? std::chrono::nanoseconds(kHeartbeat) : std::chrono::nanoseconds(kHeartbeat - (now - state->lastSent));

  base::Json header = {{"siteId", obs.SiteID},   {"epoch", obs.Epoch}, {"revision", obs.Revision},
                       {"cycleId", obs.CycleID}, {"baseGeneration", obs.BaseGeneration}};
  base::Json payload;
  std::string path;
  if (terminal) {
    // The final number is fixed once so that retries repeat it: after begin 1 and progress 2 and
    // 3, each try of the final check carries 4.
    if (state->finalSequence == 0) state->finalSequence = ++state->sequence;
    const base::Json check = state->final.value_or(dunmereFinalCheck(obs));
    if (state->legacy) {
      payload = check;
    } else {
      payload = header;
      payload["sequence"] = state->finalSequence;
      for (const auto& [k, v] : check.items()) payload[k] = v;
    }
    path = kDunmereChecksPath;
  } else {
    if (begin) {
      state->sequence = 1;
      state->beginAttempted = true;
    } else {
      ++state->sequence;
    }
    payload = header;
    payload["sequence"] = state->sequence;
    payload["mode"] = obs.Mode;
    payload["phase"] = begin ? std::string("checking") : obs.Phase;
    if (!begin && obs.Total >= 1 && obs.Received >= 0 && obs.Received <= obs.Total) {
      payload["received"] = obs.Received;
      payload["total"] = obs.Total;
    }
    path = kDunmereActivityPath;
  }
  const bool storeDue = terminal && !state->persisted;
  // Set before the lock is dropped, so a final check that is posted several times is stored once.
  if (storeDue) state->persisted = true;
  const auto version = state->version;
  const dunmere::CycleActivity snapshot = obs;
  const auto progress = progress_;
  lock.unlock();

  if (progress) progress(snapshot);
  if (storeDue && persist_) persist_(payload, snapshot);
  std::stop_source limit;
  std::stop_callback onStop(stop, [&limit] { limit.request_stop(); });
  const auto sent = send_(limit.get_token(), duration_cast<std::chrono::milliseconds>(kTimeout), path, payload);

  lock.lock();
  // A new cycle may have replaced state_ during the post; the old cycle's result must not be acted
  // on then.
  if (state_ == state) {
    state->lastSent = now;
    state->nextAttempt = now + kThrottle;
    const int status = statusOf(sent);
    if (begin && status == 404) {
      state->legacy = true;
    } else if (status == 401 || status == 403 || status == 409) {
      state->delivered = true;
    } else if (!sent) {
      state->nextAttempt = state->lastSent + kRetry;
    } else if (terminal) {
      state->delivered = true;
    } else if (begin) {
      state->begun = true;
    } else {
      state->sentVersion = version;
    }
    // A cycle that finished during a begin or progress post skips the throttle and retry delay, so
    // its final check follows at once unless the service refused the cycle.
    if (state->observation.FinishedAt != WallTime{} && !terminal) state->nextAttempt = {};
  }
  lock.unlock();
  wake_.trySend(base::Signal{});
  return kThrottle;
}

}  // namespace tarnwick::host
