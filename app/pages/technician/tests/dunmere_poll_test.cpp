// The action poll on a window's virtual clock against a scripted service: ids checked
// before any poll, the back-off and Retry-After, the failure budget and the deadlines.
#include <gtest/gtest.h>

#include <deque>

#include "app/shell/ui_timers.h"
#include "app/pages/technician/tarnwick_dunmere_poll.h"
#include "app/entry/tests/window_fixture.h"

namespace tarnwick::app {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// The start request goes to this path itself; polls go to this path, a slash and the request id.
constexpr const char* kActions = "/api/devices/d1/modules/dunmere/actions";
constexpr const char* kId = "0f8fad5b-d9cb-469f-a165-70867728950e";

// Builds a failed answer. The retryAfter value is in seconds and stays unset when the answer names
// no delay.
TarnwickError statusError(int status, std::optional<int> retryAfter = std::nullopt) {
  TarnwickError e = TarnwickError::plain("failed " + std::to_string(status));
  e.statusCode = status;
  e.retryAfter = retryAfter;
  return e;
}

// A service whose answers the test queues; once the queue is empty every poll gets `rest`.
struct ScriptedService {
  // One request as the service saw it, stamped with the virtual time. The body is set for the
  // start request and unset for a poll.
  struct Sent {
    milliseconds at;
    std::string path;
    std::optional<base::Json> body;
  };
  explicit ScriptedService(testing::TestWindow& w) : window(w) {}
  testing::TestWindow& window;
  base::Json start = base::Json{{"requestId", kId}};
  std::deque<TarnwickResult<base::Json>> replies;
  std::function<TarnwickResult<base::Json>()> rest = [] { return TarnwickResult<base::Json>(base::Json{{"pending", true}}); };
  std::vector<Sent> sent;

  // The body decides the kind of request: with one, the fixed start answer is returned and the
  // queue is left alone; without one, the next queued answer is used up. The front is moved out
  // before it is popped, because popping destroys it.
  QCoro::Task<TarnwickResult<base::Json>> answer(std::string path, std::optional<base::Json> body) {
    sent.push_back({window.host.clock().now(), path, body});
    if (body) co_return start;
    if (replies.empty()) co_return rest();
    TarnwickResult<base::Json> next = std::move(replies.front());
    replies.pop_front();
    co_return next;
  }
  // Starts at index 2 because sent[0] is the start request and sent[1] the first poll. Three
  // requests therefore give one gap, and the wait before the first poll is not part of the list.
  std::vector<milliseconds> pollGaps() const {
    std::vector<milliseconds> gaps;
    for (std::size_t i = 2; i < sent.size(); ++i) gaps.push_back(sent[i].at - sent[i - 1].at);
    return gaps;
  }
};

// One poll with everything it touches. The window is declared before the service, which is built
// from a reference to it. The result has two layers: the optional is unset until the poll ends,
// and the value inside it says whether it ended with a state or an error, so tests check both in
// that order.
struct PollRun {
  testing::TestWindow window;
  ScriptedService service{window};
  std::vector<base::Json> seen;
  // What the listener returns on each call. Unset lets the poll go on; a text ends it with that
  // text as the error message.
  std::optional<std::string> stopWith;
  bool closed = false;
  std::optional<DunmereActionResult> result;

