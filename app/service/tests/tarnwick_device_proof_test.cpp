/*
 * Tests the device key and the sign-in proofs signed with it, using the software key provider in a
 * temporary folder. Each key object is built anew over the same "keys" folder, so what one leaves
 * behind reaches the next through storage and not through memory. Some tests open that storage
 * directly to inspect or change the key the objects will find. The proof tests then parse the
 * signed text again and check its header, claims and signature.
 */
#include "app/service/tarnwick_device_proof.h"

#include <gtest/gtest.h>

#include "app/service/tests/service_fixture.h"
#include "base/encoding/base64.h"
#include "base/jose/compact_jws.h"
#include "base/jose/es256.h"
#include "base/jose/jwk.h"
#include "platform/keystore/key_storage.h"

namespace tarnwick::app {
namespace {

constexpr const char* kOrigin = "https://svc.example.test";

class DeviceProofTest : public ::testing::Test {
 protected:
  // Returns a new object on each call, so no test can pass on something an earlier object
  // remembered.
  std::shared_ptr<TarnwickSystemDeviceKey> key() { return std::make_shared<TarnwickSystemDeviceKey>("svc.example.test", dir_.path() / "keys"); }
  testing::TempFolder dir_;
};

TEST_F(DeviceProofTest, FirstUseCreatesANonExportableSigningKey) {
  auto point = key()->publicKey();
  ASSERT_TRUE(point.has_value()) << point.error();
  // An uncompressed P-256 point: one marker byte, then 32 bytes each for x and y.
  ASSERT_EQ(point->size(), 65u);

  // Opens the stored key without going through the class, so the policy is read from storage and
  // not from the class's own report.
  auto provider = platform::keystore::Provider::open(platform::keystore::kSoftwareProvider, dir_.path() / "keys");
  auto stored = provider->openKey(tarnwickDeviceKeyName("svc.example.test"));
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(*stored->getProperty(platform::keystore::kExportPolicyProperty), 0u);
  EXPECT_EQ(*stored->getProperty(platform::keystore::kKeyUsageProperty), platform::keystore::kUsageSigningFlag);
  // A second key object (another process) finds the same key.
  EXPECT_EQ(*key()->publicKey(), *point);

  auto signature = key()->sign("payload");
  ASSERT_TRUE(signature.has_value());
  EXPECT_TRUE(base::jose::verifyEs256(*point, "payload", *signature));
  // Both ends of the length rule give the same error: nothing to sign, and 2049 bytes, one more
  // than 2048.
  EXPECT_EQ(key()->sign("").error(), "Invalid sign-in proof.");
  EXPECT_EQ(key()->sign(std::string(2049, 'x')).error(), "Invalid sign-in proof.");
}

TEST_F(DeviceProofTest, AnExportableKeyIsRefusedNotRepaired) {
  ASSERT_TRUE(key()->publicKey());
  auto provider = platform::keystore::Provider::open(platform::keystore::kSoftwareProvider, dir_.path() / "keys");
  auto stored = provider->openKey(tarnwickDeviceKeyName("svc.example.test"));
  // Changes the stored key itself, so the key objects made below meet an exportable key on opening
  // it.
  ASSERT_EQ(stored->setProperty(platform::keystore::kExportPolicyProperty, platform::keystore::kAllowExportFlag), platform::keystore::kSuccess);

  // Had the key been silently replaced, this call would have returned a point and the device would
  // have a new identity.
  EXPECT_EQ(key()->publicKey().error(), "Device key export policy is invalid.");
  EXPECT_EQ(key()->sign("x").error(), "Device key export policy is invalid.");
  TarnwickDeviceProof proof(key(), kOrigin, base::systemClock());
  // The nonce gets the proof past its challenge check; without one, sign() answers with the
  // destination or challenge error and the key's own error would not show.
  proof.nonce = "n";
  EXPECT_EQ(proof.sign("GET", std::string(kOrigin) + "/api/me", std::nullopt).error(), "Device key export policy is invalid.");
}

TEST_F(DeviceProofTest, UnusableStorageReportsTheStatus) {
  std::filesystem::create_directories(dir_.path() / "keys");
  // The folder is made in advance with group read added to the owner's rights, and the key is
  // refused with the status in the message.
  std::filesystem::permissions(dir_.path() / "keys", std::filesystem::perms::owner_all | std::filesystem::perms::group_read);
  EXPECT_EQ(key()->publicKey().error(), "Windows protected device key is unavailable (2148073520).");
}

TEST_F(DeviceProofTest, ProofCarriesFiveClaimsOrSixWithAToken) {
  base::FakeClock clock(std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000)));
  TarnwickDeviceProof proof(key(), kOrigin, clock);
  // The address is good here; it is the nonce, not yet set, that makes this fail.
  EXPECT_EQ(proof.sign("GET", std::string(kOrigin) + "/api/me", std::nullopt).error(), "Invalid sign-in destination or challenge.");
  proof.nonce = "the-nonce";
  // The offset is in milliseconds and iat in seconds: 1,700,000,000 + 90,000 / 1000 gives the
  // 1,700,000,090 expected below.
  proof.clockOffset = 90'000;

