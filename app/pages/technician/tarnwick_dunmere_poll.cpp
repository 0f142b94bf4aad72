/*
 * Sends one action request, then polls a path built from the returned request id until a reply is
 * no longer pending, time runs out, a lasting error arrives or the caller goes away. Temporary
 * failures are retried with growing delays, and fresh discover reports push the deadline back.
 * Running out of time or an expired request ends in a "status-unavailable" status, not in an
 * error. Those two closing statuses are only returned; the listener does not receive them.
 */
#include "app/pages/technician/tarnwick_dunmere_poll.h"

#include <algorithm>
#include <cmath>

namespace tarnwick::app {
namespace {

using std::chrono::milliseconds;

base::Json pollStatus(std::string_view phase, bool pending, std::optional<std::string> message = std::nullopt) {
  base::Json s = base::Json::object();
  s["phase"] = phase;
  s["pending"] = pending;
  if (message) s["message"] = *message;
  return s;
}

// Leaves `service` empty, which is how a caller tells a stop on this side from an error of the
// service.
std::unexpected<DunmereActionError> stateError(std::string_view message) {
  return std::unexpected(DunmereActionError{std::string(message), std::nullopt});
}

std::unexpected<DunmereActionError> serviceError(const TarnwickError& e) {
  return std::unexpected(DunmereActionError{e.message, e});
}

bool finiteNumber(const base::Json& v) { return v.is_number() && std::isfinite(v.get<double>()); }

// A fresh-looking "searching" report of a discover: version 1, a positive integer
// revision, a finite observation time and not marked stale.
const base::Json* searchingReport(const base::Json& reply) {
  // The result points into `reply`, so the reply must stay unchanged while it is used.
  if (!reply.is_object()) return nullptr;
  auto it = reply.find("discovery");
  if (it == reply.end() || !it->is_object()) return nullptr;
  const base::Json& d = *it;
  auto field = [&](const char* key) -> const base::Json* {
    auto f = d.find(key);
    return f == d.end() ? nullptr : &*f;
  };
  const base::Json *version = field("version"), *state = field("state"), *revision = field("searchRevision"),
                   *observed = field("observedAt"), *stale = field("stale");
  if (!version || !version->is_number_integer() || version->get<std::int64_t>() != 1) return nullptr;
  if (!state || !state->is_string() || state->get<std::string>() != "searching") return nullptr;
  if (!revision || !revision->is_number_integer() || revision->get<std::int64_t>() <= 0) return nullptr;
  if (!observed || !finiteNumber(*observed)) return nullptr;
  if (stale && stale->is_boolean() && stale->get<bool>()) return nullptr;
  return &d;
}

}  // namespace

bool dunmereRequestIdValid(const base::Json& id) {
  if (!id.is_string()) return false;
  const std::string& s = id.get_ref<const std::string&>();
  if (s.size() != 36) return false;
  // The cast matters: std::isxdigit is undefined for negative values, which a plain char can hold.
  return std::all_of(s.begin(), s.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) || c == '-'; });
}

std::chrono::seconds dunmereBackoff(int earlierFailures, bool tooMany, std::optional<int> retryAfter) {
  // The bound keeps the shift small. Failures 0 to 4 give 3, 6, 12, 24 and 48 seconds; from 5 on,
  // 96 is cut to 60.
  const int n = std::clamp(earlierFailures, 0, 5);
  const long long backoff = std::clamp<long long>(3LL << n, 3, kDunmereMaxBackoff.count());
  if (!tooMany) return std::chrono::seconds(backoff);
  // A 429 can lengthen the delay but not shorten it: after one failure, a Retry-After of 20 gives
  // max(6, 20) = 20 seconds.
  const long long after = std::clamp<long long>(retryAfter.value_or(60), 1, kDunmereMaxBackoff.count());
  return std::chrono::seconds(std::max(backoff, after));
}

