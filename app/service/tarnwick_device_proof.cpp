/*
 * Builds the signed proof that accompanies a request, and the clock values it needs. sign() checks
 * the destination against the service origin, calls thumbprint() to have the public JWK ready,
 * then signs the header and claims with the device key. The owner must set nonce first and keep
 * clockOffset current, since both go into the claims.
 */
#include "app/service/tarnwick_device_proof.h"

#include <openssl/rand.h>
#include <nlohmann/json.hpp>

#include <limits>

#include "app/service/tarnwick_uri.h"
#include "base/encoding/base64.h"
#include "base/jose/compact_jws.h"
#include "base/jose/jwk.h"

namespace tarnwick::app {

std::int64_t wallMillis(const base::Clock& clock) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(clock.now().time_since_epoch()).count();
}

std::int64_t serviceMillis(const base::Clock& clock, std::int64_t offset) {
  std::int64_t sum = 0;
  // The sum can only overflow in the direction of the offset, so its sign picks the end of the
  // range to hold at.
  if (!__builtin_add_overflow(wallMillis(clock), offset, &sum)) return sum;
  return offset > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

std::expected<std::string, std::string> TarnwickDeviceProof::thumbprint() {
  if (_thumbprint) return *_thumbprint;
  auto point = _key->publicKey();
  if (!point) return std::unexpected(point.error());
  auto jwk = base::jose::ecPublicJwk(*point);
  if (!jwk) return std::unexpected(std::string("Invalid device public key."));
  auto thumb = base::jose::jwkThumbprint(*jwk);
  if (!thumb) return std::unexpected(std::string("Invalid device public key."));
  // Stored only after both conversions succeed, so a set _thumbprint implies the set _jwk that
  // sign() dereferences. A failure stores nothing and the next call tries again.
  _jwk = std::move(*jwk);
  _thumbprint = *thumb;
  return *_thumbprint;
}

std::expected<std::string, std::string> TarnwickDeviceProof::sign(std::string_view method, std::string_view url,
                                                                  std::optional<std::string_view> token) {
  auto uri = TarnwickUri::parse(url);
  if (!uri || uri->origin() != _origin || uri->hasUserInfo || uri->fragment || !nonce)
    return std::unexpected(std::string("Invalid sign-in destination or challenge."));
  if (auto t = thumbprint(); !t) return std::unexpected(t.error());

  base::Json header = base::Json::object();
  header["typ"] = "dpop+jwt";
  header["alg"] = "ES256";
  header["jwk"] = *_jwk;

  // Fresh random bytes give each proof its own identifier; 24 bytes become 32 base64url
  // characters.
  unsigned char jti[24];
  if (RAND_bytes(jti, sizeof jti) != 1) return std::unexpected(std::string("Invalid device signature."));
  base::Json claims = base::Json::object();
  claims["jti"] = base::jose::base64Url(std::string_view(reinterpret_cast<char*>(jti), sizeof jti));
  claims["htm"] = std::string(method);
  claims["htu"] = uri->origin() + uri->path;
  const std::int64_t now = serviceMillis(_clock, clockOffset);
  // Rounds down before the epoch as well: -1500 / 1000 is -1 with a remainder, so the result is
  // -2.
  claims["iat"] = now >= 0 ? now / 1000 : now / 1000 - (now % 1000 != 0 ? 1 : 0);
  claims["nonce"] = *nonce;
  if (token) claims["ath"] = base::jose::base64Url(base::sha256(*token));

  std::string input = base::jose::signingInput(header, claims);
  auto signature = _key->sign(input);
  if (!signature) return std::unexpected(signature.error());
  if (signature->size() != 64) return std::unexpected(std::string("Invalid device signature."));
  return input + "." + base::jose::base64Url(*signature);
}

}  // namespace tarnwick::app