  auto plain = proof.sign("GET", std::string(kOrigin) + "/api/me?x=1", std::nullopt);
  ASSERT_TRUE(plain.has_value()) << plain.error();
  auto jws = base::jose::parseCompactJws(*plain);
  ASSERT_TRUE(jws.has_value());
  // Compared as text, which also fixes the order of the header members; the prefix ends where the
  // key's own members begin.
  EXPECT_EQ(base::dumpCompact(jws->header).substr(0, 39), R"({"typ":"dpop+jwt","alg":"ES256","jwk":{)");
  std::vector<std::string> keys;
  for (const auto& [k, v] : jws->claims.items()) keys.push_back(k);
  // Comparing vectors checks the order as well as the names, and shows that "ath" is absent when
  // no token is given.
  EXPECT_EQ(keys, (std::vector<std::string>{"jti", "htm", "htu", "iat", "nonce"}));
  // The request had "?x=1"; the claim holds the address without its query.
  EXPECT_EQ(jws->claims["htu"], std::string(kOrigin) + "/api/me");
  EXPECT_EQ(jws->claims["iat"], 1'700'000'090);
  EXPECT_EQ(jws->claims["nonce"], "the-nonce");
  EXPECT_EQ(base::jose::base64UrlDecode(jws->claims["jti"].get<std::string>())->size(), 24u);
  // Verifies with the key carried in the header, and the thumbprint then ties that key to the one
  // the proof object reports.
  EXPECT_TRUE(base::jose::verifyEs256(*base::jose::pointFromJwk(jws->header["jwk"]), jws->signingInput, jws->signature));
  EXPECT_EQ(*base::jose::jwkThumbprint(jws->header["jwk"]), *proof.thumbprint());

  auto bound = proof.sign("POST", std::string(kOrigin) + "/api/devices", std::string("token-value"));
  auto claims = base::jose::parseCompactJws(*bound)->claims;
  EXPECT_EQ(claims.size(), 6u);
  // The token's hash is added as the last claim, and the token itself does not appear among the
  // six.
  EXPECT_EQ(std::prev(claims.end()).key(), "ath");
  EXPECT_EQ(claims["ath"], base::jose::base64Url(base::sha256("token-value")));
  EXPECT_NE(claims["jti"], jws->claims["jti"]);

  // The nonce is still set, so these two fail for their addresses: a different origin, and a
  // fragment.
  EXPECT_FALSE(proof.sign("GET", "https://other.test/api/me", std::nullopt));
  EXPECT_FALSE(proof.sign("GET", std::string(kOrigin) + "/api/me#frag", std::nullopt));
}

}  // namespace
}  // namespace tarnwick::app
