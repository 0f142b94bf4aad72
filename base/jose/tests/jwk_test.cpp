/*
 * Checks the JWK form of a P-256 point, its thumbprint and the way back to the point, using
 * made-up points. Malformed points and JWKs must come back as errors.
 */
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/encoding/base64.h"
#include "base/jose/jwk.h"

namespace tarnwick::base::jose {
namespace {

// Distinct fills for X and Y make swapped coordinates visible.
std::string point(char xFill, char yFill) {
  return std::string(1, '\x04') + std::string(32, xFill) + std::string(32, yFill);
}

TEST(JwkTest, ThumbprintIsHashOfCanonicalMembersInOrder) {
  auto jwk = ecPublicJwk(point('\x01', '\x02'));
  ASSERT_TRUE(jwk.has_value());
  std::string canonical = dumpCompact(*jwk);
  EXPECT_EQ(canonical, "{\"crv\":\"P-256\",\"kty\":\"EC\",\"x\":\"" + base64Url(std::string(32, '\x01')) +
                           "\",\"y\":\"" + base64Url(std::string(32, '\x02')) + "\"}");
  auto thumb = jwkThumbprint(*jwk);
  ASSERT_TRUE(thumb.has_value());
  // Recomputes the thumbprint from the text checked above, so it is tied to those exact bytes.
  EXPECT_EQ(*thumb, base64Url(sha256(canonical)));
  // 32 digest bytes take 43 characters when unpadded; padding would make it 44.
  EXPECT_EQ(thumb->size(), 43u);
  EXPECT_EQ(thumb->find('='), std::string::npos);

  // Member order and extra members of the input do not change the thumbprint.
  Json shuffled = Json::parse("{\"y\":" + (*jwk)["y"].dump() + ",\"use\":\"sig\",\"x\":" + (*jwk)["x"].dump() +
                              ",\"kty\":\"EC\",\"crv\":\"P-256\"}");
  EXPECT_EQ(*jwkThumbprint(shuffled), *thumb);

  std::string other = point('\x01', '\x02');
  // Changes only the last byte of Y.
  other[64] = '\x03';
  EXPECT_NE(*jwkThumbprint(*ecPublicJwk(other)), *thumb);
  EXPECT_EQ(*pointFromJwk(*jwk), point('\x01', '\x02'));
}

TEST(JwkTest, RefusesMalformedKeys) {
  // Drops the 0x04 prefix, which leaves 64 bytes.
  EXPECT_FALSE(ecPublicJwk(point('\x01', '\x02').substr(1)));
  // Right length, but 0x02 marks a compressed point.
  EXPECT_FALSE(ecPublicJwk("\x02" + std::string(64, '\x01')));
  EXPECT_FALSE(jwkThumbprint(Json::parse(R"({"crv":"P-256","kty":"EC","x":"AA"})")));
  // The curve is checked before the coordinates, so their short values play no part in this
  // refusal.
  EXPECT_FALSE(pointFromJwk(Json::parse(R"({"crv":"P-384","kty":"EC","x":"AA","y":"AA"})")));
  // Here the coordinates decide: each "AA" decodes to a single byte.
  EXPECT_FALSE(pointFromJwk(Json::parse(R"({"crv":"P-256","kty":"EC","x":"AA","y":"AA"})")));
  // Members of the wrong type are refused, never thrown over.
  for (const char* jwk : {R"({"crv":"P-256","kty":5,"x":"AA","y":"AA"})", R"({"crv":["P-256"],"kty":"EC","x":"AA","y":"AA"})",
                          R"({"crv":"P-256","kty":"EC","x":1,"y":"AA"})", R"(["EC"])"})
    EXPECT_FALSE(pointFromJwk(Json::parse(jwk))) << jwk;
}

}  // namespace
}  // namespace tarnwick::base::jose
