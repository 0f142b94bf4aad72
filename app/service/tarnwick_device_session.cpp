/*
 * Keeps one device-bound sign-in alive and sends requests under it. send() renews the access token
 * when it is missing or near its end, and _proved() attaches a proof built on a nonce from the
 * service. Renewing, accepting and forgetting run under the credentials lock, and their store
 * writes queue in _stores. Because almost every step can suspend, each takes a LifetimeToken from
 * _signIn and checks it after waiting; forget(), close() and beginAuthentication() replace that
 * lifetime, so late results are dropped as changed.
 */
#include "app/service/tarnwick_device_session.h"

#include <algorithm>
#include <atomic>
#include <cctype>

#include <QCoroFuture>
#include <nlohmann/json.hpp>

#include "app/service/tarnwick_shared_step.h"
#include "app/service/tarnwick_token_forms.h"
#include "app/service/tarnwick_uri.h"
#include "base/json/strict_json.h"

namespace tarnwick::app {
namespace {

// A streamed request's reply goes to the caller's callbacks unless its status is 401:
// that body is kept (bounded) for the session, which reads it to renew or re-prove.
struct StreamCapture {
  // Set by the head callback and read by the body callback, so the status must arrive before the
  // body for the split to work.
  std::atomic<bool> refused{false};
  std::string body;
};
// Returns null when the request has no body callback; otherwise the callbacks share ownership of
// the capture with the caller, who moves the kept body into the reply afterwards.
std::shared_ptr<StreamCapture> streamInto(base::http::Request& out, const TarnwickPreparedRequest& request) {
  if (!request.onBodyData) return nullptr;
  auto capture = std::make_shared<StreamCapture>();
  auto head = request.onResponseHead;
  auto data = request.onBodyData;
  out.onResponseHead = [capture, head](long status, const base::http::Headers& headers) {
    if (status == 401) {
      // The caller's head callback is not told of a 401, so a retry that succeeds looks to it like
      // the first reply.
      capture->refused = true;
      return true;
    }
    return !head || head(status, headers);
  };
  out.onBodyData = [capture, data](const char* bytes, std::size_t len) {
    if (!capture->refused) return data(bytes, len);
    // The limit is tested before appending, so the kept body never exceeds 65536 bytes.
    if (capture->body.size() + len > 65536) return false;
    capture->body.append(bytes, len);
    return true;
  };
  return capture;
}

using Failure = TarnwickSessionFailure;

// Limits in milliseconds: an access token with 59,999 left is renewed before use, one with 60,000
// is still sent. A nonce is reused up to an age of 239,999, and a lifetime of exactly 360,000 is
// still accepted.
constexpr std::int64_t kRenewBeforeMs = 60'000;
constexpr std::int64_t kNonceReuseMs = 240'000;
constexpr std::int64_t kMaxAccessLifetimeMs = 360'000;
constexpr std::size_t kMaxChallengeBytes = 4096;
constexpr std::size_t kMaxRefreshReplyBytes = 8192;

constexpr std::string_view kStorageNotice =
    "Unlock secure credential storage to save this sign-in. Your current connection can continue.";
constexpr std::string_view kUnboundSavedNotice =
    "Sign in once to protect automatic sign-in with this device. Future launches will sign in automatically.";
constexpr std::string_view kRenewalUnavailable = "Automatic sign-in is temporarily unavailable.";

bool sameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) { return std::tolower(x) == std::tolower(y); });
}

// Credentials and proofs are set here alone; whatever a caller put in those headers goes.
base::http::Headers withoutCredentials(const base::http::Headers& headers, bool dropOrigin) {
  base::http::Headers out;
  for (const auto& h : headers) {
    if (sameName(h.first, "cookie") || sameName(h.first, "authorization") || sameName(h.first, "dpop")) continue;
    if (dropOrigin && sameName(h.first, "origin")) continue;
    out.push_back(h);
  }
  return out;
}

