/*
 * Signs with a fresh P-256 key through OpenSSL, then checks the conversions and verifyEs256 on the
 * result.
 */
#include <string>

#include <gtest/gtest.h>
#include <openssl/ec.h>
#include <openssl/evp.h>

#include "base/encoding/base64.h"
#include "base/jose/es256.h"

namespace tarnwick::base::jose {
namespace {

TEST(Es256Test, RawAndDerSignaturesRoundTripAndVerify) {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  ASSERT_NE(key, nullptr);
  unsigned char pub[65];
  std::size_t len = 0;
  ASSERT_EQ(EVP_PKEY_get_octet_string_param(key, "pub", pub, sizeof pub, &len), 1);
  std::string pt(reinterpret_cast<char*>(pub), len);

  EVP_MD_CTX* md = EVP_MD_CTX_new();
  ASSERT_EQ(EVP_DigestSignInit(md, nullptr, EVP_sha256(), nullptr, key), 1);
  unsigned char der[80];
  // Goes in as the buffer's capacity and comes out as the signature's length; a P-256 DER
  // signature needs at most 72 bytes.
  std::size_t derLen = sizeof der;
  std::string msg = "header.claims";
  ASSERT_EQ(EVP_DigestSign(md, der, &derLen, reinterpret_cast<const unsigned char*>(msg.data()), msg.size()), 1);
  EVP_MD_CTX_free(md);
  EVP_PKEY_free(key);

  std::string derSig(reinterpret_cast<char*>(der), derLen);
  auto raw = derToRawSignature(derSig);
  ASSERT_TRUE(raw.has_value());
  ASSERT_EQ(raw->size(), 64u);
  // DER has a single encoding for given r and s, so the round trip must be byte-identical.
  EXPECT_EQ(*rawToDerSignature(*raw), derSig);
  EXPECT_TRUE(verifyEs256(pt, msg, *raw));
  std::string flipped = *raw;
  // Byte 10 lies in r, which fills bytes 0 to 31.
  flipped[10] ^= 1;
  EXPECT_FALSE(verifyEs256(pt, msg, flipped));
  EXPECT_FALSE(verifyEs256(pt, msg, derSig));
  EXPECT_FALSE(derToRawSignature(derSig + "x"));
}

}  // namespace
}  // namespace tarnwick::base::jose
