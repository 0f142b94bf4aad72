/*
 * Builds the signed part of a compact JWS from JSON and takes a received one apart again. Parsing
 * goes from cheap to costly: total length, segment count, base64url, then strict JSON, and the
 * first failure ends it with a text.
 */
#include "base/jose/compact_jws.h"

#include <nlohmann/json.hpp>

#include "base/jose/jwk.h"

namespace tarnwick::base::jose {

std::string encodeSegment(const Json& value) { return base64Url(dumpCompact(value)); }

std::string signingInput(const Json& header, const Json& claims) {
  return encodeSegment(header) + "." + encodeSegment(claims);
}

std::expected<ParsedJws, std::string> parseCompactJws(std::string_view text, std::size_t maxBytes) {
  if (text.size() > maxBytes) return std::unexpected("JWS too long");
  auto first = text.find('.');
  auto second = first == std::string_view::npos ? first : text.find('.', first + 1);
  // Exactly two dots are accepted: "a.b" fails on the missing second one, "a.b.c.d" on the third.
  if (second == std::string_view::npos || text.find('.', second + 1) != std::string_view::npos)
    return std::unexpected("JWS must have three segments");
  auto header = base64UrlDecode(text.substr(0, first));
  auto claims = base64UrlDecode(text.substr(first + 1, second - first - 1));
  auto signature = base64UrlDecode(text.substr(second + 1));
  if (!header || !claims || !signature) return std::unexpected("JWS segment is not base64url");
  StrictJsonOptions options{.maxBytes = maxBytes};
  auto h = parseStrict(*header, options);
  auto c = parseStrict(*claims, options);
  if (!h || !c) return std::unexpected("JWS segment is not a JSON object");
  // The signing input is copied from the received text, since re-encoding the parsed JSON could
  // give other bytes than those that were signed.
  return ParsedJws{std::move(*h), std::move(*c), std::string(text.substr(0, second)), std::move(*signature)};
}

}  // namespace tarnwick::base::jose
