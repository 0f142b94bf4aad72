#pragma once
// Per-request proofs of possession of the device key: a compact JWS (ES256) over the
// method, the URL without its query, the service's nonce and, with a token, its hash.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/service/tarnwick_device_key.h"
#include "base/clock/clock.h"
#include <nlohmann/json.hpp>

#include "base/json/strict_json.h"

namespace tarnwick::app {

class TarnwickDeviceProof {
 public:
  TarnwickDeviceProof(std::shared_ptr<const TarnwickDeviceKey> key, std::string serviceOrigin, const base::Clock& clock)
      : _key(std::move(key)), _origin(std::move(serviceOrigin)), _clock(clock) {}

  // The device key's JWK thumbprint (computed once).
  std::expected<std::string, std::string> thumbprint();
  // The DPoP header value for `method` `url`, bound to `token` when given.
  std::expected<std::string, std::string> sign(std::string_view method, std::string_view url,
                                               std::optional<std::string_view> token);

  std::optional<std::string> nonce;  // the service's current nonce
  std::int64_t clockOffset = 0;      // service clock minus local wall clock, ms

 private:
  std::shared_ptr<const TarnwickDeviceKey> _key;
  std::optional<base::Json> _jwk;
  std::optional<std::string> _thumbprint;
  std::string _origin;
  const base::Clock& _clock;
};

// Local wall-clock milliseconds since the epoch.
std::int64_t wallMillis(const base::Clock& clock);
// The service clock: the local wall clock plus `offset`, held at the ends of the range
// rather than wrapping.
std::int64_t serviceMillis(const base::Clock& clock, std::int64_t offset);

}  // namespace tarnwick::app
