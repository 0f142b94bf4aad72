/*
 * Tests the Bech32 text coding and the hybrid age keys written in it. Encoded text is decoded
 * again and compared, and damaged or foreign text must be refused. The key tests start from a
 * fixed identity, derive its recipient and send both through their text forms.
 */
#include <gtest/gtest.h>

#include "base/crypto/age_keys.h"
#include "base/crypto/bech32.h"
#include "base/crypto/hybrid_kem.h"

namespace tarnwick::base::crypto {
namespace {

constexpr std::string_view kVectorIdentity = "AGE-SECRET-KEY-PQ-1HZLGZUPT4ETPKDEV8HSGFDCYZ4E522W0A7PU2LHT8EH9W6YLNC3SW78XKG";

TEST(Bech32, RoundTripsLongPayloadsBeyondNinetyCharacters) {
  std::string bytes(1216, '\0');
  // Since 7 is odd, the low byte of i * 7 passes through all 256 values before it repeats.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
  std::string text = bech32Encode("age1pq", bytes);
  EXPECT_TRUE(text.starts_with("age1pq1"));
  auto back = bech32Decode(text);
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_EQ(back->hrp, "age1pq");
  EXPECT_EQ(back->bytes, bytes);
}

TEST(Bech32, RefusesMalformedText) {
  std::string good = bech32Encode("age1pq", std::string(40, 'x'));
  std::string flipped = good;
  // Both letters are in the Bech32 alphabet, so the changed text is well formed and the checksum
  // has to catch it.
  flipped[10] = flipped[10] == 'q' ? 'p' : 'q';
  std::string mixed = good;
  mixed[0] = 'A';
  // In order: bad checksum, mixed case, a lost last character, the letter b that the alphabet
  // lacks, no separator "1", and a trailing space.
  for (const std::string& bad : {flipped, mixed, good.substr(0, good.size() - 1), std::string("age1pq1b") + good.substr(8),
                                 std::string("noseparator"), good + " "}) {
    EXPECT_FALSE(bech32Decode(bad).has_value()) << bad;
  }
}

TEST(AgeKeys, VectorIdentityParsesAndFormatsBack) {
  auto id = parseHybridIdentity(kVectorIdentity);
  ASSERT_TRUE(id.has_value()) << id.error();
  EXPECT_EQ(id->seed.size(), hybrid::kSeedBytes);
  EXPECT_EQ(formatHybridIdentity(*id), kVectorIdentity);
  auto recipient = recipientOf(*id);
  ASSERT_TRUE(recipient.has_value());
  std::string text = formatHybridRecipient(*recipient);
  EXPECT_TRUE(text.starts_with("age1pq1"));
  auto parsed = parseHybridRecipient(text);
  ASSERT_TRUE(parsed.has_value()) << parsed.error();
  EXPECT_EQ(parsed->publicKey, recipient->publicKey);
}

TEST(AgeKeys, OnlyHybridRecipientsAreAccepted) {
  // A classic X25519 recipient, an identity in place of a recipient, and junk.
  for (std::string_view bad : {std::string_view("age1zvkyg2lqzraa2lnjvqej32nkuu0ues2s82hzrye869xeexvn73equnujwj"), kVectorIdentity,
                               std::string_view("age1pq1"), std::string_view("")}) {
    EXPECT_FALSE(parseHybridRecipient(bad).has_value()) << bad;
  }
  auto id = parseHybridIdentity(kVectorIdentity);
  auto recipient = recipientOf(*id);
  std::string outOfRange = recipient->publicKey;
  // Coefficients are packed in 12 bits, low bits first: 0xff plus the low half of 0x0f shifted by
  // 8 gives 255 + 3840 = 4095, while q is 3329.
  outOfRange[0] = '\xff';
  outOfRange[1] = '\x0f';  // first coefficient 4095 >= q
  // Encoding afresh gives a valid checksum, so the refusal must come from the key check behind the
  // text layer.
  EXPECT_FALSE(parseHybridRecipient(bech32Encode("age1pq", outOfRange)).has_value());
}

}  // namespace
}  // namespace tarnwick::base::crypto
