#pragma once
// Compact JWS: header.claims.signature, each base64url without padding.
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/json/strict_json.h"

namespace tarnwick::base::jose {

// base64url of the compact JSON text of `value` (member order as given).
std::string encodeSegment(const Json& value);

// "<header>.<claims>": the bytes that the signature covers.
std::string signingInput(const Json& header, const Json& claims);

struct ParsedJws {
  Json header;
  Json claims;
  std::string signingInput;  // the first two segments as they arrived
  std::string signature;     // decoded bytes
};

// Splits and decodes a compact JWS; each JSON segment is parsed strictly (no duplicate
// members) and limited to `maxBytes`. Verifies nothing.
std::expected<ParsedJws, std::string> parseCompactJws(std::string_view text, std::size_t maxBytes = 8192);

}  // namespace tarnwick::base::jose
