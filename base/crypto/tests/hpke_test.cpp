/*
 * Checks HPKE with the hybrid KEM against a published vector, from key derivation to each sealed
 * message. Fixed encapsulation randomness makes the sender reproducible, so its intermediate
 * values can be compared before any message is sealed. Sender and recipient contexts are then
 * driven side by side through the listed messages. A second test damages the encapsulated key in
 * three ways and expects failure at setup or at opening.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/crypto/hpke.h"
#include "base/crypto/hybrid_kem.h"
#include "base/crypto/tests/test_data.h"
#include "base/encoding/base64.h"

namespace tarnwick::base::crypto::hpke {
namespace {

using testing::unhex;

nlohmann::json vector() {
  auto all = nlohmann::json::parse(testing::readFile(testing::dataDir() / "hpke/mlkem768-x25519-hkdfsha256-chacha20poly1305.json"));
  return all.at(0);
}

std::string field(const nlohmann::json& v, const char* key) { return unhex(v.at(key).get<std::string>()); }

TEST(Hpke, VectorPinsKemKeyScheduleAndEverySeal) {
  auto v = vector();
  // Stops at once if the first entry of the file is for another KEM, before the comparisons fail
  // confusingly.
  ASSERT_EQ(v.at("kem_id"), 0x647a);
  auto pk = hybrid::publicKeyFromSeed(field(v, "skRm"));
  ASSERT_TRUE(pk.has_value());
  EXPECT_EQ(*pk, field(v, "pkRm"));

  // Run on its own first, so that a KEM fault shows up apart from one in the key schedule.
  auto kem = hybrid::encapsulateDerand(*pk, field(v, "ikmE"));
  ASSERT_TRUE(kem.has_value()) << kem.error();
  EXPECT_EQ(kem->enc, field(v, "enc"));
  EXPECT_EQ(kem->sharedSecret, field(v, "shared_secret"));

  auto sender = setupBaseSenderDerand(*pk, field(v, "info"), field(v, "ikmE"));
  ASSERT_TRUE(sender.has_value());
  EXPECT_EQ(sender->context.keyForTesting(), field(v, "key"));
  EXPECT_EQ(sender->context.baseNonceForTesting(), field(v, "base_nonce"));

  auto key = hybrid::expandPrivateKey(field(v, "skRm"));
  ASSERT_TRUE(key.has_value());
  auto recipient = setupBaseRecipient(field(v, "enc"), *key, field(v, "info"));
  ASSERT_TRUE(recipient.has_value()) << recipient.error();
  // Both contexts count messages, and the count enters the nonce. The entries must therefore run
  // in file order, with one seal and one open each.
  for (const auto& e : v.at("encryptions")) {
    EXPECT_EQ(sender->context.seal(field(e, "aad"), field(e, "pt")), field(e, "ct"));
    auto opened = recipient->open(field(e, "aad"), field(e, "ct"));
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ(*opened, field(e, "pt"));
  }
}

TEST(Hpke, RecipientRefusesTamperedEncAndCiphertext) {
  auto v = vector();
  auto key = hybrid::expandPrivateKey(field(v, "skRm"));
  ASSERT_TRUE(key.has_value());
  std::string ct = field(v.at("encryptions").at(0), "ct");
  std::string aad = field(v.at("encryptions").at(0), "aad");

  std::string enc = field(v, "enc");
  enc[10] ^= 1;  // the ML-KEM half: implicit rejection gives another key
  auto wrongKey = setupBaseRecipient(enc, *key, field(v, "info"));
  // Setup cannot notice the change, as rejection in ML-KEM is silent; it surfaces when the tag
  // fails in open.
  ASSERT_TRUE(wrongKey.has_value());
  EXPECT_FALSE(wrongKey->open(aad, ct).has_value());

  // One byte short, so it is refused by length.
  EXPECT_FALSE(setupBaseRecipient(field(v, "enc").substr(1), *key, field(v, "info")).has_value());
  std::string zeroShare = field(v, "enc");
  // The last 32 bytes are the X25519 share. An all-zero share gives an all-zero Diffie-Hellman
  // result, which x25519 reports as an error.
  std::fill(zeroShare.end() - 32, zeroShare.end(), '\0');
  EXPECT_FALSE(setupBaseRecipient(zeroShare, *key, field(v, "info")).has_value());
}

}  // namespace
}  // namespace tarnwick::base::crypto::hpke
