/*
 * Covers JWKs, ES256 signatures and compact JWS parsing together. The JWK tests use made-up
 * points, while the signature test needs a real key pair and generates one with OpenSSL. Each part
 * pairs a round trip with inputs that differ from a good one in a chosen way, so that the refusal
 * can be put down to one rule.
 */
#include <string>

#include <gtest/gtest.h>
#include <openssl/ec.h>
#include <openssl/evp.h>

#include "base/encoding/base64.h"
#include "base/jose/compact_jws.h"
#include "base/jose/es256.h"
#include "base/jose/jwk.h"

namespace tarnwick::base::jose {
namespace {

// The result need not lie on the curve: the JWK functions look only at the length, the 0x04 prefix
// and the members.
std::string point(char xFill, char yFill) {
  return std::string(1, '\x04') + std::string(32, xFill) + std::string(32, yFill);
}

TEST(JwkTest, ThumbprintIsHashOfCanonicalMembersInOrder) {
  auto jwk = ecPublicJwk(point('\x01', '\x02'));
  ASSERT_TRUE(jwk.has_value());
  std::string canonical = dumpCompact(*jwk);
  // Spelled out as text because the thumbprint hashes these exact bytes; a change in member order
  // or spacing would change it.
  EXPECT_EQ(canonical, "{\"crv\":\"P-256\",\"kty\":\"EC\",\"x\":\"" + base64Url(std::string(32, '\x01')) +
                           "\",\"y\":\"" + base64Url(std::string(32, '\x02')) + "\"}");
  auto thumb = jwkThumbprint(*jwk);
  ASSERT_TRUE(thumb.has_value());
  EXPECT_EQ(*thumb, base64Url(sha256(canonical)));
  // A SHA-256 digest has 32 bytes: 30 of them give 40 characters and the last 2 give 3, with no
  // padding.
  EXPECT_EQ(thumb->size(), 43u);
  EXPECT_EQ(thumb->find('='), std::string::npos);

  // Member order and extra members of the input do not change the thumbprint.
  Json shuffled = Json::parse("{\"y\":" + (*jwk)["y"].dump() + ",\"use\":\"sig\",\"x\":" + (*jwk)["x"].dump() +
                              ",\"kty\":\"EC\",\"crv\":\"P-256\"}");
  EXPECT_EQ(*jwkThumbprint(shuffled), *thumb);

  std::string other = point('\x01', '\x02');
  // Index 64 is the last byte of Y, so a change in one coordinate byte alone must change the
  // thumbprint.
  other[64] = '\x03';
  EXPECT_NE(*jwkThumbprint(*ecPublicJwk(other)), *thumb);
  EXPECT_EQ(*pointFromJwk(*jwk), point('\x01', '\x02'));
}

TEST(JwkTest, RefusesMalformedKeys) {
  // Without its prefix the point has 64 bytes, so the length check refuses it.
  EXPECT_FALSE(ecPublicJwk(point('\x01', '\x02').substr(1)));
  // The length is right at 65 bytes; only the prefix is wrong.
  EXPECT_FALSE(ecPublicJwk("\x02" + std::string(64, '\x01')));
  // "y" is missing, and the thumbprint needs all four members.
  EXPECT_FALSE(jwkThumbprint(Json::parse(R"({"crv":"P-256","kty":"EC","x":"AA"})")));
  EXPECT_FALSE(pointFromJwk(Json::parse(R"({"crv":"P-384","kty":"EC","x":"AA","y":"AA"})")));
  // Curve and type are right here, but "AA" decodes to one byte instead of 32.
  EXPECT_FALSE(pointFromJwk(Json::parse(R"({"crv":"P-256","kty":"EC","x":"AA","y":"AA"})")));
  // Members of the wrong type are refused, never thrown over.
  for (const char* jwk : {R"({"crv":"P-256","kty":5,"x":"AA","y":"AA"})", R"({"crv":["P-256"],"kty":"EC","x":"AA","y":"AA"})",
                          R"({"crv":"P-256","kty":"EC","x":1,"y":"AA"})", R"(["EC"])"})
    EXPECT_FALSE(pointFromJwk(Json::parse(jwk))) << jwk;
}

TEST(Es256Test, RawAndDerSignaturesRoundTripAndVerify) {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  ASSERT_NE(key, nullptr);
  unsigned char pub[65];
  std::size_t len = 0;
  ASSERT_EQ(EVP_PKEY_get_octet_string_param(key, "pub", pub, sizeof pub, &len), 1);
  // The uncompressed point as bytes is all that verification needs, so the key can be freed before
  // it.
  std::string pt(reinterpret_cast<char*>(pub), len);

  EVP_MD_CTX* md = EVP_MD_CTX_new();
  ASSERT_EQ(EVP_DigestSignInit(md, nullptr, EVP_sha256(), nullptr, key), 1);
  unsigned char der[80];
  std::size_t derLen = sizeof der;
  std::string msg = "header.claims";
  ASSERT_EQ(EVP_DigestSign(md, der, &derLen, reinterpret_cast<const unsigned char*>(msg.data()), msg.size()), 1);
  EVP_MD_CTX_free(md);
  EVP_PKEY_free(key);

  // Takes only the bytes written, since `derLen` now holds the actual length and not the buffer's
  // 80.
  std::string derSig(reinterpret_cast<char*>(der), derLen);
  auto raw = derToRawSignature(derSig);
  ASSERT_TRUE(raw.has_value());
  ASSERT_EQ(raw->size(), 64u);
  EXPECT_EQ(*rawToDerSignature(*raw), derSig);
  EXPECT_TRUE(verifyEs256(pt, msg, *raw));
  std::string flipped = *raw;
  flipped[10] ^= 1;
  EXPECT_FALSE(verifyEs256(pt, msg, flipped));
  // The DER form must not pass where raw r || s is expected.
  EXPECT_FALSE(verifyEs256(pt, msg, derSig));
  // One extra byte after a complete DER signature is enough for a refusal.
  EXPECT_FALSE(derToRawSignature(derSig + "x"));
}

TEST(CompactJwsTest, ParsesThreeSegmentsStrictly) {
  Json header = Json::object({{"typ", "dpop+jwt"}});
  Json claims = Json::object({{"htm", "GET"}});
  std::string input = signingInput(header, claims);
  auto parsed = parseCompactJws(input + "." + base64Url("sig"));
  ASSERT_TRUE(parsed.has_value());
  // The signing input must come back unchanged, because a verifier hashes those bytes.
  EXPECT_EQ(parsed->signingInput, input);
  EXPECT_EQ(parsed->claims["htm"], "GET");
  EXPECT_EQ(parsed->signature, "sig");

  // Two segments are too few, and the next line's four are too many.
  EXPECT_FALSE(parseCompactJws(input));
  EXPECT_FALSE(parseCompactJws(input + ".a.b"));
  // Only the header breaks a rule, by naming "a" twice; "AA" is a valid signature segment.
  EXPECT_FALSE(parseCompactJws(base64Url(R"({"a":1,"a":2})") + "." + encodeSegment(claims) + ".AA"));
  EXPECT_FALSE(parseCompactJws(input + ".a=b"));
}

}  // namespace
}  // namespace tarnwick::base::jose
