/*
 * Turns calls to the web service into JSON objects or TarnwickError values, and streams backup
 * archives to disk. A request goes through _exchange, which sends it by way of the session, and
 * _interpret, which sorts the reply by status; a Failure from either is put into its final form by
 * _mapFailure. The token from _session.signIn() travels along, so that a late reply to an old
 * request does not end a newer sign-in. downloadDunmere talks to the session directly, because its
 * body goes to a file in pieces, and joins the same error path when nothing was streamed.
 */
#include "app/service/tarnwick_api.h"

#include <algorithm>
#include <cctype>
#include <nlohmann/json.hpp>

#include <QCoreApplication>
#include <QMetaObject>

#include "app/service/tarnwick_launch_links.h"
#include "base/http/http_client.h"
#include "platform/fs/staged_download.h"

namespace tarnwick::app {
namespace {


constexpr std::string_view kLogin = "/api/login";
constexpr std::string_view kLogout = "/api/logout";
constexpr std::string_view kTendlineRequest = "/api/tendline/request";
// Error bodies of this size or more are not parsed, so 4095 bytes is the longest one read for a
// message.
constexpr std::size_t kMaxErrorBodyBytes = 4096;
// Counted in code points, not bytes; a 429 with a longer text gets the general too-many-attempts
// message instead.
constexpr std::size_t kMaxTendlineErrorChars = 512;

// What a path means for the sign-in; the default, with each flag false, serves ordinary calls.
struct PathRule {
  bool beginsSignIn = false;
  bool fresh = false;
  bool completesSignIn = false;  // the reply becomes the session when confirmed and not pending
};

// Matches the whole path, so a known path with a query string added would get the default rule.
PathRule ruleFor(std::string_view path) {
  if (path == kLogin || path == "/api/sign-in/start" || path == "/api/email-sign-in/start") return {true, true, false};
  if (path == "/api/sign-in/complete" || path == "/api/email-sign-in/complete") return {false, true, true};
  return {};
}

// A login reply counts without further conditions, a completing path only if the request said
// confirm and the reply is not pending: {"confirm":true} answered by {"pending":true} leaves the
// session as it was. Only the JSON value true counts, not 1 or "true". `reply` must be an object,
// since value() throws on other types.
bool becomesSession(std::string_view path, const PathRule& rule, const std::optional<base::Json>& body, const base::Json& reply) {
  if (path == kLogin) return true;
  if (!rule.completesSignIn) return false;
  bool confirmed = body && body->is_object() && body->value("confirm", base::Json()) == true;
  bool pending = reply.value("pending", base::Json()) == true;
  return confirmed && !pending;
}

TarnwickError withStatus(std::string_view message, int status) {
  TarnwickError e = TarnwickError::plain(message);
  e.statusCode = status;
  return e;
}

TarnwickError signedOut(std::string_view message) {
  TarnwickError e = TarnwickError::plain(message);
  e.signedOut = true;
  return e;
}

// Gives nullopt for a body that is too long or malformed, so that callers fall back to a fixed
// message instead of failing.
std::optional<base::Json> parseSmallObject(const std::string& body) {
  if (body.size() >= kMaxErrorBodyBytes) return std::nullopt;
  auto json = base::parseStrict(body, {.maxBytes = kMaxErrorBodyBytes});
  if (!json) return std::nullopt;
  return std::move(*json);
}

// Characters as the user sees them (UTF-8 code points), not bytes.
std::size_t characterCount(std::string_view s) {
  // Skips continuation bytes, which have the form 10xxxxxx: "é" is C3 A9, and only C3 is counted,
  // giving 1.
  return static_cast<std::size_t>(std::count_if(s.begin(), s.end(), [](unsigned char c) { return (c & 0xC0) != 0x80; }));
}

}  // namespace

// Percent-encoding leaves dots alone, and a segment of "." or ".." would be folded away
// by the transfer layer, sending the request to another path; its dots are encoded so
// that the segment stays a name.
std::string tarnwickPathSegment(std::string_view text) {
  if (text == "." || text == "..") return text.size() == 1 ? "%2E" : "%2E%2E";
  return base::http::percentEncode(text);
}

// Keeps a finished error apart from a session failure, whose wording still depends on whether the
// sign-in is alive when _mapFailure runs.
struct TarnwickApi::Failure {
  std::optional<TarnwickError> error;  // final: passes unchanged
  TarnwickSessionFailure session;      // when `error` is empty
};

std::optional<int> tarnwickRetryAfter(const std::optional<std::string>& header) {
  if (!header) return std::nullopt;
  std::string_view v = *header;
  while (!v.empty() && std::isspace(static_cast<unsigned char>(v.front()))) v.remove_prefix(1);
  while (!v.empty() && std::isspace(static_cast<unsigned char>(v.back()))) v.remove_suffix(1);
  // Refuses signs, fractions and the date form of the header, as well as a value of blanks only.
  if (v.empty() || !std::all_of(v.begin(), v.end(), [](unsigned char c) { return std::isdigit(c); })) return std::nullopt;
  long long seconds = 0;
  // Capping at each digit keeps a very long number from overflowing: the largest intermediate
  // value is 1000 * 10 + 9. "120" ends as 60 and "0" as 1 after the clamp below.
  for (char c : v) seconds = std::min<long long>(seconds * 10 + (c - '0'), 1000);
  return static_cast<int>(std::clamp<long long>(seconds, 1, 60));
}

// The options are moved from as the members are built, so the client and the session read
// _settings, not options.settings. This relies on _settings, _credentials and _client being
// declared before _session. options.clock is dereferenced and must not be null.
TarnwickApi::TarnwickApi(TarnwickApiOptions options)
    : _settings(std::move(options.settings)),
      _credentials(std::move(options.credentials)),
      _client(_settings.caFile),
      _session(_client, _credentials,
               options.deviceKey ? std::move(options.deviceKey) : std::make_shared<TarnwickSystemDeviceKey>(_settings.host()),
               _settings, *options.clock) {}

// Runs before the members are destroyed, so the client is closed while the session built on it
// still exists.
TarnwickApi::~TarnwickApi() { _client.close(); }

// The session is closed before the client it sends through; with the maps emptied, later Tendline
// lookups find nothing.
void TarnwickApi::close() {
  _tendlineConnections.clear();
  _tendlinePeers.clear();
  _session.close();
  _client.close();
}

// A number without a remembered authorization matches no peer, not even an empty one.
bool TarnwickApi::tendlinePeerMatches(const std::string& digits, const std::string& peer) const {
  auto it = _tendlinePeers.find(digits);
  return it != _tendlinePeers.end() && it->second == peer;
}

// Gives nullopt unless connectTendline has succeeded for this number since the maps were last
// emptied.
std::optional<std::string> TarnwickApi::tendlineConnection(const std::string& digits) const {
  auto it = _tendlineConnections.find(digits);
  if (it == _tendlineConnections.end()) return std::nullopt;
  return it->second;
}

// Clears the client's own state before the first suspension, so that code running during the wait
// no longer finds old connections. If the session cannot forget, the error is flagged signedOut,
// and callers report it in place of their own message.
QCoro::Task<TarnwickResult<void>> TarnwickApi::_forget() {
  _tendlineConnections.clear();
  _tendlinePeers.clear();
  restoreRetry = false;
  restoreNotice.reset();
  auto forgotten = co_await _session.forget();
  if (!forgotten) co_return std::unexpected(signedOut(tarnwick_text::kSignedOutUnlock));
  co_return TarnwickResult<void>{};
}

QCoro::Task<TarnwickResult<base::Json>> TarnwickApi::request(std::string path, std::optional<base::Json> body) {
  // Held in the coroutine frame so that `this` outlives each co_await. For a client not owned by a
  // shared_ptr, lock() gives null, where shared_from_this() would throw.
  auto keepAlive = weak_from_this().lock();
  // Must come before the token is taken, so that g stands for the sign-in this request begins and
  // not for the one it replaces.
  if (ruleFor(path).beginsSignIn) _session.beginAuthentication();
  const LifetimeToken g = _session.signIn();
  auto reply = co_await _exchange(path, body, g);
  if (!reply) co_return co_await _mapFailure(path, g, std::move(reply.error()));
  // If another sign-in took over while the logout was under way, g has expired and the new one is
  // left alone.
  if (path == kLogout && g.alive()) {
    if (auto forgotten = co_await _forget(); !forgotten) co_return std::unexpected(forgotten.error());
  }
  co_return std::move(*reply);
}

QCoro::Task<TarnwickExpected<base::Json, TarnwickApi::Failure>> TarnwickApi::_exchange(const std::string& path,
                                                                                   const std::optional<base::Json>& body,
                                                                                   LifetimeToken g) {
  TarnwickPreparedRequest prepared;
  // An empty JSON object still makes a POST; only a missing body makes a GET.
  prepared.method = body ? "POST" : "GET";
  prepared.url = _settings.origin + path;
  prepared.headers = {{"Origin", _settings.origin}, {"Accept", "application/json"}};
  if (body) {
    prepared.headers.emplace_back("Content-Type", "application/json; charset=utf-8");
    // A body text that is not UTF-8 cannot be written as JSON; it fails here like any
    // other local check instead of escaping to the page as an exception.
    bool written = true;
    try {
      prepared.body = base::dumpCompact(*body);
    } catch (const base::Json::exception&) {
      written = false;
    }
    // This text does not reach the user: _mapFailure turns a failure of kind Error into
    // kCannotReach.
    if (!written) co_return std::unexpected(Failure{std::nullopt, TarnwickSessionFailure::error("request body is not UTF-8 JSON")});
  }
  auto sent = co_await _session.send(std::move(prepared), ruleFor(path).fresh);
  if (!sent) co_return std::unexpected(Failure{std::nullopt, sent.error()});
  // _interpret takes the path, the body and the reply by reference; they stay valid because this
  // frame waits until it ends.
  co_return co_await _interpret(path, body, g, *sent);
}

// The order of the checks matters: a 401 comes first because it ends the session, and the special
// Tendline answers come before the general handling of 429. Success is next, and what remains is
// reduced to a message and a status.
QCoro::Task<TarnwickExpected<base::Json, TarnwickApi::Failure>> TarnwickApi::_interpret(const std::string& path,
                                                                                    const std::optional<base::Json>& body,
                                                                                    LifetimeToken g,
                                                                                    const base::http::Response& reply) {
  auto fail = [](TarnwickError e) { return std::unexpected(Failure{std::move(e), {}}); };
  const int status = static_cast<int>(reply.status);
  if (status == 401) {
    // Checked before _forget, since this 401 speaks of a sign-in that has already been replaced.
    if (g.expired()) co_return fail(TarnwickError::plain(tarnwick_text::kSignInChanged));
    if (auto forgotten = co_await _forget(); !forgotten) co_return fail(forgotten.error());
    if (path != kLogin) co_return fail(signedOut(tarnwick_text::kSessionEnded));
    auto answer = parseSmallObject(reply.body);
    // The password step got far enough for a code to be asked for; the flag lets the caller tell
    // this from a refusal.
    if (answer && answer->value("mfaRequired", base::Json()) == true) {
      TarnwickError e = TarnwickError::plain(tarnwick_text::kEnterCode);
      e.mfaRequired = true;
      co_return fail(e);
    }
    // The message depends on what was sent: a login with "code":"123456" is told that the code was
    // not verified, one with a missing or empty code to check the email and password.
    auto code = body && body->is_object() ? body->value("code", base::Json()) : base::Json();
    bool codeSent = code.is_string() && !code.get<std::string>().empty();
    co_return fail(TarnwickError::plain(codeSent ? tarnwick_text::kCodeNotVerified : tarnwick_text::kCheckEmailPassword));
  }
  // Keeps the service's own wording for two exact pairs, 404 with CODE_UNAVAILABLE and 429 with
  // RATE_LIMITED. Other combinations fall through to the rules below.
  if (path == kTendlineRequest && (status == 404 || status == 429)) {
    if (auto answer = parseSmallObject(reply.body)) {
      std::string code = answer->value("code", base::Json()).is_string() ? (*answer)["code"].get<std::string>() : "";
      auto error = answer->value("error", base::Json());
      bool coded = (status == 404 && code == "CODE_UNAVAILABLE") || (status == 429 && code == "RATE_LIMITED");
      if (coded && error.is_string()) {
        std::size_t n = characterCount(error.get<std::string>());
        if (n >= 1 && n <= kMaxTendlineErrorChars) co_return fail(withStatus(error.get<std::string>(), status));
      }
    }
  }
  if (status >= 200 && status <= 299) {
    // The limit follows the body's own length, so a successful reply is not refused here for its
    // size.
    auto parsed = base::parseStrict(reply.body, {.maxBytes = reply.body.size() + 1});
    if (!parsed) co_return std::unexpected(Failure{std::nullopt, TarnwickSessionFailure::error("reply is not a JSON object")});
    if (becomesSession(path, ruleFor(path), body, *parsed)) {
      auto nativeSession = parsed->value("nativeSession", base::Json());
      bool remembered = parsed->value("remembered", base::Json()) == true;
      // Must succeed before the reply is handed on, or the caller would take the sign-in as done
      // with no session behind it. A missing nativeSession is passed as null.
      auto accepted = co_await _session.accept(nativeSession, remembered, g);
      if (!accepted) co_return std::unexpected(Failure{std::nullopt, accepted.error()});
      // A new sign-in settles an earlier failed restore, so there is nothing left to retry.
      restoreRetry = false;
      restoreNotice = _session.notice();
    }
    co_return std::move(*parsed);
  }
  if (status == 429) {
    TarnwickError e = withStatus(tarnwick_text::kTooManyAttempts, 429);
    // Stays empty when the header is missing or not a whole number; otherwise it lies between 1
    // and 60.
    e.retryAfter = tarnwickRetryAfter(reply.header("retry-after"));
    co_return fail(e);
  }
  if (status == 503) co_return fail(withStatus(tarnwick_text::kVerificationUnavailable, 503));
  std::optional<base::Json> answer;
  // A long body is left unread and ends in the general message with its status, while a short one
  // must be JSON. A 502 with a 300-byte HTML page therefore becomes kCannotReach, and one with
  // 5000 bytes becomes kRequestNotCompleted with status 502.
  if (reply.body.size() < kMaxErrorBodyBytes) {
    auto parsed = base::parseStrict(reply.body, {.maxBytes = kMaxErrorBodyBytes, .requireObject = false});
    if (!parsed) co_return std::unexpected(Failure{std::nullopt, TarnwickSessionFailure::error("reply is not JSON")});
    answer = std::move(*parsed);
  }
  // The service's own text is passed on only below 500; server errors get the general message.
  if (status < 500 && answer && answer->is_object() && answer->contains("error") && (*answer)["error"].is_string())
    co_return fail(withStatus((*answer)["error"].get<std::string>(), status));
  co_return fail(withStatus(tarnwick_text::kRequestNotCompleted, status));
}

// An expired session is forgotten only while g is alive. Expiry of a replaced sign-in, like other
// kinds except Error, becomes kSignInChanged. The result holds an error on each path, so
// downloadDunmere reads error() without a check.
QCoro::Task<TarnwickResult<base::Json>> TarnwickApi::_mapFailure(const std::string& path, LifetimeToken g, Failure failure) {
  TarnwickError mapped;
  if (failure.error) {
    mapped = std::move(*failure.error);
  } else if (failure.session.kind == TarnwickSessionFailure::Kind::Expired && g.alive()) {
    auto forgotten = co_await _forget();
    mapped = forgotten ? signedOut(tarnwick_text::kSessionEnded) : forgotten.error();
  } else if (failure.session.kind != TarnwickSessionFailure::Kind::Error) {
    mapped = TarnwickError::plain(tarnwick_text::kSignInChanged);
  } else {
    mapped = TarnwickError::plain(tarnwick_text::kCannotReach);
  }
  // Signing out always ends the local session, whatever the service said.
  if (path == kLogout && g.alive()) {
    // A failure to forget takes the place of the service's error, because the user needs to know
    // that the local sign-out did not complete.
    if (auto forgotten = co_await _forget(); !forgotten) mapped = forgotten.error();
  }
  co_return std::unexpected(std::move(mapped));
}

QCoro::Task<TarnwickResult<bool>> TarnwickApi::restore() {
  auto keepAlive = weak_from_this().lock();
  // Left true when the restore is merely unavailable, so that it can be tried again; _forget
  // clears it on expiry and the success path further down clears it too.
  restoreRetry = true;
  auto restored = co_await _session.restore();
  if (!restored) {
    if (restored.error().kind == TarnwickSessionFailure::Kind::Expired) {
      auto forgotten = co_await _forget();
      co_return std::unexpected(forgotten ? signedOut(tarnwick_text::kSessionEnded) : forgotten.error());
    }
    co_return std::unexpected(TarnwickError::plain(tarnwick_text::kAutomaticSignInUnavailable));
  }
  restoreNotice = _session.notice();
  restoreRetry = false;
  if (*restored) {
    // The empty object makes the resume call a POST. It is sent only if a sign-in was restored;
    // without one the method returns false and the service is not asked to resume.
    base::Json empty = base::Json::object();
    auto resumed = co_await request("/api/session/resume", std::move(empty));
    if (!resumed) co_return std::unexpected(resumed.error());
  }
  co_return *restored;
}

QCoro::Task<TarnwickResult<std::string>> TarnwickApi::connect(std::string deviceId, std::string peerId, bool files) {
  auto keepAlive = weak_from_this().lock();
  // An empty id would yield "/api/devices//connect", a different path.
  if (deviceId.empty()) co_return std::unexpected(TarnwickError::plain(tarnwick_text::kConnectionAuthorizationInvalid));
  base::Json body = base::Json::object();
  body["mode"] = files ? "files" : "desktop";
  std::string path = "/api/devices/" + tarnwickPathSegment(deviceId) + "/connect";
  auto reply = co_await request(std::move(path), std::move(body));
  if (!reply) co_return std::unexpected(reply.error());
  auto url = reply->value("launchUrl", base::Json());
  // A missing or non-string launchUrl is checked as empty text. The caller gets the link in the
  // form the check returns, not the service's raw string.
  auto link = checkConnectLink(url.is_string() ? url.get<std::string>() : "", peerId, files, _settings);
  if (!link) co_return std::unexpected(TarnwickError::plain(tarnwick_text::kConnectionAuthorizationInvalid));
  co_return *link;
}

QCoro::Task<TarnwickResult<std::string>> TarnwickApi::connectTendline(std::string requestId) {
  auto keepAlive = weak_from_this().lock();
  if (requestId.empty()) co_return std::unexpected(TarnwickError::plain(tarnwick_text::kTendlineAuthorizationInvalid));
  std::string path = "/api/tendline/requests/" + tarnwickPathSegment(requestId) + "/connect";
  base::Json empty = base::Json::object();
  auto reply = co_await request(std::move(path), std::move(empty));
  if (!reply) co_return std::unexpected(reply.error());
  auto authorization = checkTendlineReply(*reply, _settings);
  if (!authorization) co_return std::unexpected(TarnwickError::plain(tarnwick_text::kTendlineAuthorizationInvalid));
  // Both maps are written together, and only after the reply passed its check, so a number has a
  // connection id and a peer from the same authorization. A later authorization for that number
  // replaces both.
  _tendlineConnections[authorization->target] = authorization->connectionId;
  _tendlinePeers[authorization->target] = authorization->authorizedPeer;
  co_return authorization->link;
}

namespace {

// 36 characters of lower-case hexadecimal digits and hyphens.
bool backupIdForm(const std::string& s) {
  // Checks length and alphabet, not the places of the hyphens. As neither a slash nor a dot
  // passes, an accepted id can go into the URL and the partial file's name without encoding.
  return s.size() == 36 && std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || c == '-'; });
}

