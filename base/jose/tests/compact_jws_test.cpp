/*
 * Checks that a JWS assembled with signingInput() parses back to the same parts, and that
 * malformed variants of it are refused.
 */
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/encoding/base64.h"
#include "base/jose/compact_jws.h"
#include "base/jose/jwk.h"

namespace tarnwick::base::jose {
namespace {

TEST(CompactJwsTest, ParsesThreeSegmentsStrictly) {
  Json header = Json::object({{"typ", "dpop+jwt"}});
  Json claims = Json::object({{"htm", "GET"}});
  std::string input = signingInput(header, claims);
  auto parsed = parseCompactJws(input + "." + base64Url("sig"));
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(parsed->signingInput, input);
  EXPECT_EQ(parsed->claims["htm"], "GET");
  EXPECT_EQ(parsed->signature, "sig");

  EXPECT_FALSE(parseCompactJws(input));
  EXPECT_FALSE(parseCompactJws(input + ".a.b"));
  // The other two segments are well formed, so the duplicate member "a" is what causes the
  // refusal.
  EXPECT_FALSE(parseCompactJws(base64Url(R"({"a":1,"a":2})") + "." + encodeSegment(claims) + ".AA"));
  // "=" is refused because segments are unpadded base64url.
  EXPECT_FALSE(parseCompactJws(input + ".a=b"));
}

}  // namespace
}  // namespace tarnwick::base::jose
