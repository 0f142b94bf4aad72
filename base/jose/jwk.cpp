/*
 * Maps a 65-byte P-256 point to a JWK and back, and computes the thumbprint of a JWK. The
 * coordinates travel as unpadded base64url of exactly 32 bytes each. Unsuitable input comes back
 * as an error text.
 */
#include "base/jose/jwk.h"

#include <nlohmann/json.hpp>

#include "base/encoding/base64.h"
#include "base/jose/es256.h"

namespace tarnwick::base::jose {

std::string base64Url(std::string_view bytes) { return base64Encode(bytes, Base64Alphabet::Url, false); }

std::expected<std::string, std::string> base64UrlDecode(std::string_view text) {
  return base64Decode(text, Base64Alphabet::Url, false);
}

std::expected<Json, std::string> ecPublicJwk(std::string_view point) {
  if (point.size() != kP256PointBytes || point[0] != 0x04) return std::unexpected("not an uncompressed P-256 point");
  Json jwk = Json::object();
  jwk["crv"] = "P-256";
  jwk["kty"] = "EC";
  jwk["x"] = base64Url(point.substr(1, kEs256CoordinateBytes));
  // Y starts at offset 33, after the 0x04 byte and the 32 bytes of X.
  jwk["y"] = base64Url(point.substr(1 + kEs256CoordinateBytes, kEs256CoordinateBytes));
  return jwk;
}

std::expected<std::string, std::string> jwkThumbprint(const Json& jwk) {
  if (!jwk.is_object()) return std::unexpected("JWK is not an object");
  // Copying the four members into a new object drops all others and fixes their order, so two JWKs
  // of the same key hash alike.
  Json canonical = Json::object();
  for (const char* key : {"crv", "kty", "x", "y"}) {
    auto it = jwk.find(key);
    if (it == jwk.end() || !it->is_string()) return std::unexpected(std::string("JWK lacks ") + key);
    canonical[key] = *it;
  }
  return base64Url(sha256(dumpCompact(canonical)));
}

std::expected<std::string, std::string> pointFromJwk(const Json& jwk) {
  // Members of the wrong type read as missing: the key comes from outside.
  auto text = [&](const char* key) -> std::expected<std::string, std::string> {
    auto it = jwk.find(key);
    if (it == jwk.end() || !it->is_string()) return std::unexpected(std::string("JWK lacks ") + key);
    return it->get<std::string>();
  };
  // An expected that holds an error compares unequal to a string, so a missing or mistyped member
  // is refused here as well.
  if (!jwk.is_object() || text("kty") != "EC" || text("crv") != "P-256") return std::unexpected("JWK is not a P-256 EC key");
  auto xText = text("x");
  auto yText = text("y");
  if (!xText || !yText) return std::unexpected("JWK lacks a coordinate");
  auto x = base64UrlDecode(*xText);
  auto y = base64UrlDecode(*yText);
  // The decoded size must be exact: a coordinate sent as 31 bytes with its leading zero stripped
  // is refused, not padded.
  if (!x || !y || x->size() != kEs256CoordinateBytes || y->size() != kEs256CoordinateBytes)
    return std::unexpected("JWK coordinates are not 32 bytes");
  return std::string(1, '\x04') + *x + *y;
}

}  // namespace tarnwick::base::jose