// Nineteen digits is the longest value that cannot overflow: 9,999,999,999,999,999,999 is below
// the 64-bit limit of about 1.8e19, so stoull does not throw. Names are compared in lower case,
// and the first content-length decides.
std::optional<std::uint64_t> declaredLength(const base::http::Headers& headers) {
  for (const auto& [name, value] : headers) {
    if (name != "content-length") continue;
    if (value.empty() || value.size() > 19 || !std::all_of(value.begin(), value.end(), [](unsigned char c) { return std::isdigit(c); }))
      return std::nullopt;
    return std::stoull(value);
  }
  return std::nullopt;
}

std::optional<std::string> headerValue(const base::http::Headers& headers, std::string_view name) {
  for (const auto& [k, v] : headers)
    if (k == name) return v;
  return std::nullopt;
}

// Shared by the transfer thread, which writes the pieces, and the caller's loop.
struct BackupTransfer {
  LifetimeToken signIn;  // the sign-in the transfer began under
  std::string savePath, partialName;
  // Set once the reply's head was accepted, and then either committed or discarded by
  // downloadDunmere.
  std::optional<platform::fs::StagedDownload> file;
  std::optional<platform::fs::Failure> stageFailure;
  // `unavailable` marks a refused head, `stopped` a body given up midway, and `finished` silences
  // reports that are still queued.
  std::atomic<bool> accepted{false}, unavailable{false}, stopped{false}, finished{false}, reportPending{false};
  std::atomic<std::uint64_t> total{0}, received{0};
  TarnwickDownloadProgress progress;

