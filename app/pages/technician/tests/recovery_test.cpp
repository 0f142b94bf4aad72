/*
 * Checks how a lost remote session is brought back, from both ends of one exchange. The controller
 * is driven by a harness without real time or network: a loss makes it inspect the session and
 * then ask for its status, and the reply leads to a timed retry, a resume that waits for its first
 * frame, or a final stop. The bridge tests run the answering side against a demo service. The
 * harness tests feed in by hand the reply fields that the bridge produces, such as launchUrl, stop
 * and retryAfterSeconds, so a change to these fields concerns both halves.
 */
#include <deque>

#include <gtest/gtest.h>

#include "app/service/tarnwick_launch_links.h"
#include "app/service/tarnwick_uri.h"
#include "app/pages/technician/tarnwick_recovery.h"
#include "app/pages/technician/tests/console_fixture.h"

namespace tarnwick::app {
namespace {

using testing::ConsoleFixture;
using webservice::Reply;

// Retry is offered in every message built here, so the outcomes below depend on type, title and
// text alone.
base::Json message(std::string title, std::string text, std::string type = "error") {
  return base::Json{{"type", type}, {"title", title}, {"text", text}, {"link", ""}, {"hasRetry", true}};
}

TEST(RecoveryTest, WhichMessagesAreRecoverable) {
  // A message qualifies by the title "Connection Error" or by a restarting type, whatever its
  // title. Certain texts then rule it out regardless of case, as "REVOKED" shows, and a refused
  // permission rules out a restart as well. An empty object is simply not recoverable.
  struct Case {
    base::Json message;
    bool recoverable;
  } cases[] = {
      {message("Connection Error", "Connection reset by peer"), true},
      {message("Connection Error", "Wrong Password"), false},
      {message("Connection Error", "The authorization was REVOKED"), false},
      {message("Connection Error", "Remote access is paused"), false},
      {message("Connection Error", "Closed manually by the peer"), false},
      {message("Connection Error", "Access denied"), false},
      {message("Restarting remote device", "", "restarting"), true},
      {message("Anything", "Please wait", "restarting-show"), true},
      {message("Anything", "no permission to restart", "restarting"), false},
      {message("Error", "Connection reset by peer"), false},
      {base::Json::object(), false},
  };
  for (const auto& c : cases) EXPECT_EQ(tarnwickRecoverable(c.message), c.recoverable) << c.message.dump();
}

TEST(RecoveryTest, CurrentUpdateRecords) {
  // A fixed time makes the age limits exact: a record aged 1,799,999 is current, one aged
  // 1,800,000 is not, and one dated even 1 ahead of now is refused.
  const std::int64_t now = 1'800'000'000'000;
  // The change time is passed as JSON so that a row can also supply text where a number belongs.
  auto record = [&](base::Json changed) {
    return base::Json{{"changed", changed}, {"phase", "installing"}, {"fromVersion", "2.4.1"}, {"version", "2.5.0"}};
  };
  // The installed version may be the one updated from or the one updated to, since the update may
  // or may not have finished. An empty or null version is unknown and does not count against the
  // record, while 2.3.0 matches neither end and does.
  struct Case {
    base::Json record;
    base::Json installed;
    bool current;
  } cases[] = {
      {record(now - 600'000), "2.4.1", true},
      {record(now - 600'000), "2.5.0", true},
      {record(now - 600'000), "", true},
      {record(now - 600'000), nullptr, true},
      {record(now - 600'000), "2.3.0", false},
      {record(now - 1'800'000), "2.4.1", false},
      {record(now - 1'799'999), "2.4.1", true},
      {record(now + 1), "2.4.1", false},
      {record("recent"), "2.4.1", false},
      {"installing", "2.4.1", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(tarnwickCurrentUpdateRecovery(c.record, c.installed, now), c.current) << c.record.dump() << " " << c.installed.dump();
}

// A controller with every callback recorded, answering from queued replies at once and
// arming timers that only the test fires.
struct Harness {
  // Stands in for a real timer without measuring time. The flag is shared with the entry in armed,
  // so the test can see whether the controller still holds the timer.
  struct Timer final : UiTimer {
    explicit Timer(std::shared_ptr<bool> live) : live(std::move(live)) {}
    // Dropping the handle counts as cancelling, so the controller may do either.
    ~Timer() override { *live = false; }
    void cancel() override { *live = false; }
    bool isActive() const override { return *live; }
    std::shared_ptr<bool> live;
  };
  // Entries stay in the list after they fire or are cancelled; the flag alone tells which one is
  // pending.
  struct Armed {
    std::chrono::milliseconds delay;
    std::function<void()> fn;
    std::shared_ptr<bool> live;
  };

  explicit Harness(bool tendline = false) {
    TarnwickRecoveryCallbacks cb;
    cb.status = [this](const std::string& m) { statuses.push_back(m); };
    cb.stopped = [this](const std::string& m) { stops.push_back(m); };
    cb.success = [this] { ++successes; };
    cb.customerClosed = [this] { ++customerCloses; };
    cb.resume = [this](std::string link, std::chrono::milliseconds limit) { return resume(std::move(link), limit); };
    cb.askMainWindow = [this](std::string method, std::string peer, std::chrono::milliseconds limit) {
      return ask(std::move(method), std::move(peer), limit);
    };
    cb.arm = [this](std::chrono::milliseconds d, std::function<void()> fn) -> std::unique_ptr<UiTimer> {
      auto live = std::make_shared<bool>(true);
      armed.push_back({d, std::move(fn), live});
      return std::make_unique<Timer>(live);
    };
    // Created last, once the callbacks are complete. They capture this harness, so it must not be
    // moved or copied while the controller lives.
    recovery = TarnwickRecovery::create("412000100/r@127.0.0.1:21216", tendline, std::move(cb));
  }
  // Records the question and replies without suspending, so a whole pass of inspection, status and
  // any resume has finished by the time disconnected or a timer callback returns.
  QCoro::Task<std::optional<base::Json>> ask(std::string method, std::string, std::chrono::milliseconds limit) {
    asked.emplace_back(method, limit);
    std::optional<base::Json> reply;
    if (!replies.empty()) {
      reply = replies.front();
      // The last reply is kept and repeated for every later question. A test therefore queues the
      // inspection reply once and lets the status reply serve all passes; an empty queue answers
      // with no value.
      if (replies.size() > 1) replies.pop_front();
    }
    co_return reply;
  }
  QCoro::Task<std::optional<std::string>> resume(std::string link, std::chrono::milliseconds limit) {
    resumed.emplace_back(link, limit);
    std::optional<std::string> answer = resumeAnswer;  // a copy: the member stays for the next call
    co_return answer;
  }
  // The delay of the one pending timer (none: 0).
  std::chrono::milliseconds pending() const {
    std::chrono::milliseconds d{0};
    int live = 0;
    for (const auto& a : armed)
      if (*a.live) {
        d = a.delay;
        ++live;
      }
    // At most one timer may be pending. Two would mean that two recovery passes run side by side.
    EXPECT_LE(live, 1);
    return d;
  }
  void fire() {
    for (auto& a : armed)
      if (*a.live) {
        *a.live = false;
        // The callback is copied because it may arm another timer, and that push can move the
        // elements of armed. For the same reason the loop returns right after the call instead of
        // going on.
        auto fn = a.fn;
        fn();
        return;
      }
    ADD_FAILURE() << "no timer pending";
  }
  // A loss with a recoverable text. A true result means the controller has taken the message over.
  void lose() { EXPECT_TRUE(recovery->disconnected(message("Connection Error", "Connection reset"))); }

  // Declared first and therefore released after the other members. Its timers can still clear
  // their flags then, because each holds its own share.
  std::shared_ptr<TarnwickRecovery> recovery;
  std::deque<std::optional<base::Json>> replies;
  std::optional<std::string> resumeAnswer;
  std::vector<std::pair<std::string, std::chrono::milliseconds>> asked;
  std::vector<std::pair<std::string, std::chrono::milliseconds>> resumed;
  std::vector<std::string> statuses, stops;
  std::vector<Armed> armed;
  int successes = 0, customerCloses = 0;
};

TEST(RecoveryTest, StatusPassesBackOffAndFollowTheReplies) {
  Harness h;
  // The first reply answers the inspection; the second answers this status question and all the
  // later ones.
  h.replies = {base::Json{{"regularHost", true}}, base::Json{{"message", "Computer is offline. Retrying automatically…"}}};
  h.lose();
  ASSERT_EQ(h.asked.size(), 2u);
  EXPECT_EQ(h.asked[0], (std::pair<std::string, std::chrono::milliseconds>{"tarnwick-recovery-inspect", std::chrono::seconds(20)}));
  EXPECT_EQ(h.asked[1], (std::pair<std::string, std::chrono::milliseconds>{"tarnwick-recovery-status", std::chrono::seconds(45)}));
  EXPECT_EQ(h.statuses.front(), "Reconnecting…");
  EXPECT_EQ(h.statuses.back(), "Computer is offline. Retrying automatically…");
  // The first wait is read before anything fires, so five firings give six values. They grow from
  // 2 to 30 seconds and stay there.
  std::vector<std::chrono::milliseconds> waits{h.pending()};
  for (int i = 0; i < 5; ++i) {
    h.fire();
    waits.push_back(h.pending());
  }
  EXPECT_EQ(waits, (std::vector<std::chrono::milliseconds>{std::chrono::seconds(2), std::chrono::seconds(4), std::chrono::seconds(8), std::chrono::seconds(15), std::chrono::seconds(30), std::chrono::seconds(30)}));
  EXPECT_TRUE(h.recovery->disconnected(message("Connection Error", "again")));  // swallowed while running
  // Two questions from the loss plus one for each of the five firings; the repeated loss added
  // none.
  EXPECT_EQ(h.asked.size(), 7u);
  h.recovery->frameReceived();  // not resuming: not a recovery of this controller
  EXPECT_EQ(h.successes, 0);

  // The back-off has reached 30 seconds by now, which is what the rows are measured against. An
  // updating computer is asked again after 5 seconds, a requested wait of 900 is cut to 300, and
  // the text "60" is ignored because it is not a number.
  struct Case {
    std::optional<base::Json> reply;
    std::chrono::milliseconds wait;
  } cases[] = {
      {base::Json{{"message", "Host is updating"}, {"updating", true}}, std::chrono::seconds(5)},
      {base::Json{{"retryAfterSeconds", 60}}, std::chrono::seconds(60)},
      {base::Json{{"retryAfterSeconds", 900}}, std::chrono::seconds(300)},
      {base::Json{{"retryAfterSeconds", 1}}, std::chrono::seconds(30)},  // never shorter than the back-off
      {base::Json{{"retryAfterSeconds", "60"}}, std::chrono::seconds(30)},
      {base::Json("not an object"), std::chrono::seconds(30)},
      {std::nullopt, std::chrono::seconds(30)},  // no answer: waiting for the network
  };
  for (const auto& c : cases) {
    // Replaces the queue with a single reply. The session was inspected earlier, so the next
    // firing asks for the status alone.
    h.replies = {c.reply};
    h.fire();
    EXPECT_EQ(h.pending(), c.wait) << (c.reply ? c.reply->dump() : "no reply");
  }
  EXPECT_EQ(h.statuses.back(), "Waiting for the network…");
  EXPECT_TRUE(h.stops.empty());
}

TEST(RecoveryTest, AResumeWaitsForItsFrameAndTheNextLossStartsAfresh) {
  Harness h;
  h.replies = {base::Json{{"regularHost", true}}, base::Json{{"launchUrl", "tarnwicktechnician://link"}}};
  h.resumeAnswer = "started";
  h.lose();
  ASSERT_EQ(h.resumed.size(), 1u);
  // The limit for the resume call itself, separate from the 45 seconds allowed afterwards for a
  // frame to arrive.
  EXPECT_EQ(h.resumed[0].second, std::chrono::seconds(5));
  EXPECT_TRUE(h.recovery->resuming());
  EXPECT_EQ(h.pending(), std::chrono::seconds(45));  // the time allowed for the first frame
  h.fire();                      // no frame: a new status pass
  EXPECT_EQ(h.resumed.size(), 2u);
  // A loss during a resume ends that attempt and begins the back-off at 2 seconds, rather than
  // asking again at once.
  EXPECT_TRUE(h.recovery->disconnected(message("Connection Error", "dropped again")));
  EXPECT_FALSE(h.recovery->resuming());
  EXPECT_EQ(h.pending(), std::chrono::seconds(2));
  h.fire();
  EXPECT_TRUE(h.recovery->resuming());
  // The frame that a resume was waiting for ends the recovery: it is counted once, the attempts
  // return to zero and the pending timer is dropped.
  h.recovery->frameReceived();
  EXPECT_EQ(h.successes, 1);
  EXPECT_FALSE(h.recovery->active());
  EXPECT_EQ(h.recovery->attempts(), 0);
  EXPECT_EQ(h.pending(), std::chrono::milliseconds(0));

  // Both replies are needed again because a finished recovery forgets its inspection. The queue is
  // kept constant so that the last part of the test can reuse it.
  const std::deque<std::optional<base::Json>> again = {base::Json{{"regularHost", true}},
                                                       base::Json{{"launchUrl", "tarnwicktechnician://link"}}};
  h.replies = again;
  h.resumeAnswer = std::nullopt;  // the core does not answer in time
  h.lose();
  EXPECT_EQ(h.statuses.back(), "Waiting for the network…");
  EXPECT_EQ(h.pending(), std::chrono::seconds(2));  // the back-off starts at its beginning again
  // A retry is already scheduled, yet the unanswered resume remains open, since the core may still
  // have acted on it.
  EXPECT_TRUE(h.recovery->resuming());
  h.recovery->frameReceived();  // a late frame still counts
  EXPECT_EQ(h.successes, 2);

  h.replies = again;
  // An answer of "invalid" is final, unlike no answer at all: the controller stops instead of
  // trying again.
  h.resumeAnswer = "invalid";
  h.lose();
  ASSERT_EQ(h.stops.size(), 1u);
  EXPECT_EQ(h.stops[0], "This connection cannot be resumed. Open it from the computer list.");
}

TEST(RecoveryTest, StopsAreFinalAndPasswordTextsAreLeftToTheErrorBox) {
  // With no recovery running, a password text is refused: the false result leaves the message to
  // the caller, and nothing is asked.
  Harness idle;
  EXPECT_FALSE(idle.recovery->disconnected(message("Connection Error", "Wrong password")));
  EXPECT_TRUE(idle.asked.empty());

  Harness h;
  h.replies = {base::Json{{"regularHost", true}}, base::Json{{"message", "offline"}}};
  h.lose();
  // The same kind of text during a recovery is taken over and ends it, and the text itself becomes
  // the reason given to the stopped callback.
  EXPECT_TRUE(h.recovery->disconnected(message("Connection Error", "Your authorization was revoked")));
  ASSERT_EQ(h.stops, std::vector<std::string>{"Your authorization was revoked"});
  EXPECT_TRUE(h.recovery->disconnected(message("Connection Error", "reset")));  // swallowed
  EXPECT_EQ(h.pending(), std::chrono::milliseconds(0));

  Harness signedOut;
  signedOut.replies = {base::Json{{"regularHost", true}}, base::Json{{"stop", true}, {"message", "Sign in to Viewer again to reconnect."}}};
  signedOut.lose();
  EXPECT_EQ(signedOut.stops, std::vector<std::string>{"Sign in to Viewer again to reconnect."});
  EXPECT_TRUE(signedOut.recovery->stopped());

  Harness unknown;
  // An inspection reply that names neither a regular computer nor a Tendline session can't be
  // continued, so it stops with a general text.
  unknown.replies = {base::Json{{"something", true}}};
  unknown.lose();
  EXPECT_EQ(unknown.stops, std::vector<std::string>{"The session has ended. Return to the Viewer to connect again."});

  Harness disposed;
  disposed.replies = {std::nullopt};
  disposed.lose();
  EXPECT_EQ(disposed.pending(), std::chrono::seconds(4));  // inspection retried after a failure
  // Disposing cancels the waiting retry, and later losses are handed back to the caller with
  // false.
  disposed.recovery->dispose();
  EXPECT_EQ(disposed.pending(), std::chrono::milliseconds(0));
  EXPECT_FALSE(disposed.recovery->disconnected(message("Connection Error", "reset")));
}

TEST(RecoveryTest, TendlineSessionsRecoverThroughTheirConnectionRecord) {
  Harness h(true);
  // A requested wait of 1 second is raised to 2, the start of the back-off.
  h.replies = {base::Json{{"tendline", true}, {"retryAfterSeconds", 1}}};
  EXPECT_TRUE(h.recovery->disconnected(message("Connection Error", "password changed")));  // starts in a Tendline session
  EXPECT_EQ(h.statuses.back(), "Checking the Tendline session…");
  EXPECT_EQ(h.pending(), std::chrono::seconds(2));
  // Without retryAfterSeconds a Tendline reply waits 10 seconds.
  h.replies = {base::Json{{"tendline", true}, {"message", "Connection interrupted. Checking the Tendline session…"}}};
  h.fire();
  EXPECT_EQ(h.pending(), std::chrono::seconds(10));
  h.recovery->frameReceived();  // any first frame ends a Tendline recovery
  EXPECT_EQ(h.successes, 1);

  // When the customer closed the session, the separate callback replaces the general stop, so just
  // one of the two is told.
  h.replies = {base::Json{{"stop", true}, {"tendline", true}, {"customerClosed", true}, {"message", "closed"}}};
  h.lose();
  EXPECT_EQ(h.customerCloses, 1);
  EXPECT_TRUE(h.stops.empty());
}

// The main window's bridge against the demo service.
struct BridgeFixture {
  BridgeFixture() {
    // Signs in once for every test. The result is kept in a member because a fatal assertion can't
    // be used in a constructor; each test asserts it first.
    base::Json body{{"email", "admin@demo.test"}, {"password", "right-password"}, {"remembered", false}};
    signedIn = QCoro::waitFor(api->request("/api/login", body)).has_value();
  }
  // Asks the bridge as the main window would and waits for the result. No value means the request
  // itself failed, which differs from an answer that says stop.
  std::optional<base::Json> answer(const std::string& method, const std::string& peer) {
    return QCoro::waitFor(tarnwickRecoveryAnswer(api, [] { return true; }, method, base::Json(peer)));
  }
  std::string peerOf(const base::Json& device) { return managedPeerString(device["corvexaId"].get<std::string>(), "127.0.0.1"); }
  // Returns the first demo computer in the given state, as a reference into devices that lasts as
  // long as the fixture. "online" leaves out computers that are updating or paused, because those
  // answer differently. A state without a match throws instead of returning an empty record.
  const base::Json& device(const std::string& state) {
    for (const auto& d : devices)
      if ((state == "offline" && !jsonTrue(d, "online")) || (state == "updating" && d.contains("hostUpdate")) ||
          (state == "online" && jsonTrue(d, "online") && !d.contains("hostUpdate") && !jsonTrue(d, "paused")))
        return d;
    throw std::runtime_error("no such device");
  }
  // Declared before api and devices, whose initialisers use it; the order of these members
  // matters.
  ConsoleFixture f{9};
  std::shared_ptr<TarnwickApi> api = f.makeApi();
  bool signedIn = false;
  base::Json devices = f.service.devices()["devices"];
};

TEST(RecoveryBridgeTest, RegularComputersAnswerFromTheInventory) {
  BridgeFixture b;
  ASSERT_TRUE(b.signedIn);
  const std::string online = b.peerOf(b.device("online"));
  EXPECT_EQ(b.answer("tarnwick-recovery-inspect", online), (base::Json{{"regularHost", true}}));

  // The peer may carry a query, which does not prevent the computer from being found. The launch
  // link is then compared with the plain peer, so it has to lead back to the same computer.
  auto resume = b.answer("tarnwick-recovery-status", online + "?tarnwick-monitor=1");
  ASSERT_TRUE(resume && resume->contains("launchUrl"));
  EXPECT_TRUE(tarnwickRecoveryAuthority(online, (*resume)["launchUrl"].get<std::string>(), b.api->settings()));

  EXPECT_EQ(b.answer("tarnwick-recovery-status", b.peerOf(b.device("offline"))),
            (base::Json{{"message", "Computer is offline. Retrying automatically…"}}));
  EXPECT_EQ(b.answer("tarnwick-recovery-status", b.peerOf(b.device("updating"))),
            (base::Json{{"updating", true}, {"message", "Host is updating from 2.4.1 to 2.5.0. Waiting for it to return…"}}));
  // A well-formed number that is missing from the inventory means access was lost. The peers in
  // the loop below fail earlier, for a foreign host, no host or too short a number, and get a
  // different text.
  EXPECT_EQ(b.answer("tarnwick-recovery-status", "999999999/r@127.0.0.1:21216"),
            (base::Json{{"stop", true}, {"message", "Access to this computer is no longer available."}}));
  for (const char* bad : {"412000100/r@evil.example:21216", "412000100", "12/r@127.0.0.1:21216"})
    EXPECT_EQ(b.answer("tarnwick-recovery-status", bad), (base::Json{{"stop", true}, {"message", "Open this computer from the computer list."}}));

  // A server time beyond the whole numbers counts as none: the local clock stands in for it.
  base::Json inventory = b.f.service.devices();
  // The answer without any server time serves as the baseline. The answer for 1e300 must then
  // equal it in full.
  inventory.erase("serverTime");
  b.f.service.fixture().reply("GET", "/api/devices", Reply::json(200, inventory.dump()));
  const auto withoutTime = b.answer("tarnwick-recovery-status", b.peerOf(b.device("updating")));
  ASSERT_TRUE(withoutTime);
  inventory["serverTime"] = 1e300;
  b.f.service.fixture().reply("GET", "/api/devices", Reply::json(200, inventory.dump()));
  EXPECT_EQ(b.answer("tarnwick-recovery-status", b.peerOf(b.device("updating"))), withoutTime);

  // Being told to slow down is not final: stop is false and a wait is given, which the controller
  // turns into its next delay.
  b.f.service.fixture().reply("GET", "/api/devices", Reply::json(429, R"({"error":"slow down"})"));
  auto limited = b.answer("tarnwick-recovery-status", online);
  ASSERT_TRUE(limited);
  EXPECT_EQ((*limited)["retryAfterSeconds"], 60);
  EXPECT_EQ((*limited)["stop"], false);
  b.f.service.fixture().reply("GET", "/api/devices", Reply::json(200, R"({"serverTime":1})"));
  EXPECT_FALSE(b.answer("tarnwick-recovery-status", online));  // not a TarnwickError: the request fails

  // Comes last because the closed connection can't answer further questions in this test. It
  // yields the stop that asks the user to sign in.
  b.api->close();
  EXPECT_EQ(b.answer("tarnwick-recovery-status", online), (base::Json{{"stop", true}, {"message", "Sign in to Viewer again to reconnect."}}));
}

TEST(RecoveryBridgeTest, TendlineSessionsAnswerFromTheirConnection) {
  BridgeFixture b;
  ASSERT_TRUE(b.signedIn);
  // Goes through the whole Tendline path, from code to request to connection, because the bridge
  // answers from the connection that this leaves behind.
  auto requested = QCoro::waitFor(b.api->request("/api/tendline/request", base::Json{{"code", "12345678"}}));
  ASSERT_TRUE(requested);
  const std::string requestId = (*requested)["requestId"].get<std::string>();
  auto link = QCoro::waitFor(b.api->connectTendline(requestId));
  ASSERT_TRUE(link) << link.error().message;
  auto uri = TarnwickUri::parse(*link);
  // The key is part of what identifies the session. The same peer without it is stopped below as a
  // changed authorization.
  const std::string peer = uri->authority + uri->path + "?key=" + uri->lastQueryValue("key");
  // Inspection and status give the same answer for a Tendline session, so the controller learns
  // from its first question how long to wait.
  const base::Json interrupted{{"tendline", true}, {"message", "Connection interrupted. Checking the Tendline session…"}, {"retryAfterSeconds", 10}};
  EXPECT_EQ(b.answer("tarnwick-recovery-inspect", peer), interrupted);
  EXPECT_EQ(b.answer("tarnwick-recovery-status", peer), interrupted);
  EXPECT_EQ(b.answer("tarnwick-recovery-inspect", uri->authority + uri->path),
            (base::Json{{"stop", true}, {"message", "The Tendline authorization changed."}}));

  // The identifier has to be read first, since the replaced reply is registered under a path that
  // contains it.
  const std::string connection = *b.api->tendlineConnection("518000777");
  b.f.service.fixture().reply("GET", "/api/tendline/connections/" + connection,
                              Reply::json(200, R"({"state":"ended","reason":"tendline_customer_closed"})"));
  // The reason given by the service becomes customerClosed, the field that makes the controller
  // call its own callback for this case instead of the general stop.
  EXPECT_EQ(b.answer("tarnwick-recovery-inspect", peer),
            (base::Json{{"stop", true}, {"tendline", true}, {"customerClosed", true},
                        {"message", "The customer ended the session by closing the Tendline window."}}));
}

}  // namespace
}  // namespace tarnwick::app
