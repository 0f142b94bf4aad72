/*
 * Brings a dropped remote session back, from both ends. In the session window, a disconnect
 * message starts a round: an inspect question finds out which kind of session it is, and for a
 * regular computer repeated status questions follow until a launch link comes back and is handed
 * to the core. A received frame ends the round with success, and a stop ends recovery for good. In
 * the main window, the answering functions turn service replies into small JSON objects whose
 * members (stop, tendline, launchUrl, retryAfterSeconds) steer that loop. The overlay at the end
 * blocks the page and shows the progress message. Timers and replies carry the token of their
 * round, so late ones have no effect.
 */
#include "app/pages/technician/tarnwick_recovery.h"

#include <algorithm>
#include <array>
#include <cctype>

#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QResizeEvent>
#include <QTimer>

#include "app/service/tarnwick_launch_links.h"
#include "app/pages/technician/tarnwick_fleet.h"
#include "app/pages/technician/tarnwick_plain_dialog.h"
#include "app/pages/technician/tarnwick_presence.h"
#include "base/json/json_numbers.h"
#include "app/shell/text_helpers.h"
#include "base/strings/ascii.h"

namespace tarnwick::app {
namespace {

// Seconds to wait after a status pass, indexed by the attempt number clamped to 0..4: the first
// pass waits 2, the third 8, and the fifth and later ones 30.
constexpr std::array<int, 5> kBackOffSeconds = {2, 4, 8, 15, 30};

std::string messageOr(const base::Json& reply, std::string_view fallback) {
  if (reply.is_object() && reply.contains("message") && reply["message"].is_string()) return reply["message"].get<std::string>();
  return std::string(fallback);
}

std::optional<std::int64_t> integerMember(const base::Json& reply, const char* key) {
  if (!reply.is_object() || !reply.contains(key)) return std::nullopt;
  const auto& v = reply[key];
  if (v.is_number_integer()) return v.get<std::int64_t>();
  if (v.is_number_unsigned()) return static_cast<std::int64_t>(std::min<std::uint64_t>(v.get<std::uint64_t>(), INT64_MAX));
  return std::nullopt;
}

base::Json stopReply(std::string_view message) {
  base::Json r = base::Json::object();
  r["stop"] = true;
  r["message"] = std::string(message);
  return r;
}

}  // namespace

// The word list is checked first and wins over title and type: a "Connection Error" whose text
// mentions a password is not recoverable, because trying again cannot change a refusal or a
// deliberate close. The text is lowercased, so the words listed here must be lowercase too.
bool tarnwickRecoverable(const base::Json& message) {
  const std::string body = base::asciiLower(jsonText(message, "text"));
  for (const char* word : {"manually", "authorization", "permission", "paused", "revoked", "denied", "password"})
    if (body.find(word) != std::string::npos) return false;
  const std::string type = jsonText(message, "type");
  return jsonText(message, "title") == "Connection Error" || type == "restarting" || type == "restarting-show";
}

bool tarnwickCurrentUpdateRecovery(const base::Json& record, const base::Json& installedVersion, std::int64_t nowMs) {
  if (!record.is_object() || !record.contains("changed") || !record["changed"].is_number()) return false;
  // Both times are in milliseconds, and the record counts for 30 minutes (1,800,000 ms). A record
  // stamped later than nowMs has a negative age and is rejected; the negated test also rejects
  // NaN.
  const double age = static_cast<double>(nowMs) - record["changed"].get<double>();
  if (!(age >= 0 && age < 1'800'000)) return false;
  // A known installed version must be one end of the update. For an update from 1.4 to 1.5, an
  // installed 1.6 means the record is about something else. An unknown version skips this test.
  if (installedVersion.is_string() && !installedVersion.get<std::string>().empty()) {
    const std::string installed = installedVersion.get<std::string>();
    if (installed != jsonText(record, "fromVersion") && installed != jsonText(record, "version")) return false;
  }
  return true;
}

std::shared_ptr<TarnwickRecovery> TarnwickRecovery::create(std::string peer, bool tendline, TarnwickRecoveryCallbacks callbacks) {
  // The constructor is private, which rules out make_shared. The object has to live in a
  // shared_ptr because the timers and coroutines call weak_from_this and shared_from_this.
  return std::shared_ptr<TarnwickRecovery>(new TarnwickRecovery(std::move(peer), tendline, std::move(callbacks)));
}

TarnwickRecovery::TarnwickRecovery(std::string peer, bool tendline, TarnwickRecoveryCallbacks callbacks)
    : _peer(std::move(peer)), _tendline(tendline), _cb(std::move(callbacks)) {}

void TarnwickRecovery::report(std::string_view message) {
  if (_cb.status) _cb.status(std::string(message));
}

// Replaces the pending step, so at most one timer exists. The callback holds only a weak pointer,
// so a timer does not keep the object alive, and it passes on the token with which the step checks
// that its round is still running.
void TarnwickRecovery::arm(std::chrono::milliseconds delay, void (TarnwickRecovery::*step)(LifetimeToken), LifetimeToken g) {
  cancel();
  if (!_cb.arm) return;
  std::weak_ptr<TarnwickRecovery> weak = weak_from_this();
  _timer = _cb.arm(delay, [weak, step, g] {
    if (auto self = weak.lock()) (self.get()->*step)(g);
  });
}

bool TarnwickRecovery::disconnected(const base::Json& message) {
  if (_disposed) return false;
  const std::string title = jsonText(message, "title");
  // A Tendline session takes up every "Connection Error", whatever its text says; other sessions
  // go by tarnwickRecoverable. A refused "Connection Error" during a running recovery ends it with
  // that text, and any other refused message is left to the caller.
  if (!(_tendline && title == "Connection Error") && !tarnwickRecoverable(message)) {
    if (!_active || title != "Connection Error") return false;
    const std::string said = jsonText(message, "text");
    stop(said.empty() ? std::string(recovery_text::kSessionEnded) : said);
    return true;
  }
  // Once recovery has stopped, further recoverable messages are swallowed, so no second box
  // appears over the final one.
  if (_stopped) return true;
  // The connection dropped again while a resume was waiting for its first frame. The round goes on
  // with a status check in 2 seconds instead of sitting out the longer first-frame wait. If
  // recovery is active but not resuming, nothing is done here, as the round already has its next
  // step.
  if (_resuming) {
    _resuming = false;
    arm(std::chrono::seconds(2), &TarnwickRecovery::statusCheck, _round.token());
  } else if (!_active) {
    _active = true;
    report(recovery_text::kReconnecting);
    // Renewed before the token is taken, so steps left over from an earlier round fail current()
    // while this one passes.
    _round.renew();
    inspect(_round.token());
  }
  return true;
}

// Finds out how to go on. A Tendline session stays in this loop, which only watches for the end of
// the session while frameReceived reports the return; a regular computer moves on to statusCheck.
// No reply means another try in 4 seconds.
QCoro::Task<void> TarnwickRecovery::inspect(LifetimeToken g) {
  // Keeps the object alive across the co_await, even if its owner lets go meanwhile.
  auto self = shared_from_this();
  if (!_cb.askMainWindow) co_return;
  std::string method = "tarnwick-recovery-inspect", peer = _peer;
  std::optional<base::Json> reply = co_await _cb.askMainWindow(std::move(method), std::move(peer), kInspectLimit);
  if (!current(g)) co_return;
  if (!reply) {
    if (_active) arm(std::chrono::seconds(4), &TarnwickRecovery::inspectStep, g);
    co_return;
  }
  const base::Json& r = *reply;
  if (jsonTrue(r, "stop")) {
    stop(messageOr(r, recovery_text::kSessionEnded), jsonTrue(r, "tendline") && jsonTrue(r, "customerClosed"));
    co_return;
  }
  if (jsonTrue(r, "tendline")) {
    // A frame may have ended recovery while this question was under way. The round of a Tendline
    // session is not renewed then, so this test is what keeps the polling from starting again.
    if (!_active) co_return;
    report(messageOr(r, recovery_text::kCheckingTendline));
    auto retry = integerMember(r, "retryAfterSeconds");
    // The service's wait is held within 2 to 300 seconds: 0 becomes 2, 600 becomes 300, and a
    // missing value gives 10.
    const std::int64_t wait = retry ? std::clamp<std::int64_t>(*retry, 2, 300) : 10;
    arm(std::chrono::seconds(wait), &TarnwickRecovery::inspectStep, g);
    co_return;
  }
  if (jsonTrue(r, "regularHost")) {
    statusCheck(g);
    co_return;
  }
  stop(std::string(recovery_text::kReturnToViewer));
}

// Lets one status pass run at a time. A pass can still be waiting for the core's answer when a new
// disconnect asks for a check; that check then looks again in 2 seconds.
void TarnwickRecovery::statusCheck(LifetimeToken g) {
  if (!current(g)) return;
  if (!_checking) {
    _checking = true;
    statusPass(g);
  } else {
    arm(std::chrono::seconds(2), &TarnwickRecovery::statusCheck, g);
  }
}

QCoro::Task<void> TarnwickRecovery::statusPass(LifetimeToken g) {
  auto self = shared_from_this();
  // Clears _checking on every way out of the coroutine. It is declared after self and so destroyed
  // before it, while the object holding the flag still exists; a missed reset would block all
  // later passes.
  struct Checking {
    bool& flag;
    ~Checking() { flag = false; }
  } checking{_checking};
  if (!current(g) || !_cb.askMainWindow) co_return;
  // The delay is picked before the counter goes up, so the first pass uses entry 0.
  const std::chrono::seconds delay(kBackOffSeconds[static_cast<std::size_t>(std::clamp(_attempt, 0, 4))]);
  ++_attempt;
  std::string method = "tarnwick-recovery-status", peer = _peer;
  std::optional<base::Json> reply = co_await _cb.askMainWindow(std::move(method), std::move(peer), kStatusLimit);
  if (!current(g)) co_return;
  std::chrono::seconds wait = delay;
  bool networkFailure = !reply.has_value();
  if (reply && reply->is_object()) {
    const base::Json r = *reply;
    const std::string message = messageOr(r, recovery_text::kReconnecting);
    if (jsonTrue(r, "stop")) {
      stop(message, jsonTrue(r, "tendline") && jsonTrue(r, "customerClosed"));
      co_return;
    }
    bool resumeFailed = false;
    if (r.contains("launchUrl") && r["launchUrl"].is_string()) {
      const bool wasResuming = _resuming;
      // Set before the link is handed over, because the first frame may arrive before the core's
      // answer and frameReceived ignores frames of a regular computer unless a resume is under
      // way.
      _resuming = true;
      std::optional<std::string> answer;
      if (_cb.resume) {
        std::string link = r["launchUrl"].get<std::string>();
        answer = co_await _cb.resume(std::move(link), kResumeLimit);
      }
      // If the frame came during the wait, frameReceived has renewed the round, and the pass ends
      // here without arming anything.
      if (!current(g)) co_return;
      if (answer == "started") {
        // A disconnect during the wait cleared the flag and armed its own check in 2 seconds;
        // arming here would replace that with the 45 second wait for a first frame.
        if (!_resuming) co_return;
        arm(kFirstFrameLimit, &TarnwickRecovery::statusCheck, g);
        co_return;
      }
      if (!answer) {
        resumeFailed = true;  // a late frame still counts: resuming stays set
      } else {
        // The core did answer but did not start, so the flag returns to its earlier value.
        // "closed" and "invalid" are final; any other answer leads to another pass.
        _resuming = wasResuming;
        if (*answer == "closed" || *answer == "invalid") {
          stop(std::string(recovery_text::kCannotResume));
          co_return;
        }
      }
    }
    if (resumeFailed) {
      networkFailure = true;
    } else {
      report(message);
      // An updating host is asked again after 5 seconds whatever the back-off. A longer wait from
      // the reply wins, up to 300: with a delay of 8, a retryAfterSeconds of 60 gives 60, while 5
      // leaves it at 8.
      wait = jsonTrue(r, "updating") ? std::chrono::seconds(5) : delay;
      if (auto retry = integerMember(r, "retryAfterSeconds"); retry && *retry > wait.count())
        wait = std::chrono::seconds(std::clamp<std::int64_t>(*retry, 1, 300));
    }
  }
  if (networkFailure) {
    report(recovery_text::kWaitingForNetwork);
    wait = delay;
  }
  // Checked again because the status callback has just run and may have ended or disposed this
  // recovery.
  if (current(g)) arm(wait, &TarnwickRecovery::statusCheck, g);
}

void TarnwickRecovery::frameReceived() {
  if (_disposed || _stopped || !_active) return;
  // A Tendline session needs no resume link, so any frame during recovery proves it is back. For a
  // regular computer the frame counts only once a resume has been started.
  if (!_tendline && !_resuming) return;
  cancel();
  // Ends the remaining steps of a regular computer's round. For Tendline the token stays valid, so
  // an inspect reply still on its way can deliver a stop.
  if (!_tendline) _round.renew();
  _resuming = false;
  _active = false;
  _attempt = 0;
  if (_cb.success) _cb.success();
}

// The final state: _stopped is not cleared again, so another recovery needs a new object. Renewing
// the round first makes replies still on their way harmless before the callback runs. Exactly one
// kind of ending is reported, customerClosed or stopped.
void TarnwickRecovery::stop(std::string message, bool customerClose) {
  cancel();
  _round.renew();
  _stopped = true;
  _resuming = false;
  _active = false;
  if (_tendline && customerClose) {
    if (_cb.customerClosed) _cb.customerClosed();
  } else if (_cb.stopped) {
    _cb.stopped(message);
  }
}

// After this no step continues: coroutines still waiting hold the object, wake up, fail current()
// and return without calling back.
void TarnwickRecovery::dispose() {
  _disposed = true;
  _round.renew();
  cancel();
}

// The main window's bridge.

namespace {

// A TarnwickError to answer with, or none when the request is to fail.
base::Json tendlineInterrupted() {
  // Carries no stop member, so the session window shows the message and asks again in 10 seconds.
  base::Json interrupted = base::Json::object();
  interrupted["tendline"] = true;
  interrupted["message"] = std::string(recovery_text::kTendlineInterrupted);
  interrupted["retryAfterSeconds"] = 10;
  return interrupted;
}

// With an error, the session window gets its message and can be told to stop. Without one, the
// whole request fails and is retried like a network failure.
struct StatusFailure {
  std::optional<TarnwickError> error;
};

QCoro::Task<std::optional<base::Json>> tendlineAnswer(std::shared_ptr<TarnwickApi> api, std::function<bool()> stillActive,
                                                     std::string digits, std::string peer, std::string connectionId) {
  if (!api->tendlinePeerMatches(digits, peer)) co_return stopReply(recovery_text::kTendlineChanged);
  auto reply = co_await api->request("/api/tendline/connections/" + tarnwickPathSegment(connectionId));
  // The same conditions are tested again because sign-in, connection or peer may have changed
  // during the request; even a successful reply is then dropped, as it belongs to the earlier
  // authorization.
  if (!stillActive() || !api->hasSession() || api->tendlineConnection(digits) != connectionId ||
      !api->tendlinePeerMatches(digits, peer))
    co_return stopReply(recovery_text::kTendlineChanged);
  if (!reply) {
    const TarnwickError& e = reply.error();
    // Being signed out, 403 and 404 are final for this connection. Other failures count as an
    // interruption, asked again after 10 seconds, or after 60 when the service answers 429.
    if (e.signedOut || e.statusCode == 403 || e.statusCode == 404) {
      base::Json r = stopReply(e.message);
      r["tendline"] = true;
      co_return r;
    }
    base::Json interrupted = tendlineInterrupted();
    if (e.statusCode == 429) interrupted["retryAfterSeconds"] = 60;
    co_return interrupted;
  }
  co_return tarnwickTendlineAnswer(*reply);
}

// Steps of a regular computer's status; a TarnwickError is answered, anything else fails.
QCoro::Task<TarnwickExpected<base::Json, StatusFailure>> regularStatus(std::shared_ptr<TarnwickApi> api, std::string digits) {
  using Out = TarnwickExpected<base::Json, StatusFailure>;
  // The requests run in a fixed order: inventory, update state, then connect. A launch link is
  // asked for only when the computer is found, allowed, online and not in the middle of an update.
  auto inventory = co_await api->request("/api/devices");
  if (!inventory) co_return Out(std::unexpected(StatusFailure{inventory.error()}));
  auto pick = tarnwickRecoveryComputer(*inventory, digits);
  if (!pick) co_return Out(std::unexpected(StatusFailure{}));
  if (pick->answer) co_return std::move(*pick->answer);
  const base::Json record = std::move(pick->record);
  auto base = "/api/devices/" + tarnwickPathSegment(jsonText(record, "id"));
  auto update = co_await api->request(base + "/update");
  if (!update) co_return Out(std::unexpected(StatusFailure{update.error()}));
  if (auto answer = tarnwickUpdateAnswer(record, *inventory, *update, QDateTime::currentMSecsSinceEpoch()))
    co_return std::move(*answer);
  auto link = co_await api->connect(jsonText(record, "id"), digits, false);
  if (!link) co_return Out(std::unexpected(StatusFailure{link.error()}));
  base::Json r = base::Json::object();
  r["launchUrl"] = *link;
  co_return r;
}

}  // namespace

base::Json tarnwickTendlineAnswer(const base::Json& reply) {
  // Anything but an explicit "ended", a missing state included, keeps the session waiting rather
  // than ending it.
  if (jsonText(reply, "state") != "ended") return tendlineInterrupted();
  const std::string reason = jsonText(reply, "reason");
  base::Json r = base::Json::object();
  r["stop"] = true;
  r["tendline"] = true;
  r["customerClosed"] = reason == "tendline_customer_closed";
  r["message"] = std::string(reason == "tendline_customer_closed" ? recovery_text::kCustomerClosed
                             : reason == "tendline_expired"       ? recovery_text::kTendlineExpired
                                                                  : recovery_text::kTendlineEnded);
  return r;
}

std::optional<TarnwickRecoveryPick> tarnwickRecoveryComputer(const base::Json& inventory, std::string_view digits) {
  if (!inventory.contains("devices") || !inventory["devices"].is_array()) return std::nullopt;
  const base::Json* computer = nullptr;
  int found = 0;
  for (const auto& d : inventory["devices"]) {
    if (!d.is_object() || !d.contains("corvexaId")) continue;
    const auto& id = d["corvexaId"];
    // The identifier may be a JSON string or a number. A string is compared without the quotes
    // dump() would add; the number 123456789 dumps to the same digits.
    if ((id.is_string() ? id.get<std::string>() : id.dump()) != digits) continue;
    computer = &d;
    ++found;
  }
  if (found == 0) return TarnwickRecoveryPick{{}, stopReply(tarnwick_text::kAccessNoLongerAvailable)};
  // Two records with the same digits leave it open which computer is meant, so none is picked. The
  // request then fails and is tried again instead of stopping recovery.
  if (found > 1) return std::nullopt;
  if (!jsonTrue(*computer, "remoteEnabled")) return TarnwickRecoveryPick{{}, stopReply(recovery_text::kRemoteUnavailable)};
  if (jsonText(*computer, "id").empty()) return std::nullopt;
  return TarnwickRecoveryPick{*computer, std::nullopt};
}

std::optional<base::Json> tarnwickUpdateAnswer(const base::Json& record, const base::Json& inventory, const base::Json& update,
                                               std::int64_t localNowMs) {
  const base::Json serverTime = inventory.value("serverTime", base::Json());
  // The service's time is preferred because the update record and presence are judged against it;
  // the local clock steps in only when the inventory has no usable time.
  const std::int64_t now = base::truncatedInteger(serverTime).value_or(localNowMs);
  base::Json installed = update.value("installedVersion", base::Json());
  if (!(installed.is_string() && !installed.get<std::string>().empty())) installed = record.value("version", base::Json());
  const base::Json recovery = update.value("recovery", base::Json());
  // The update is looked at before presence, since a host that is installing may well be offline,
  // and "updating" tells more than "offline". A completed update that is also ready falls through
  // to the presence test.
  if (tarnwickCurrentUpdateRecovery(recovery, installed, now)) {
    const std::string phase = jsonText(recovery, "phase");
    base::Json r = base::Json::object();
    r["updating"] = true;
    if (phase == "installing") {
      r["message"] = "Host is updating from " + jsonText(recovery, "fromVersion") + " to " + jsonText(recovery, "version") +
                     ". Waiting for it to return…";
      return r;
    }
    if (phase == "completed" && !jsonTrue(recovery, "ready")) {
      r["message"] = "Host installed " + jsonText(recovery, "version") + ". Waiting for its online confirmation…";
      return r;
    }
  }
  if (!TarnwickPresence::onlineAt(record, now)) {
    base::Json r = base::Json::object();
    r["message"] = std::string(recovery_text::kOffline);
    return r;
  }
  // Nothing to wait for: the caller may request a launch link.
  return std::nullopt;
}

QCoro::Task<std::optional<base::Json>> tarnwickRecoveryAnswer(std::shared_ptr<TarnwickApi> api, std::function<bool()> stillActive,
                                                             std::string method, base::Json argument) {
  if (!api || !api->hasSession()) co_return stopReply(recovery_text::kSignInToReconnect);
  const std::string peer = argument.is_string() ? argument.get<std::string>() : std::string();
  const std::string digits = argument.is_string() ? tarnwickPeerId(peer, api->settings()) : std::string();
  if (digits.empty()) co_return stopReply(tarnwick_text::kOpenFromComputerList);
  // A Tendline connection is answered the same way for both methods, so this comes before the
  // method is looked at.
  if (auto connection = api->tendlineConnection(digits))
    co_return co_await tendlineAnswer(api, std::move(stillActive), digits, peer, *connection);
  if (method == "tarnwick-recovery-inspect") {
    base::Json r = base::Json::object();
    r["regularHost"] = true;
    co_return r;
  }
  if (method != "tarnwick-recovery-status") co_return std::nullopt;
  auto answer = co_await regularStatus(api, digits);
  if (answer) co_return std::move(*answer);
  if (!answer.error().error) co_return std::nullopt;
  const TarnwickError& e = *answer.error().error;
  base::Json r = base::Json::object();
  // False for errors that may pass: the session window then shows the message and goes on with its
  // back-off. The 60 seconds for a 429 exceed the longest back-off of 30, so they take effect.
  r["stop"] = e.signedOut || e.statusCode == 403 || e.statusCode == 404;
  r["message"] = e.message;
  if (e.statusCode == 429) r["retryAfterSeconds"] = 60;
  co_return r;
}

// The overlay.

namespace {

// A small turning arc while the banner shows.
class Spinner final : public QWidget {
 public:
  explicit Spinner(QWidget* parent) : QWidget(parent) {
    setFixedSize(16, 16);
    _turn.setInterval(80);
    QObject::connect(&_turn, &QTimer::timeout, this, [this] {
      // Twelve steps of 30 degrees at 80 ms make one turn in just under a second.
      _angle = (_angle + 30) % 360;
      update();
    });
  }
  void setRunning(bool on) { on ? _turn.start() : _turn.stop(); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(palette().color(QPalette::Highlight), 2);
    p.setPen(pen);
    // Qt counts arc angles in sixteenths of a degree, counter-clockwise, so the negative start
    // turns the arc clockwise. The inset of 2 keeps the 2 pixel pen inside the 16 pixel square.
    p.drawArc(QRectF(2, 2, 12, 12), -_angle * 16, 270 * 16);
  }

