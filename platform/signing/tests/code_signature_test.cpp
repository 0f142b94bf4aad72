/*
 * Exercises signing and verification end to end on real files with freshly generated keys, then
 * the parser of trust lists. Most cases start from the fixture's request, change one thing in the
 * request, the signed bytes or the trust store, and check which status comes out. Together they
 * pin the order of the checks: block, program hash, signature, time stamp.
 */
#include "platform/signing/code_signature.h"

#include <fstream>

#include <gtest/gtest.h>

#include "platform/signing/ed25519.h"

namespace tarnwick::platform::signing {
namespace {

// Keeps a signer and a time-stamp authority whose public keys are in trust_ and whose seeds go
// into request(), so an unchanged request verifies as Valid and time-stamped.
class SigningCodeSignatureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name keep tests that run in parallel out of each other's
    // files.
    dir_ = std::filesystem::temp_directory_path() / ("tw-sign-" + std::to_string(::getpid()) + "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
    signer_ = *ed25519Generate();
    tsa_ = *ed25519Generate();
    trust_.signers.push_back({"Maker Ltd.", signer_.publicKey});
    trust_.timestampers.push_back({"Stamp CA", tsa_.publicKey});
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // The two names must equal the ones put into trust_ by SetUp, because the verifier finds its
  // keys by name.
  SigningRequest request() const {
    return SigningRequest{{"Maker Ltd.", signer_.seed}, SigningKey{"Stamp CA", tsa_.seed}, 1700000000, "Product", "1.2.3"};
  }
  // Reuses one file name, so each call replaces what an earlier returned path pointed to.
  std::filesystem::path write(std::string_view bytes) {
    auto p = dir_ / "file.exe";
    std::ofstream(p, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return p;
  }

  std::filesystem::path dir_;
  Ed25519KeyPair signer_, tsa_;
  TrustStore trust_;
};

TEST_F(SigningCodeSignatureTest, SignedFileIsValidWithItsVersionResource) {
  auto path = write(*signBytes("#!/bin/sh\nexit 0\n", request()));
  auto v = verifyFileSignature(path, trust_);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->status, SignatureStatus::Valid);
  EXPECT_EQ(v->signerSimpleName, "Maker Ltd.");
  EXPECT_TRUE(v->timeStamped);
  EXPECT_EQ(v->productName, "Product");
  EXPECT_EQ(v->productVersion, "1.2.3");
}

TEST_F(SigningCodeSignatureTest, SigningInPlaceMatchesSigningInMemory) {
  auto path = write("program bytes");
  ASSERT_TRUE(signFileInPlace(path, request()));
  EXPECT_EQ(verifyFileSignature(path, trust_)->status, SignatureStatus::Valid);
}

// Release tooling may be handed names in another encoding: signing refuses them.
TEST_F(SigningCodeSignatureTest, NamesThatAreNotUtf8AreRefusedNotThrown) {
  // Puts the bad byte into the product name, the version and the signer's name in turn; 0xfb never
  // occurs in UTF-8.
  for (int field = 0; field < 3; ++field) {
    auto r = request();
    (field == 0 ? r.productName : field == 1 ? r.productVersion : r.signer.simpleName) = "Viewe\xfb";
    auto signedBytes = signBytes("MZ", r);
    ASSERT_FALSE(signedBytes) << field;
    EXPECT_EQ(signedBytes.error(), "the signer's or the product's names are not UTF-8");
  }
}

TEST_F(SigningCodeSignatureTest, RefusalsKeepTheirReasons) {
  std::string signedBytes = *signBytes("program bytes", request());
  std::string changed = signedBytes;
  // Turns the "g" of "program" into "f". The block stays intact, so it is the hash that fails.
  changed[3] ^= 1;
  EXPECT_EQ(verifyFileSignature(write(changed), trust_)->status, SignatureStatus::HashMismatch);
  // These 13 bytes are fewer than the 16 of a trailer, so the size check already answers.
  EXPECT_EQ(verifyFileSignature(write("program bytes"), trust_)->status, SignatureStatus::NotSigned);

  TrustStore strangers;
  // The same name with another key: the lookup succeeds and the signature check is what refuses.
  strangers.signers.push_back({"Maker Ltd.", ed25519Generate()->publicKey});
  auto other = verifyFileSignature(write(signedBytes), strangers);
  EXPECT_EQ(other->status, SignatureStatus::NotTrusted);
  EXPECT_EQ(other->signerSimpleName, "Maker Ltd.");
  EXPECT_FALSE(other->timeStamped);
}

TEST_F(SigningCodeSignatureTest, TimeStampNeedsATrustedAuthority) {
  auto noStamp = request();
  // Without an authority the block has no timestamp member at all.
  noStamp.timestamper.reset();
  EXPECT_FALSE(verifyFileSignature(write(*signBytes("x", noStamp)), trust_)->timeStamped);

  auto foreignStamp = request();
  // Claims the trusted authority's name but signs with a key the store does not hold; the
  // program's own signature stays valid.
  foreignStamp.timestamper = SigningKey{"Stamp CA", ed25519Generate()->seed};
  auto v = verifyFileSignature(write(*signBytes("x", foreignStamp)), trust_);
  EXPECT_EQ(v->status, SignatureStatus::Valid);
  EXPECT_FALSE(v->timeStamped);
}

TEST_F(SigningCodeSignatureTest, TheSignersSubjectIsSignedWithTheRest) {
  auto withSubject = request();
  withSubject.signer.subject = "CN=Maker Ltd., O=Maker Ltd., C=CA";
  const std::string signedBytes = *signBytes("program bytes", withSubject);
  auto v = verifyFileSignature(write(signedBytes), trust_);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->status, SignatureStatus::Valid);
  EXPECT_EQ(v->signerSubject, "CN=Maker Ltd., O=Maker Ltd., C=CA");
  // Another organisation written into the block (same length, so the trailer still fits).
  std::string forged = signedBytes;
  const auto at = forged.find("O=Maker Ltd.");
  ASSERT_NE(at, std::string::npos);
  // Both texts are 12 characters long, so the stored block length still holds. The program hash
  // matches too, which leaves the signature over the subject to fail.
  forged.replace(at, 12, "O=Other Ltd.");
  auto f = verifyFileSignature(write(forged), trust_);
  ASSERT_TRUE(f);
  // The verdict still shows the altered subject, since the names are copied before the signature
  // is checked.
  EXPECT_EQ(f->status, SignatureStatus::NotTrusted);
  EXPECT_EQ(f->signerSubject, "CN=Maker Ltd., O=Other Ltd., C=CA");
}

TEST(SigningTrustListTest, ParsesNamesWithSpacesAndRefusesBadKeys) {
  // The keys end in "=" themselves, so this also shows that an entry is split at its first "="
  // only.
  auto list = parseTrustList("Ossling Remote Solutions Ltd.=AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=; B=AQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQE=");
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].simpleName, "Ossling Remote Solutions Ltd.");
  // Four base64 characters decode to 3 bytes, not the 32 of a key; the next entry has no "=" at
  // all.
  EXPECT_FALSE(parseTrustList("A=AAAA"));
  EXPECT_FALSE(parseTrustList("nokey"));
  EXPECT_TRUE(parseTrustList("")->empty());
}

}  // namespace
}  // namespace tarnwick::platform::signing