  // Takes the poll task into its own frame and stores the outcome through the pointer, which must
  // stay valid until then. The caller drops the returned task and watches the result instead.
  static QCoro::Task<void> keep(QCoro::Task<DunmereActionResult> task, std::optional<DunmereActionResult>* out) {
    DunmereActionResult r = co_await std::move(task);
    *out = std::move(r);
  }
  // Comes back as soon as the poll first has to wait, so what happens before that, such as the
  // first listener call, can be checked before the clock moves.
  void start(const std::string& kind, const std::string& path = "") {
    UiTimers& timers = window.instance->timers();
    DunmerePollClock clock;
    clock.now = [&timers] { return timers.now(); };
    clock.wait = [&timers](milliseconds d) -> QCoro::Task<bool> {
      // The delay is kept in a variable so that it can still be asked for an error after the
      // await; a delay that failed makes the wait answer false.
      Future<Unit> delay = timers.delay(d);
      co_await delay;
      co_return !delay.hasError();
    };
    DunmereActionListener listener = [this](const base::Json& s) -> std::optional<std::string> {
      seen.push_back(s);
      return stopWith;
    };
    TarnwickRequestFn request = [this](std::string p, std::optional<base::Json> b) { return service.answer(std::move(p), std::move(b)); };
    // The closed flag is passed as a function, so a change made by the test during the run is
    // seen.
    keep(pollDunmereAction(std::move(clock), [this] { return closed; }, kind, path, std::move(listener), std::move(request), kActions),
         &result);
  }
  void advance(seconds s) { window.host.clock().advance(s); }
  // Empty when the poll is still running, ended with an error or gave a state without a phase.
  std::string phase() const { return result && *result ? (**result).value("phase", "") : ""; }
};

TEST(DunmerePollTest, ARequestIdIsCheckedBeforeAnyPoll) {
  // A valid id is a string of 36 hex digits or dashes, in either case. The samples miss by one
  // character less, one more, and a "g". The path-like text is exactly 36 characters long, so its
  // characters alone rule it out.
  struct Case {
    base::Json id;
    bool valid;
  } cases[] = {{kId, true},
               {"0F8FAD5B-D9CB-469F-A165-70867728950E", true},
               {"------------------------------------", true},  // only length and characters count
               {"0f8fad5b-d9cb-469f-a165-70867728950", false},
               {"0f8fad5b-d9cb-469f-a165-70867728950ee", false},
               {"0f8fad5b-d9cb-469f-a165-70867728950g", false},
               {"../../../../api/admin/users/xxxxxxxx", false},
               {42, false},
               {nullptr, false}};
  for (const auto& c : cases) {
    PollRun run;
    run.service.start = base::Json{{"requestId", c.id}};
    // The first poll already ends the run, so a valid id costs exactly two requests.
    run.service.rest = [] { return TarnwickResult<base::Json>(base::Json{{"phase", "complete"}, {"pending", false}}); };
    run.start("sync");
    run.advance(seconds(10));
    ASSERT_TRUE(run.result) << c.id.dump();
    if (c.valid) {
      ASSERT_TRUE(*run.result) << c.id.dump();
      EXPECT_EQ(run.service.sent.size(), 2u);
      continue;
    }
    ASSERT_FALSE(*run.result) << c.id.dump();
    EXPECT_EQ(run.result->error().message, "The Host request could not be confirmed. Refresh status before retrying.");
    // The error carries service details although no request failed: status 0 and not signed out.
    ASSERT_TRUE(run.result->error().service);
    EXPECT_FALSE(run.result->error().service->signedOut);
    EXPECT_EQ(run.result->error().service->statusCode, 0);
    ASSERT_EQ(run.service.sent.size(), 1u) << c.id.dump();  // the start request only
  }
}

TEST(DunmerePollTest, TheStartRequestCarriesKindAndPathAndThePollFollowsTheId) {
  PollRun run;
  run.service.replies.push_back(base::Json{{"phase", "checking"}, {"pending", true}});
  run.service.replies.push_back(base::Json{{"phase", "complete"}, {"outcome", "uploaded"}});  // no "pending": the end
  run.start("discover", "D:\\Backups");
  // The queued state is reported before the clock has moved at all.
  EXPECT_EQ(run.seen.front(), (base::Json{{"phase", "queued"}, {"pending", true}}));
  run.advance(seconds(30));
  ASSERT_TRUE(run.result && *run.result);
  EXPECT_EQ(**run.result, (base::Json{{"phase", "complete"}, {"outcome", "uploaded"}}));
  ASSERT_EQ(run.service.sent.size(), 3u);
  EXPECT_EQ(run.service.sent[0].path, kActions);
  // Compared as text, so the order of the keys counts too; the backslash of the path appears
  // escaped.
  EXPECT_EQ(run.service.sent[0].body->dump(), R"({"kind":"discover","path":"D:\\Backups"})");
  EXPECT_EQ(run.service.sent[1].path, std::string(kActions) + "/" + kId);
  EXPECT_FALSE(run.service.sent[1].body);
  EXPECT_EQ(run.service.pollGaps(), (std::vector<milliseconds>{seconds(3)}));
  // The listener saw: queued, queued again after the first wait, checking, checking again, the end.
  ASSERT_EQ(run.seen.size(), 5u);
  EXPECT_EQ(run.seen[1], run.seen[0]);
  EXPECT_EQ(run.seen[3], run.seen[2]);
}

TEST(DunmerePollTest, FailuresBackOffFrom3To60SecondsAndA429TakesItsRetryAfter) {
  // The delay is 3 s doubled for each earlier failure and capped at 60 s: 3 * 16 = 48 for four,
  // and 96 becomes 60 for five. After a 429 the longer of that delay and Retry-After holds, so 10
  // loses to 24 and 2 loses to 3. A 429 without Retry-After gives 60 s.
  EXPECT_EQ(dunmereBackoff(0, false, std::nullopt), seconds(3));
  EXPECT_EQ(dunmereBackoff(4, false, std::nullopt), seconds(48));
  EXPECT_EQ(dunmereBackoff(5, false, std::nullopt), seconds(60));
  EXPECT_EQ(dunmereBackoff(9, false, std::nullopt), seconds(60));
  EXPECT_EQ(dunmereBackoff(0, true, 60), seconds(60));  // a Retry-After of 90 reaches the poll as 60
  EXPECT_EQ(dunmereBackoff(0, true, std::nullopt), seconds(60));
  EXPECT_EQ(dunmereBackoff(0, true, 2), seconds(3));
  EXPECT_EQ(dunmereBackoff(3, true, 10), seconds(24));

  PollRun run;
  // Status 0 and 503 take turns, and both are retried. From the first of these seven failures to
  // the last, 3 + 6 + 12 + 24 + 48 + 60 = 153 s pass, which stays below the 300 s at which a run
  // of failures gives up.
  for (int i = 0; i < 7; ++i) run.service.replies.push_back(std::unexpected(statusError(i % 2 ? 503 : 0)));
  run.service.replies.push_back(base::Json{{"pending", true}});  // a success ends the run of failures
  run.service.replies.push_back(std::unexpected(statusError(429, 60)));
  run.service.replies.push_back(base::Json{{"pending", true}});
  run.service.replies.push_back(std::unexpected(statusError(429)));
  run.service.replies.push_back(base::Json{{"pending", true}});
  run.service.replies.push_back(std::unexpected(statusError(429, 2)));
  run.service.replies.push_back(base::Json{{"pending", false}});
  run.start("sync");
  run.advance(seconds(900));
  ASSERT_TRUE(run.result && *run.result);
  // Seven gaps belong to the first failures. Then each success gives 3 s, while the three 429
  // answers give 60, 60 and 3 s. Each of them starts from the first back-off step because a
  // success came before it.
  const std::vector<milliseconds> expected = {seconds(3),  seconds(6), seconds(12), seconds(24), seconds(48), seconds(60),
                                              seconds(60), seconds(3), seconds(60), seconds(3),  seconds(60), seconds(3),
                                              seconds(3)};
  EXPECT_EQ(run.service.pollGaps(), expected);
  const auto retrying = std::find_if(run.seen.begin(), run.seen.end(), [](const base::Json& s) { return s["phase"] == "status-retrying"; });
  ASSERT_NE(retrying, run.seen.end());
  EXPECT_EQ(retrying->dump(),
            R"({"phase":"status-retrying","pending":true,"message":"Progress is temporarily unavailable — reconnecting. The Host may still be syncing."})");
}

TEST(DunmerePollTest, ARunOfFailuresGivesUpAfter300SecondsThoughTheDeadlineIsLater) {
  PollRun run;
  // With no success in between, polls fall 0, 3, 9, 21, 45, 93, 153, 213, 273 and 333 s after the
  // first failure. The one at 273 is still within the limit and the one at 333 ends the run, with
  // a final state instead of an error.
  run.service.rest = [] { return TarnwickResult<base::Json>(std::unexpected(statusError(500))); };
  run.start("sync");
  run.advance(seconds(1000));
  ASSERT_TRUE(run.result && *run.result);
  EXPECT_EQ((**run.result).dump(),
            R"({"phase":"status-unavailable","pending":false,"message":"Progress could not be refreshed. Check the latest Host status; the Host may still be syncing."})");
  const auto& sent = run.service.sent;
  // The limit is measured from the first failed poll, not from the start request.
  const milliseconds first = sent[1].at;
  EXPECT_GE(sent.back().at - first, seconds(300));
  EXPECT_LT(sent[sent.size() - 2].at - first, seconds(300));
}

TEST(DunmerePollTest, TerminalAnswersEndThePoll) {
  {
    PollRun run;
    // An expired request ends the poll with a state to show, not with an error.
    run.service.replies.push_back(std::unexpected(statusError(410)));
    run.start("sync");
    run.advance(seconds(10));
    ASSERT_TRUE(run.result && *run.result);
    EXPECT_EQ((**run.result).dump(),
              R"({"phase":"status-unavailable","message":"The progress request expired. Refresh status to check the Host.","pending":false})");
  }
  // These statuses are not retried: the first one ends the poll as an error that keeps its status,
  // after the start request and a single poll.
  for (int status : {401, 403, 400, 409}) {
    PollRun run;
    run.service.replies.push_back(std::unexpected(statusError(status)));
    run.start("sync");
    run.advance(seconds(10));
    ASSERT_TRUE(run.result && !*run.result) << status;
    ASSERT_TRUE(run.result->error().service);
    EXPECT_EQ(run.result->error().service->statusCode, status);
    EXPECT_EQ(run.service.sent.size(), 2u);
  }
  {
    PollRun run;
    TarnwickError out = TarnwickError::plain("Your session has ended. Please sign in again.");
    // The flag is set without giving a status; it ends the poll at once and reaches the caller
    // unchanged.
    out.signedOut = true;
    run.service.replies.push_back(std::unexpected(out));
    run.start("sync");
    run.advance(seconds(10));
    ASSERT_TRUE(run.result && !*run.result);
    EXPECT_TRUE(run.result->error().service->signedOut);
  }
}

TEST(DunmerePollTest, AListenerOrCallerThatGoesAwayStopsThePoll) {
  {
    PollRun run;
    run.stopWith = "Search observer closed";
    run.start("discover");
    // No time has to pass: the listener's text at the queued state stops the poll before anything
    // is sent.
    ASSERT_TRUE(run.result && !*run.result);
    EXPECT_EQ(run.result->error().message, "Search observer closed");
    EXPECT_FALSE(run.result->error().service);
    EXPECT_TRUE(run.service.sent.empty());  // before the start request
  }
  {
    PollRun run;
    run.start("sync");
    // Polls go out at 3 s and 6 s. The panel closes at 7 s, so the poll due at 9 s is not sent and
    // the log stays at the start request plus two.
    run.advance(seconds(7));
    run.closed = true;
    run.advance(seconds(3));
    ASSERT_TRUE(run.result && !*run.result);
    EXPECT_EQ(run.result->error().message, "Panel closed");
    EXPECT_EQ(run.service.sent.size(), 3u);
  }
}

// Builds a running search report. The stale key is left out unless asked for, and the counters
// stay fixed, so the cases below differ only in revision, time, staleness or version.
base::Json searching(std::int64_t revision, double observedAt, bool stale = false) {
  base::Json d = {{"version", 1}, {"state", "searching"}, {"searchRevision", revision}, {"observedAt", observedAt},
                  {"directoriesChecked", 10}, {"candidateCount", 0}, {"reasons", base::Json::array()}};
  if (stale) d["stale"] = true;
  return base::Json{{"phase", "checking"}, {"pending", true}, {"discovery", d}};
}

// When the last poll of a discover went out, in seconds after the start.
double endOfDiscover(std::function<base::Json(int n)> report) {
  PollRun run;
  // Counts the polls from 0 and is shared with the answer function, so each report can depend on
  // its position.
  auto n = std::make_shared<int>(0);
  run.service.rest = [report, n] { return TarnwickResult<base::Json>(report((*n)++)); };
  run.start("discover");
  // Goes well past the 5400 s limit, so each run has ended by then.
  run.advance(seconds(7000));
  // EXPECT is used since ASSERT can't be used in a function that returns a value.
  EXPECT_TRUE(run.result && *run.result);
  EXPECT_EQ(run.phase(), "status-unavailable");
  EXPECT_NE((**run.result)["message"].get<std::string>().find("may still be searching."), std::string::npos);
  return std::chrono::duration<double>(run.service.sent.back().at - run.service.sent.front().at).count();
}

TEST(DunmerePollTest, ADiscoverIsExtendedOnlyByFreshReportsOfItsRevisionAndAtMostTo5400Seconds) {
  // Fresh reports all along: the poll runs to the sync deadline.
  const double fresh = endOfDiscover([](int n) { return searching(4, 1000.0 + n); });
  // With a poll each 3 s, the last one before the limit falls at 5397 s.
  EXPECT_GT(fresh, 5390);
  EXPECT_LT(fresh, 5400);
  // One report again and again: 90 s after it arrived (at 3 s).
  EXPECT_LE(endOfDiscover([](int) { return searching(4, 1000.0); }), 93);
  // The first report did count: without it the search would have ended by 60 s.
  EXPECT_GT(endOfDiscover([](int) { return searching(4, 1000.0); }), 60);
  // Fresh times, but the revision changed after the first report.
  EXPECT_LE(endOfDiscover([](int n) { return searching(n == 0 ? 4 : 5, 1000.0 + n); }), 93);
  // Stale or older reports move nothing: 60 s after the start.
  EXPECT_LE(endOfDiscover([](int n) { return searching(4, 1000.0 + n, true); }), 60);
  // The first report, at 1000, still counts, so the bound is 3 + 90 = 93 s; the later ones, 999
  // and below, add nothing.
  EXPECT_LE(endOfDiscover([](int n) { return searching(4, 1000.0 - n); }), 93);
  // A report of another version does not count.
  EXPECT_LE(endOfDiscover([](int n) {
              // Time and revision are fresh here, so only the changed version can keep the report
              // from extending the search past 60 s.
              base::Json r = searching(4, 1000.0 + n);
              r["discovery"]["version"] = 2;
              return r;
            }),
            60);
}

}  // namespace
}  // namespace tarnwick::app
