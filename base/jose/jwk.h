#pragma once
// Public EC keys as JSON Web Keys and their SHA-256 thumbprints.
#include <expected>
#include <string>
#include <string_view>

#include "base/json/strict_json.h"

namespace tarnwick::base::jose {

// base64url without padding, the encoding of every JOSE segment and thumbprint.
std::string base64Url(std::string_view bytes);
std::expected<std::string, std::string> base64UrlDecode(std::string_view text);

// {"crv":"P-256","kty":"EC","x":...,"y":...} in exactly that order, from 0x04 || X || Y.
std::expected<Json, std::string> ecPublicJwk(std::string_view point65);

// The thumbprint over the canonical member set (crv, kty, x, y in that order, compact).
// Members other than those four are ignored, as the canonical form requires.
std::expected<std::string, std::string> jwkThumbprint(const Json& jwk);

// 0x04 || X || Y from a P-256 JWK; refuses other curves, key types and coordinate sizes.
std::expected<std::string, std::string> pointFromJwk(const Json& jwk);

}  // namespace tarnwick::base::jose