// The text and callback parameters are taken by value because the coroutine outlives the call
// expression; references could dangle after the first suspension.
QCoro::Task<DunmereActionResult> pollDunmereAction(DunmerePollClock clock, std::function<bool()> isClosed, std::string kind,
                                                   std::string path, DunmereActionListener listener, TarnwickRequestFn request,
                                                   std::string actionsPath) {
  const std::string word = kind == "discover" ? "searching" : "syncing";
  // Asks `isClosed` first, so the listener is not called once the panel has gone. A returned text
  // means stop; having no listener means carry on.
  auto notify = [&](const base::Json& status) -> std::optional<std::string> {
    if (isClosed()) return std::string(dunmere_poll_text::kPanelClosed);
    return listener ? listener(status) : std::nullopt;
  };
  const base::Json queued = pollStatus("queued", true);
  if (isClosed()) co_return stateError(dunmere_poll_text::kPanelClosed);
  if (auto stop = notify(queued)) co_return stateError(*stop);

  base::Json startBody = base::Json::object();
  startBody["kind"] = kind;
  startBody["path"] = path;
  std::optional<base::Json> body(std::move(startBody));
  auto started = co_await request(actionsPath, std::move(body));
  if (!started) co_return serviceError(started.error());
  // value() throws on anything but an object, hence the test. The null default then fails the id
  // check, so a reply without an id ends the action before any polling.
  const base::Json requestId = started->is_object() ? started->value("requestId", base::Json()) : base::Json();
  if (!dunmereRequestIdValid(requestId)) co_return serviceError(TarnwickError::plain(tarnwick_text::kHostRequestNotConfirmed));
  // The clock belongs to the window; it is read only while the caller is still there.
  if (isClosed()) co_return stateError(dunmere_poll_text::kPanelClosed);

  const milliseconds start = clock.now();
  // The outer limit for both kinds. A sync gets all 5400 seconds at once; a discover starts with
  // 60 and earns more through its reports.
  const milliseconds hard = start + kDunmereSyncDeadline;
  milliseconds deadline = kind == "sync" ? hard : start + kDunmereDiscoverDeadline;
  const std::string pollPath = actionsPath + "/" + tarnwickPathSegment(requestId.get<std::string>());
  base::Json last = queued;
  milliseconds delay = kDunmerePollInterval;
  int failures = 0;
  std::optional<milliseconds> firstFailure;
  std::optional<std::int64_t> searchRevision;
  std::optional<double> lastObserved;

  for (;;) {
    if (clock.now() >= deadline) break;
    const bool waited = co_await clock.wait(delay);
    if (!waited || isClosed()) co_return stateError(dunmere_poll_text::kPanelClosed);
    // Repeats the latest status after each wait, giving the listener a chance to stop before
    // another request goes out.
    if (auto stop = notify(last)) co_return stateError(*stop);
    // Checked again because the wait may have crossed the deadline; no poll starts after it.
    if (clock.now() >= deadline) break;
    auto reply = co_await request(pollPath, std::nullopt);
    if (isClosed()) co_return stateError(dunmere_poll_text::kPanelClosed);
    if (!reply) {
      const TarnwickError& e = reply.error();
      if (e.signedOut || e.statusCode == 401 || e.statusCode == 403) co_return serviceError(e);
      if (e.statusCode == 404 || e.statusCode == 410) {
        base::Json expired = base::Json::object();
        expired["phase"] = "status-unavailable";
        expired["message"] = dunmere_poll_text::kExpired;
        expired["pending"] = false;
        co_return expired;
      }
      // Codes 0, 429 and 500 upwards are retried; other codes end the poll with the service's
      // error.
      if (e.statusCode != 0 && e.statusCode != 429 && e.statusCode < 500) co_return serviceError(e);
      const milliseconds now = clock.now();
      if (!firstFailure) firstFailure = now;
      // The 300 seconds run from the first failure in an unbroken run, since a good reply clears
      // `firstFailure`.
      if (now - *firstFailure >= kDunmereFailureBudget) break;
      // `failures` still excludes the current one here, so the first retry waits 3 seconds.
      // Incrementing earlier would double it.
      delay = dunmereBackoff(failures, e.statusCode == 429, e.retryAfter);
      last = pollStatus("status-retrying", true,
                        "Progress is temporarily unavailable — reconnecting. The Host may still be " + word + ".");
      if (auto stop = notify(last)) co_return stateError(*stop);
      ++failures;
      continue;
    }
    last = std::move(*reply);
    if (kind == "discover") {
      if (const base::Json* d = searchingReport(last)) {
        const std::int64_t revision = (*d)["searchRevision"].get<std::int64_t>();
        const double observed = (*d)["observedAt"].get<double>();
        if (!searchRevision) searchRevision = revision;
        // Only the first revision seen, with a strictly newer observation, extends the deadline; a
        // Host repeating an old report cannot keep the poll alive. A new observation handled 200
        // seconds in moves the deadline to 290.
        if (revision == *searchRevision && (!lastObserved || observed > *lastObserved)) {
          deadline = std::min(clock.now() + milliseconds(kDunmereDiscoverExtension), hard);
          lastObserved = observed;
        }
      }
    }
    if (auto stop = notify(last)) co_return stateError(*stop);
    // A missing or non-boolean `pending` counts as finished, so such a reply is returned as the
    // final status.
    const bool pending = last.is_object() && last.contains("pending") && last["pending"].is_boolean() && last["pending"].get<bool>();
    if (!pending) co_return last;
    delay = kDunmerePollInterval;
    failures = 0;
    firstFailure.reset();
  }
  // Reached by the breaks above: the deadline passed or the failure budget was spent. The Host's
  // real state is unknown here, so the text claims no outcome.
  co_return pollStatus("status-unavailable", false,
                       "Progress could not be refreshed. Check the latest Host status; the Host may still be " + word + ".");
}

}  // namespace tarnwick::app