 private:
  QTimer _turn;
  int _angle = 0;
};

}  // namespace

TarnwickRecoveryOverlay::TarnwickRecoveryOverlay(QWidget* body, QWidget* blockLayer, std::function<void()> onDisconnect,
                                                 std::uint32_t surface, std::uint32_t text, QWidget* parent)
    : QWidget(parent), _body(body), _blockLayer(blockLayer) {
  setObjectName("TarnwickRecoveryOverlay");
  // Reparenting hands the body to this widget, which deletes it with its other children; the same
  // goes for the block layer below.
  if (_body) _body->setParent(this);
  _banner = new QWidget(this);
  _banner->setObjectName("recovery-banner");
  _banner->setAttribute(Qt::WA_StyledBackground);
  _banner->setStyleSheet(QString("#recovery-banner { background: %1; border-radius: 12px; border: 1px solid rgba(128,128,128,0.35); }"
                                 "#recovery-banner QLabel { color: %2; }")
                             .arg(widget_helpers::cssRgba(surface), widget_helpers::cssRgba(text)));
  auto* row = new QHBoxLayout(_banner);
  row->setContentsMargins(16, 10, 10, 10);
  row->setSpacing(10);
  auto* spinner = new Spinner(_banner);
  _spinner = spinner;
  row->addWidget(spinner);
  _message = new QLabel(_banner);
  _message->setObjectName("recovery-message");
  _message->setWordWrap(true);
  row->addWidget(_message, 1);
  auto* disconnect = new QPushButton("Disconnect", _banner);
  disconnect->setObjectName("recovery-disconnect");
  disconnect->setFlat(true);
  disconnect->setCursor(Qt::PointingHandCursor);
  QObject::connect(disconnect, &QPushButton::clicked, this, [onDisconnect] {
    if (onDisconnect) onDisconnect();
  });
  row->addWidget(disconnect);
  _banner->hide();
  if (_blockLayer) {
    _blockLayer->setParent(this);
    _blockLayer->raise();
  }
}

// Blocking and the banner are separate: blocked with an empty message holds the page without
// banner or spinner, as when recovery has given up.
void TarnwickRecoveryOverlay::setState(bool blocked, const std::string& message) {
  _blocked = blocked;
  if (_body) _body->setAttribute(Qt::WA_TransparentForMouseEvents, blocked);
  if (_body) _body->setEnabled(!blocked);
  _message->setText(QString::fromStdString(message));
  _banner->setVisible(!message.empty());
  // The member is a plain QWidget pointer because Spinner is local to this source; the cast relies
  // on the constructor storing nothing else there.
  static_cast<Spinner*>(_spinner)->setRunning(!message.empty());
  if (_blockLayer) _blockLayer->raise();
  place();
}

void TarnwickRecoveryOverlay::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  place();
}

void TarnwickRecoveryOverlay::place() {
  if (_body) _body->setGeometry(rect());
  const int width = std::max(0, this->width() - 48);
  // Leaves 24 pixels on each side and stops at 640: an overlay 1000 wide gives 640, one 600 wide
  // gives 552, and one 300 wide gives 252. The width is fixed before adjustSize so that the height
  // fits the wrapped message.
  _banner->setFixedWidth(std::min(width, std::max(360, std::min(width, 640))));
  _banner->adjustSize();
  _banner->move((this->width() - _banner->width()) / 2, 12);
  _banner->raise();
  if (_blockLayer) {
    _blockLayer->setGeometry(rect());
    // Raised after the banner, so the block layer ends up on top.
    _blockLayer->raise();
  }
}

}  // namespace tarnwick::app