// 13 digits "." 32 URL-safe "." 43 URL-safe.
bool nonceForm(std::string_view n) {
  // The length test comes first so that the fixed indexes exist. The total is 90 characters, with
  // dots at 13 and 46 and the last part running from 47 to 89.
  if (n.size() != 13 + 1 + 32 + 1 + 43 || n[13] != '.' || n[46] != '.') return false;
  return std::all_of(n.begin(), n.begin() + 13, [](unsigned char c) { return std::isdigit(c); }) &&
         isUrlSafeBase64(n.substr(14, 32)) && isUrlSafeBase64(n.substr(47));
}

std::optional<std::string> textMember(const base::Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

// _proof reads the member _settings because the parameter has been moved from, so _settings must
// be declared before _proof. _stores starts as a finished step, which gives the first _store()
// call something to wait for.
TarnwickDeviceSession::TarnwickDeviceSession(TarnwickHttpClient& client, std::shared_ptr<TarnwickCredentials> credentials,
                                             std::shared_ptr<const TarnwickDeviceKey> key, TarnwickServiceSettings settings,
                                             const base::Clock& clock)
    : _client(client),
      _credentials(std::move(credentials)),
      _settings(std::move(settings)),
      _clock(clock),
      _proof(std::move(key), _settings.origin, clock),
      _stores(completedStep<Outcome>({})) {}

std::int64_t TarnwickDeviceSession::_serverNow() const { return serviceMillis(_clock, _proof.clockOffset); }

// Dropping _renewalFlight does not stop a running renewal. It only keeps later callers from
// joining it; the old one finds its lifetime expired and adopts nothing.
void TarnwickDeviceSession::_clearTokens() {
  _refreshToken.reset();
  _accessToken.reset();
  _sessionId.reset();
  _renewalFlight.reset();
}

// A fresh request carries a proof but no token and is never renewed. With a refresh token the
// request carries the access token; with neither it goes out plain, without a proof.
QCoro::Task<TarnwickSessionResult<base::http::Response>> TarnwickDeviceSession::send(TarnwickPreparedRequest request, bool fresh) {
  if (fresh || _refreshToken) {
    const LifetimeToken g = _signIn.token();
    std::int64_t left = 0;
    // A difference too large to hold is a token far from its end.
    const bool nearEnd = !__builtin_sub_overflow(_accessExpiresAt, _serverNow(), &left) && left < kRenewBeforeMs;
    // With an expiry of 500,000 and a service time of 445,000, 55,000 ms are left, so the token is
    // renewed first.
    if (!fresh && (!_accessToken || nearEnd)) {
      if (auto renewed = co_await renew(); !renewed) co_return std::unexpected(renewed.error());
    }
    if (g.expired()) co_return std::unexpected(Failure::changed());
    // A copy, because _accessToken can change while the request is under way and is compared with
    // this value afterwards.
    std::optional<std::string> token = fresh ? std::nullopt : _accessToken;
    auto reply = co_await _proved(request, token);
    if (!reply) co_return reply;
    // These replies go back unchanged: anything but a 401, a 401 to a request without a token, and
    // one whose sign-in has ended meanwhile.
    if (reply->status != 401 || fresh || !token || !_refreshToken || g.expired()) co_return reply;
    // The service refused the token: renew unless another request already has, then send once more.
    if (_accessToken == token) {
      // Two requests sent with token A may both get a 401. The first renews to B; the second then
      // sees B instead of A, skips this and resends with B. If the renewal is still running,
      // renew() joins it.
      if (auto renewed = co_await renew(); !renewed) co_return std::unexpected(renewed.error());
    }
    if (g.expired()) co_return std::unexpected(Failure::changed());
    // The result is final: a second 401 goes to the caller, so a token the service keeps refusing
    // cannot cause a loop.
    co_return co_await _proved(request, _accessToken);
  }

  auto uri = TarnwickUri::parse(request.url);
  if (!uri || uri->origin() != _settings.origin) co_return std::unexpected(Failure::error("Invalid destination."));
  base::http::Request plain;
  plain.method = request.method;
  plain.url = request.url;
  // Unlike a proved request, a plain one keeps the caller's Origin header.
  plain.headers = withoutCredentials(request.headers, false);
  plain.body = request.body;
  plain.timeout = request.timeout;
  plain.maxResponseBytes = request.maxResponseBytes;
  auto capture = streamInto(plain, request);
  auto reply = co_await _client.perform(std::move(plain), {request.headTimeout, request.idleTimeout});
  // For a streamed reply this is the kept 401 body, or empty when the bytes went to the caller's
  // callbacks.
  if (reply && capture) reply->body = std::move(capture->body);
  if (!reply) co_return std::unexpected(Failure::error(reply.error().message));
  co_return std::move(*reply);
}

QCoro::Task<TarnwickSessionResult<base::http::Response>> TarnwickDeviceSession::_proved(const TarnwickPreparedRequest& request,
                                                                                        std::optional<std::string> token) {
  auto uri = TarnwickUri::parse(request.url);
  if (!uri || uri->origin() != _settings.origin || uri->fragment || uri->hasUserInfo)
    co_return std::unexpected(Failure::error("Invalid sign-in destination."));
  // At most two passes. The second happens only when the first 401 asks for a device proof and
  // carries a usable challenge; the proof is then built anew with the nonce just stored.
  for (int attempt = 0;; ++attempt) {
    // Must come before sign(), which refuses to work without a nonce.
    if (auto nonce = co_await _nonce(); !nonce) co_return std::unexpected(nonce.error());
    auto proof = _proof.sign(request.method, request.url, token);
    if (!proof) co_return std::unexpected(Failure::error(proof.error()));
    base::http::Request proved;
    proved.method = request.method;
    proved.url = request.url;
    // The caller's Origin is dropped as well, so the one added below is the only one.
    proved.headers = withoutCredentials(request.headers, true);
    proved.headers.emplace_back("Origin", _settings.origin);
    proved.headers.emplace_back("DPoP", *proof);
    if (token) proved.headers.emplace_back("Authorization", "DPoP " + *token);
    proved.body = request.body;
    proved.timeout = request.timeout;
    proved.maxResponseBytes = request.maxResponseBytes;
    auto capture = streamInto(proved, request);
    auto reply = co_await _client.perform(std::move(proved), {request.headTimeout, request.idleTimeout});
    if (reply && capture) reply->body = std::move(capture->body);
    if (!reply) co_return std::unexpected(Failure::error(reply.error().message));
    if (reply->status != 401) co_return std::move(*reply);
    // Checked on both passes, before the body is parsed or handed on.
    if (reply->body.size() > kMaxChallengeBytes) co_return std::unexpected(Failure::error("Invalid sign-in response."));
    if (attempt == 0) {
      auto body = base::parseStrict(reply->body, {.maxBytes = kMaxChallengeBytes});
      if (body && textMember(*body, "code") == "device_proof_required" && _challenge(*body)) continue;
    }
    co_return std::move(*reply);
  }
}


// Concurrent callers share one fetch. A recent nonce is returned to without a request, whether it
// came from a fetch or from a 401 challenge.
QCoro::Task<TarnwickDeviceSession::Outcome> TarnwickDeviceSession::_nonce() {
  if (_proof.nonce && wallMillis(_clock) - _nonceTakenAt < kNonceReuseMs) co_return Outcome{};
  // A finished fetch left here would hand its old outcome to this caller instead of asking again.
  if (_nonceFetch && _nonceFetch->isFinished()) _nonceFetch.reset();
  if (!_nonceFetch) _nonceFetch = startSharedStep<Outcome>([this] { return _fetchNonce(); });
  // A local copy, since another waiter may reset or replace the member while this one is
  // suspended. For the same reason only a finished fetch is removed afterwards.
  QFuture<Outcome> fetch = *_nonceFetch;
  Outcome outcome = co_await fetch;
  if (_nonceFetch && _nonceFetch->isFinished()) _nonceFetch.reset();
  co_return outcome;
}

QCoro::Task<TarnwickDeviceSession::Outcome> TarnwickDeviceSession::_fetchNonce() {
  base::http::Request request;
  request.url = _settings.origin + "/api/session/nonce";
  request.headers.emplace_back("Accept", "application/json");
  request.timeout = kServiceTimeout;
  // One byte above the limit, so a reply that is too long can be told from one that just fits.
  request.maxResponseBytes = kMaxChallengeBytes + 1;
  auto reply = co_await _client.perform(std::move(request));
  if (reply && reply->status == 200 && reply->body.size() <= kMaxChallengeBytes) {
    auto body = base::parseStrict(reply->body, {.maxBytes = kMaxChallengeBytes});
    if (body && _challenge(*body)) co_return Outcome{};
  }
  co_return std::unexpected(Failure::error("Sign-in challenge is unavailable."));
}

// Takes the nonce and the service time from a reply. All checks precede the assignments, so a
// refused reply leaves the previous nonce and offset in place.
bool TarnwickDeviceSession::_challenge(const base::Json& value) {
  if (!value.is_object()) return false;
  auto nonce = textMember(value, "nonce");
  // A time beyond the signed 64-bit range (read back, it would wrap) or one whose distance
  // from the local clock cannot be held is a reply of the wrong shape.
  auto serverTime = base::intMember(value, "serverTime");
  if (!nonce || !nonceForm(*nonce) || !serverTime) return false;
  // Read once, so the offset and the nonce's age start from the same instant: service time
  // 1,000,500 against local 1,000,000 gives an offset of 500.
  std::int64_t now = wallMillis(_clock);
  std::int64_t offset = 0;
  if (__builtin_sub_overflow(*serverTime, now, &offset)) return false;
  _proof.nonce = *nonce;
  _proof.clockOffset = offset;
  _nonceTakenAt = now;
  return true;
}

// Runs the step under the lock, or directly when there is no credential store. The step stays in
// this frame while it runs, which a coroutine lambda needs because its captures live in the
// function object.
QCoro::Task<TarnwickDeviceSession::Outcome> TarnwickDeviceSession::_locked(std::function<QCoro::Task<Outcome>()> step) {
  if (!_credentials) co_return co_await step();
  // The action returns nothing, so its result travels through this captured local. The initial
  // error stands only if the action never assigns it.
  Outcome outcome = std::unexpected(Failure::error("lock holder did not run"));
  // Actions are named locals, never temporaries of a co_await expression: g++ 12
  // destroys such temporaries twice.
  std::function<QCoro::Task<>()> action = [&outcome, step]() -> QCoro::Task<> { outcome = co_await step(); };
  auto locked = co_await _credentials->withLock(std::move(action));
  if (!locked) co_return std::unexpected(Failure::error(locked.error()));
  co_return outcome;
}

// Callers arriving during a renewal wait for the same result, so one refresh token is not sent by
// two renewals of this session at once.
QCoro::Task<TarnwickDeviceSession::Outcome> TarnwickDeviceSession::renew() {
  if (_renewalFlight && !_renewalFlight->isFinished()) {
    QFuture<Outcome> running = *_renewalFlight;
    co_return co_await running;
  }
  if (!_refreshToken) co_return std::unexpected(Failure::expired());
  // Taken before the wait for the lock, so a sign-out during that wait makes the renewal stop.
  const LifetimeToken g = _signIn.token();
  std::string r = *_refreshToken;
  QFuture<Outcome> flight = startSharedStep<Outcome>([this, g, r] {
    return _locked([this, g, r] { return _renewal(g, r); });
  });
  _renewalFlight = flight;
  Outcome outcome = co_await flight;
  // By now the member may hold a newer flight, or none after a sign-out, so only a finished one is
  // removed.
  if (_renewalFlight && _renewalFlight->isFinished()) _renewalFlight.reset();
  co_return outcome;
}

// Runs with the lock held. The token passed in is used unless a valid saved record supplies a
// newer one.
QCoro::Task<TarnwickDeviceSession::Outcome> TarnwickDeviceSession::_renewal(LifetimeToken g, std::string refresh) {
  if (g.expired()) co_return std::unexpected(Failure::changed());
  if (_remembered && _credentials) {
    // Another viewer process may have renewed this sign-in and saved a newer token.
    auto saved = _credentials->read();
    if (!saved) co_return std::unexpected(Failure::error(saved.error()));
    if (*saved && validDeviceCredential(**saved, _settings)) {
      auto record = base::parseStrict(**saved);
      auto thumb = _proof.thumbprint();
      if (!thumb) co_return std::unexpected(Failure::error(thumb.error()));
      // The saved record now belongs to another session or key, so this session ends itself
      // instead of renewing under a foreign sign-in.
      if (textMember(*record, "sessionId") != _sessionId || textMember(*record, "keyThumbprint") != *thumb) {
        close();
        co_return std::unexpected(Failure::changed());
      }
      // If this process holds R1 while another has renewed and saved R2, the request below is made
      // with R2.
      refresh = *textMember(*record, "refreshToken");
      _refreshToken = refresh;
    }
  }
  TarnwickPreparedRequest request;
  request.method = "POST";
  request.url = _settings.origin + "/api/session/refresh";
  request.headers = {{"Content-Type", "application/json"}, {"Accept", "application/json"}};
  request.body = "{}";
  request.maxResponseBytes = kMaxRefreshReplyBytes + 1;
  // The refresh token takes the access token's place in the header and proof. Going through send()
  // instead could call renew() and wait for the very flight this step belongs to.
  auto reply = co_await _proved(request, refresh);
  if (g.expired()) co_return std::unexpected(Failure::changed());
  if (!reply) co_return std::unexpected(reply.error());
  // The tokens stay in memory; ending the session is left to the caller.
  if (reply->status == 401) co_return std::unexpected(Failure::expired());
  if (reply->status == 200 && reply->body.size() <= kMaxRefreshReplyBytes) {
    auto body = base::parseStrict(reply->body, {.maxBytes = kMaxRefreshReplyBytes});
    if (body && body->contains("nativeSession")) {
      base::Json nativeSession = (*body)["nativeSession"];
      // Calls _accept() directly because accept() would ask for the lock that this step already
      // holds.
      co_return co_await _accept(std::move(nativeSession), _remembered, g, true);
    }
  }
  co_return std::unexpected(Failure::error(std::string(kRenewalUnavailable)));
}

// The caller passes the lifetime under which it began signing in, so a reply that arrives after
// the sign-in was given up is refused.
QCoro::Task<TarnwickDeviceSession::Outcome> TarnwickDeviceSession::accept(base::Json nativeSession, bool remembered,
                                                                          LifetimeToken signIn) {
  std::function<QCoro::Task<Outcome>()> step = [this, nativeSession, remembered, signIn] {
    return _accept(nativeSession, remembered, signIn, false);
  };
  co_return co_await _locked(std::move(step));
}

// Checks form, session and lifetime without changing state. The thumbprint is only required to be
// text here; _accept() compares it with the device key.
std::optional<TarnwickDeviceSession::Record> TarnwickDeviceSession::_validated(const base::Json& ns, bool renewal) const {
  if (!ns.is_object() || textMember(ns, "tokenType") != "DPoP") return std::nullopt;
  Record record;
  record.accessToken = textMember(ns, "accessToken").value_or("");
  record.refreshToken = textMember(ns, "refreshToken").value_or("");
  record.sessionId = textMember(ns, "sessionId").value_or("");
  record.keyThumbprint = textMember(ns, "keyThumbprint").value_or("");
  // contains() comes before the constant operator[], which must not be given a missing key.
  if (!isTokenOfKind(record.accessToken, _settings.accessTokenPrefix) ||
      !isTokenOfKind(record.refreshToken, _settings.refreshTokenPrefix) || !isSessionIdForm(record.sessionId) ||
      !ns.contains("keyThumbprint") || !ns["keyThumbprint"].is_string())
    return std::nullopt;
  // A renewal may replace the tokens but not the session; a first sign-in has no earlier session
  // to match.
  if (renewal && record.sessionId != _sessionId) return std::nullopt;
  auto expires = base::intMember(ns, "accessExpiresAt");
  if (!expires) return std::nullopt;
  record.accessExpiresAt = *expires;
  std::int64_t now = _serverNow();
  std::int64_t lifetime = 0;
  // At service time 1,000,000 an expiry of 1,300,000 passes with 300,000 ms, while 1,360,001 is
  // one too many. The expiry test also rejects a token that ends exactly now.
  if (record.accessExpiresAt <= now || __builtin_sub_overflow(record.accessExpiresAt, now, &lifetime) ||
      lifetime > kMaxAccessLifetimeMs)
    return std::nullopt;
  return record;
}

// Writes the fields that restore() checks. The access token is left out, which is why restore()
// has to renew before it can report success.
std::string TarnwickDeviceSession::_saved(const Record& record) const {
  base::Json saved = base::Json::object();
  saved["version"] = 2;
  saved["refreshToken"] = record.refreshToken;
  saved["sessionId"] = record.sessionId;
  saved["keyThumbprint"] = record.keyThumbprint;
  return base::dumpCompact(saved);
}

// Validates, compares the key, saves, and only then adopts the tokens. The caller must already
// hold the lock if there is a credential store.
QCoro::Task<TarnwickDeviceSession::Outcome> TarnwickDeviceSession::_accept(base::Json nativeSession, bool remembered,
                                                                           LifetimeToken g, bool renewal) {
  if (g.expired()) co_return std::unexpected(Failure::changed());
  auto record = _validated(nativeSession, renewal);
  if (!record) co_return std::unexpected(Failure::error("Invalid device-bound sign-in."));
  auto thumb = _proof.thumbprint();
  if (!thumb) co_return std::unexpected(Failure::error(thumb.error()));
  if (record->keyThumbprint != *thumb) co_return std::unexpected(Failure::error("Sign-in belongs to another device."));
  if (g.expired()) co_return std::unexpected(Failure::changed());
  // Set before the store is awaited, so a forget() during that wait knows this session and can
  // recognise its record as the one to remove.
  _sessionId = record->sessionId;

  bool writeFailed = false;
  // A renewal of a sign-in that is not remembered leaves the store alone: a record
  // there can only belong to another sign-in, saved meanwhile by another viewer process.
  if (remembered || !renewal) {
    // Built before the wait: g++ 12 destroys temporaries of a conditional inside co_await twice.
    std::optional<std::string> text;
    // Without text _store() clears the record, so a new sign-in that is not to be remembered
    // removes the one saved before.
    if (remembered) text = _saved(*record);
    auto stored = co_await _store(std::move(text), g);
    // An ended sign-in stops here. Other storage failures only set the notice, and the sign-in
    // goes on in memory.
    if (!stored && stored.error().kind == Failure::Kind::Changed) co_return std::unexpected(stored.error());
    writeFailed = !stored;
    if (writeFailed) {
      _notice = std::string(kStorageNotice);
    } else {
      _notice.reset();
    }
  }
  if (g.expired()) co_return std::unexpected(Failure::changed());
  // After a failed save the store still holds the previous refresh token; keeping it here
  // too lets this process and the others agree on the token to renew with.
  if (!(renewal && remembered && writeFailed)) _refreshToken = record->refreshToken;
  _accessToken = record->accessToken;
  _accessExpiresAt = record->accessExpiresAt;
  _sessionId = record->sessionId;
  _remembered = remembered;
  co_return Outcome{};
}

// Queues a write, or a removal when there is no text, behind the earlier ones. Nothing suspends
// between reading the tail and replacing it, so two callers cannot line up behind the same step.
QCoro::Task<TarnwickDeviceSession::Outcome> TarnwickDeviceSession::_store(std::optional<std::string> text, LifetimeToken g) {
  QFuture<Outcome> previous = _stores;
  QFuture<Outcome> next = startSharedStep<Outcome>([this, previous, text, g]() -> QCoro::Task<Outcome> {
    (void)co_await previous;  // a failed earlier write is its caller's concern
    // Tested after the wait, so a write queued before a sign-out does not put the old record back.
    if (g.expired()) co_return std::unexpected(Failure::changed());
    if (!_credentials) co_return Outcome{};
    auto written = text ? _credentials->write(*text) : _credentials->clear();
    if (!written) co_return std::unexpected(Failure::error(written.error()));
    co_return Outcome{};
  });
  _stores = next;
  co_return co_await next;
}

// Returns true after a successful renewal and false when there is nothing usable to restore. A
// damaged or foreign record is an error, not false.
QCoro::Task<TarnwickSessionResult<bool>> TarnwickDeviceSession::restore() {
  const LifetimeToken g = _signIn.token();
  std::optional<std::string> saved;
  if (_credentials) {
    auto read = _credentials->read();
    if (!read) co_return std::unexpected(Failure::error(read.error()));
    saved = std::move(*read);
  }
  if (g.expired()) co_return std::unexpected(Failure::changed());
  if (!saved) co_return false;
  // Tested before the JSON checks, since such a record is a bare token. It is left in the store
  // and only explained by the notice.
  if (saved->starts_with(_settings.sessionTokenPrefix)) {
    _notice = std::string(kUnboundSavedNotice);
    co_return false;
  }
  if (saved->size() > kMaxSavedSignInLength) co_return std::unexpected(Failure::error("Invalid saved sign-in."));
  // Non-objects are let through so that they fail the match below and get its message.
  auto record = base::parseStrict(*saved, {.maxBytes = kMaxSavedSignInLength, .requireObject = false});
  if (!record) co_return std::unexpected(Failure::error(record.error().message));
  auto thumb = _proof.thumbprint();
  if (!thumb) co_return std::unexpected(Failure::error(thumb.error()));
  // is_object() comes first because the later tests look up members. One mismatch in version,
  // token, session or key refuses the whole record.
  const bool matches = record->is_object() && record->contains("version") && (*record)["version"].is_number_integer() &&
                       (*record)["version"].get<std::int64_t>() == 2 &&
                       isTokenOfKind(textMember(*record, "refreshToken").value_or(""), _settings.refreshTokenPrefix) &&
                       isSessionIdForm(textMember(*record, "sessionId").value_or("")) &&
                       textMember(*record, "keyThumbprint") == *thumb;
  if (!matches) co_return std::unexpected(Failure::error("Saved sign-in does not match this device. Sign in again."));
  if (g.expired()) co_return std::unexpected(Failure::changed());
  // All three are needed before renew(): it refuses without a refresh token, and the renewal
  // rereads the record only when remembered and compares its session.
  _refreshToken = textMember(*record, "refreshToken");
  _sessionId = textMember(*record, "sessionId");
  _remembered = true;
  if (auto renewed = co_await renew(); !renewed) co_return std::unexpected(renewed.error());
  co_return true;
}

// Memory is cleared before the wait for the lock, so this session is signed out even if the lock
// or the store then fails; that failure is still returned.
QCoro::Task<TarnwickDeviceSession::Outcome> TarnwickDeviceSession::forget() {
  // Copied before _clearTokens() erases it, because the step needs it to recognise its own record.
  std::optional<std::string> ended = _sessionId;
  _signIn.renew();
  // Taken after the lifetime was replaced; an earlier token would already be expired and the
  // removal would be skipped. A sign-in begun meanwhile expires this one too.
  const LifetimeToken g = _signIn.token();
  _clearTokens();
  _accessExpiresAt = 0;
  _remembered = false;
  _notice.reset();
  std::function<QCoro::Task<Outcome>()> step = [this, ended, g]() -> QCoro::Task<Outcome> {
    if (!_credentials) co_return Outcome{};
    auto saved = _credentials->read();
    if (!saved) co_return std::unexpected(Failure::error(saved.error()));
    if (*saved && validDeviceCredential(**saved, _settings)) {
      // Another sign-in (made meanwhile in another viewer process) keeps its record.
      if (textMember(*base::parseStrict(**saved), "sessionId") != ended) co_return Outcome{};
    }
    // Goes through the queue instead of clearing directly, so the removal follows writes already
    // waiting.
    co_return co_await _store(std::nullopt, g);
  };
  co_return co_await _locked(std::move(step));
}

// Ends the session in memory only. The saved record stays, so restore() can pick it up again.
void TarnwickDeviceSession::close() {
  _signIn.renew();
  _clearTokens();
}

// Drops the old session before a new sign-in. The saved record is untouched until _accept()
// replaces or clears it.
void TarnwickDeviceSession::beginAuthentication() {
  _signIn.renew();
  _clearTokens();
  _accessExpiresAt = 0;
  _remembered = false;
}

}  // namespace tarnwick::app