  // Coalesced: at most one report waits on the caller's loop at a time.
  static void report(const std::shared_ptr<BackupTransfer>& self) {
    // exchange both tests and sets the flag. If three pieces arrive before the loop turns, the
    // first queues a report and the other two return here; the one report then shows the latest
    // count.
    if (!self->progress || self->reportPending.exchange(true)) return;
    // Weak, so that a queued report does not keep the transfer alive after the download has
    // returned.
    std::weak_ptr<BackupTransfer> weak = self;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [weak] {
          auto t = weak.lock();
          if (!t) return;
          // Cleared before the counts are read: a piece that arrives in between queues a new
          // report, so its bytes do not go unreported.
          t->reportPending = false;
          if (!t->finished) t->progress(t->received.load(), t->total.load());
        },
        Qt::QueuedConnection);
  }
};

}  // namespace

// The head callback decides whether to stream, the body callback writes the pieces, and the code
// after the send judges the outcome from the flags they left. A file is committed only when the
// received bytes equal the declared length and the sign-in is still the same.
QCoro::Task<TarnwickResult<std::string>> TarnwickApi::downloadDunmere(std::string siteId, std::string backupId, std::string savePath,
                                                                     TarnwickDownloadProgress progress) {
  auto keepAlive = weak_from_this().lock();
  if (!backupIdForm(siteId) || !backupIdForm(backupId) || !_session.hasRefreshToken())
    co_return std::unexpected(TarnwickError::plain(tarnwick_text::kSelectValidBackup));
  auto transfer = std::make_shared<BackupTransfer>();
  transfer->signIn = _session.signIn();
  transfer->savePath = savePath;
  transfer->partialName = "backup-" + backupId + ".zip.partial";
  transfer->progress = std::move(progress);
  const std::string path = "/api/modules/dunmere/sites/" + siteId + "/backups/" + backupId + "/download";

  TarnwickPreparedRequest prepared;
  prepared.method = "GET";
  prepared.url = _settings.origin + path;
  prepared.headers = {{"Origin", _settings.origin}};
  prepared.timeout = std::chrono::milliseconds(0);
  // The transfer is bounded by the wait for its head and by pauses in its body rather than by
  // total duration, so a large archive on a slow line can still finish.
  prepared.headTimeout = kBackupDownloadTimeout;
  prepared.idleTimeout = kBackupIdleTimeout;
  prepared.maxResponseBytes = kMaxErrorBodyBytes;
  // The callbacks do not own the transfer; if this call is gone, lock() fails and they refuse
  // further data.
  std::weak_ptr<BackupTransfer> weak = transfer;
  prepared.onResponseHead = [weak](long status, const base::http::Headers& headers) {
    auto t = weak.lock();
    if (!t) return false;
    auto length = declaredLength(headers);
    // The content type must match exactly, without parameters, and the length must be declared,
    // since completeness is later judged by it.
    if (status != 200 || headerValue(headers, "content-type") != "application/zip" || !length || *length < 1 ||
        *length > kMaxBackupBytes) {
      t->unavailable = true;
      return false;  // the body is not read
    }
    // Staged only after the head passed, so a refused reply leaves no folder behind.
    auto staged = platform::fs::StagedDownload::begin(t->savePath, "Dunmere-", t->partialName);
    if (!staged) {
      t->stageFailure = staged.error();
      return false;
    }
    // The file and the total must be in place before `accepted` is set, because the body callback
    // uses both once it sees that flag.
    t->file.emplace(std::move(*staged));
    t->total = *length;
    t->accepted = true;
    BackupTransfer::report(t);
    return true;
  };
  prepared.onBodyData = [weak](const char* data, std::size_t len) {
    auto t = weak.lock();
    if (!t || !t->accepted) return false;
    if (t->signIn.expired()) {
      t->stopped = true;
      return false;
    }
    const std::uint64_t received = t->received.load() + len;
    // Tested before writing: with 900 of 1000 bytes received, a piece of 200 would make 1100 and
    // stops the transfer without touching the file.
    if (received > t->total.load() || !t->file->append(std::string_view(data, len))) {
      t->stopped = true;
      return false;
    }
    // Updated after the append, so progress counts only bytes that were written.
    t->received = received;
    BackupTransfer::report(t);
    return true;
  };

  auto sent = co_await _session.send(std::move(prepared));
  // Set before the outcome is worked out, so a report still in the queue does not call the
  // progress function after the result is returned.
  transfer->finished = true;
  auto notFinished = [&]() -> TarnwickResult<std::string> {
    if (transfer->file) transfer->file->discard();
    return std::unexpected(TarnwickError::plain(tarnwick_text::kBackupDownloadNotFinished));
  };
  if (transfer->accepted) {
    // A short body is caught here by the unequal counts, and a complete file is discarded too if
    // the sign-in has ended meanwhile.
    if (!sent || transfer->stopped || transfer->received.load() != transfer->total.load() ||
        transfer->signIn.expired())
      co_return notFinished();
    auto moved = transfer->file->commit();
    if (!moved) co_return notFinished();
    co_return moved->string();
  }
  // Looked at before `sent`, because a callback that returned false may make the send itself fail,
  // and that would hide the real reason behind a general message.
  if (transfer->unavailable) co_return std::unexpected(TarnwickError::plain(tarnwick_text::kBackupDownloadUnavailable));
  if (transfer->stageFailure) co_return std::unexpected(TarnwickError::plain(transfer->stageFailure->message()));
  if (!sent) {
    auto mapped = co_await _mapFailure(path, transfer->signIn, Failure{std::nullopt, sent.error()});
    co_return std::unexpected(mapped.error());
  }
  // A reply the session kept for itself (a refused sign-in) says why.
  auto interpreted = co_await _interpret(path, std::nullopt, transfer->signIn, *sent);
  if (!interpreted) {
    auto mapped = co_await _mapFailure(path, transfer->signIn, std::move(interpreted.error()));
    co_return std::unexpected(mapped.error());
  }
  // Reached when the reply reads as a success but no archive was streamed, so there is no file to
  // return.
  co_return std::unexpected(TarnwickError::plain(tarnwick_text::kBackupDownloadUnavailable));
}

}  // namespace tarnwick::app
