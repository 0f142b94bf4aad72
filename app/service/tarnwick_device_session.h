#pragma once
// The viewer's sign-in to the web service, bound to the device key: tokens, the proof
// nonce, the service clock offset, and the life of the current sign-in, which every running
// step holds a token of to notice that the sign-in it began under has ended. Runs on the
// window's event loop.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QCoroTask>
#include <QFuture>

#include "app/service/tarnwick_credentials.h"
#include "app/service/tarnwick_device_proof.h"
#include "app/service/tarnwick_http_client.h"
#include "app/service/tarnwick_service_settings.h"
#include "app/native/lifetime.h"
#include "base/clock/clock.h"
#include "base/http/http_client.h"
#include "base/json/strict_json.h"

namespace tarnwick::app {

// The session's own conditions: an ended sign-in, a sign-in that changed under a
// running step, or a local failure with its text.
struct TarnwickSessionFailure {
  enum class Kind { Expired, Changed, Error };
  Kind kind = Kind::Error;
  std::string message;

  static TarnwickSessionFailure expired() { return {Kind::Expired, "TarnwickSessionExpired"}; }
  static TarnwickSessionFailure changed() { return {Kind::Changed, "TarnwickSessionChanged"}; }
  static TarnwickSessionFailure error(std::string text) { return {Kind::Error, std::move(text)}; }
};

template <class T>
using TarnwickSessionResult = std::expected<T, TarnwickSessionFailure>;

inline constexpr std::chrono::milliseconds kServiceTimeout{15000};

struct TarnwickPreparedRequest {
  std::string method = "GET";
  std::string url;
  base::http::Headers headers;
  std::string body;
  std::chrono::milliseconds timeout = kServiceTimeout;  // sending and reading together
  std::size_t maxResponseBytes = 16u << 20;
  // A streamed reply (see base::http::Request). Only a reply the session does not act on
  // itself reaches these: a refused token's or proof's reply is read by the session.
  std::function<bool(long status, const base::http::Headers& headers)> onResponseHead;
  std::function<bool(const char* data, std::size_t len)> onBodyData;
  std::chrono::milliseconds headTimeout{0};
  std::chrono::milliseconds idleTimeout{0};
};

class TarnwickDeviceSession {
 public:
  TarnwickDeviceSession(TarnwickHttpClient& client, std::shared_ptr<TarnwickCredentials> credentials,
                        std::shared_ptr<const TarnwickDeviceKey> key, TarnwickServiceSettings settings, const base::Clock& clock);

  // Sends `request`, with the access token and a proof while signed in (renewing first
  // when the token is about to end), with a proof and no token when `fresh`, and
  // plainly otherwise.
  QCoro::Task<TarnwickSessionResult<base::http::Response>> send(TarnwickPreparedRequest request, bool fresh = false);
  // Takes the sign-in that a request started under `signIn` returned.
  QCoro::Task<TarnwickSessionResult<void>> accept(base::Json nativeSession, bool remembered, LifetimeToken signIn);
  // Renews the access token; concurrent callers share one renewal.
  QCoro::Task<TarnwickSessionResult<void>> renew();
  // True when a saved sign-in of this device was found and renewed.
  QCoro::Task<TarnwickSessionResult<bool>> restore();
  // Ends the sign-in here and removes the saved sign-in when it is this sign-in's.
  QCoro::Task<TarnwickSessionResult<void>> forget();
  // Ends the sign-in in memory only.
  void close();
  // Starts a new sign-in attempt.
  void beginAuthentication();

  // Expires when this sign-in ends or another one begins (or the session goes). A copy may
  // be tested on a transfer thread.
  LifetimeToken signIn() const { return _signIn.token(); }
  bool hasRefreshToken() const { return _refreshToken.has_value(); }
  const std::optional<std::string>& refreshToken() const { return _refreshToken; }
  const std::optional<std::string>& sessionId() const { return _sessionId; }
  std::int64_t accessExpiresAt() const { return _accessExpiresAt; }
  bool remembered() const { return _remembered; }
  const std::optional<std::string>& notice() const { return _notice; }
  TarnwickDeviceProof& proof() { return _proof; }

 private:
  using Outcome = TarnwickSessionResult<void>;
  struct Record {
    std::string accessToken, refreshToken, sessionId, keyThumbprint;
    std::int64_t accessExpiresAt = 0;
  };

  QCoro::Task<TarnwickSessionResult<base::http::Response>> _proved(const TarnwickPreparedRequest& request,
                                                                   std::optional<std::string> token);
  QCoro::Task<Outcome> _nonce();
  QCoro::Task<Outcome> _fetchNonce();
  bool _challenge(const base::Json& value);
  QCoro::Task<Outcome> _locked(std::function<QCoro::Task<Outcome>()> step);
  QCoro::Task<Outcome> _renewal(LifetimeToken g, std::string refresh);
  QCoro::Task<Outcome> _accept(base::Json nativeSession, bool remembered, LifetimeToken g, bool renewal);
  std::optional<Record> _validated(const base::Json& nativeSession, bool renewal) const;
  QCoro::Task<Outcome> _store(std::optional<std::string> text, LifetimeToken g);
  std::string _saved(const Record& record) const;
  std::int64_t _serverNow() const;
  void _clearTokens();

  TarnwickHttpClient& _client;
  std::shared_ptr<TarnwickCredentials> _credentials;
  TarnwickServiceSettings _settings;
  const base::Clock& _clock;
  TarnwickDeviceProof _proof;
  std::optional<std::string> _refreshToken;
  std::optional<std::string> _accessToken;
  std::optional<std::string> _sessionId;
  std::int64_t _accessExpiresAt = 0;
  std::int64_t _nonceTakenAt = 0;
  bool _remembered = false;
  std::optional<QFuture<Outcome>> _renewalFlight;
  std::optional<QFuture<Outcome>> _nonceFetch;
  QFuture<Outcome> _stores;
  std::optional<std::string> _notice;
  Lifetime _signIn;  // renewed by every end or start of a sign-in
};

}  // namespace tarnwick::app
