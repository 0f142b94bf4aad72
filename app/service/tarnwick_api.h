#pragma once
// The viewer's client of the Tarnwick web service. Every call goes through `request`,
// which turns every reply and every failure into a JSON object or a TarnwickError.
#include <chrono>
#include <cstdint>
#include <functional>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>

#include <QCoroTask>

#include "app/service/tarnwick_credentials.h"
#include "app/service/tarnwick_device_key.h"
#include "app/service/tarnwick_device_session.h"
#include "app/service/tarnwick_error.h"
#include "app/service/tarnwick_expected.h"
#include "app/service/tarnwick_http_client.h"
#include "app/service/tarnwick_service_settings.h"
#include "base/clock/clock.h"
#include <nlohmann/json.hpp>

#include "base/json/strict_json.h"

namespace tarnwick::app {

// A backup download's reply must begin within this time; every other exchange is bounded
// by kServiceTimeout.
inline constexpr std::chrono::seconds kBackupDownloadTimeout{2100};
// The longest a backup download's body may pause.
inline constexpr std::chrono::seconds kBackupIdleTimeout{120};
inline constexpr std::uint64_t kMaxBackupBytes = 5'368'709'120ull;  // 5 GiB

// Received and total bytes of a running download.
using TarnwickDownloadProgress = std::function<void(std::uint64_t received, std::uint64_t total)>;

template <class T>
using TarnwickResult =
    std::conditional_t<std::is_void_v<T>, std::expected<void, TarnwickError>, TarnwickExpected<T, TarnwickError>>;

struct TarnwickApiOptions {
  TarnwickServiceSettings settings;
  std::shared_ptr<TarnwickCredentials> credentials;    // none: nothing is saved
  std::shared_ptr<const TarnwickDeviceKey> deviceKey;  // none: the system key for the service host
  const base::Clock* clock = &base::systemClock();
};

// Owned through a std::shared_ptr, a client stays alive until its running calls have
// ended even when its page lets go of it first (close() makes them end promptly).
class TarnwickApi : public std::enable_shared_from_this<TarnwickApi> {
 public:
  explicit TarnwickApi(TarnwickApiOptions options);
  virtual ~TarnwickApi();
  TarnwickApi(const TarnwickApi&) = delete;
  TarnwickApi& operator=(const TarnwickApi&) = delete;

  // GET without a body, POST with one. `path` begins with "/api/".
  virtual QCoro::Task<TarnwickResult<base::Json>> request(std::string path, std::optional<base::Json> body = std::nullopt);
  // A checked launch link for one device, in its normalized text form.
  QCoro::Task<TarnwickResult<std::string>> connect(std::string deviceId, std::string peerId, bool files = false);
  // A checked Tendline launch link; remembers the connection id and the authorized peer.
  QCoro::Task<TarnwickResult<std::string>> connectTendline(std::string requestId);
  // Streams one verified backup archive to `savePath` (through a partial file in a new
  // "Dunmere-" folder beside it); the saved path. Progress reports arrive on the caller's
  // event loop, the first one (0, total) once the reply was accepted.
  QCoro::Task<TarnwickResult<std::string>> downloadDunmere(std::string siteId, std::string backupId, std::string savePath,
                                                          TarnwickDownloadProgress progress);
  // True when the saved sign-in was restored and the session is live.
  QCoro::Task<TarnwickResult<bool>> restore();

  bool hasSession() const { return _session.hasRefreshToken(); }
  void close();
  bool tendlinePeerMatches(const std::string& digits, const std::string& peer) const;
  std::optional<std::string> tendlineConnection(const std::string& digits) const;

  TarnwickDeviceSession& session() { return _session; }
  const TarnwickServiceSettings& settings() const { return _settings; }
  const std::shared_ptr<TarnwickCredentials>& credentials() const { return _credentials; }

  std::optional<std::string> restoreNotice;
  bool restoreRetry = false;

 private:
  struct Failure;
  QCoro::Task<TarnwickExpected<base::Json, Failure>> _exchange(const std::string& path, const std::optional<base::Json>& body,
                                                           LifetimeToken g);
  QCoro::Task<TarnwickExpected<base::Json, Failure>> _interpret(const std::string& path, const std::optional<base::Json>& body,
                                                            LifetimeToken g, const base::http::Response& reply);
  QCoro::Task<TarnwickResult<base::Json>> _mapFailure(const std::string& path, LifetimeToken g, Failure failure);
  QCoro::Task<TarnwickResult<void>> _forget();

  TarnwickServiceSettings _settings;
  std::shared_ptr<TarnwickCredentials> _credentials;
  TarnwickHttpClient _client;
  std::map<std::string, std::string> _tendlineConnections;
  std::map<std::string, std::string> _tendlinePeers;
  TarnwickDeviceSession _session;
};

// One path segment from outside text: percent-encoded, with "." and ".." escaped so
// that the transfer layer cannot fold the segment away and reach another path.
std::string tarnwickPathSegment(std::string_view text);

// 1..60 from a retry-after header; nullopt when missing or not a whole number.
std::optional<int> tarnwickRetryAfter(const std::optional<std::string>& header);

}  // namespace tarnwick::app
