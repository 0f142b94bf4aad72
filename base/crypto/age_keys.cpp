/*
 * Converts hybrid age keys between raw bytes and bech32 text, and makes new identities from random
 * seeds. Parsing goes from bech32 decoding to the prefix and then the size, so only data of the
 * right kind and length becomes a key. The public key is computed from the seed on request and is
 * not stored with it.
 */
#include "base/crypto/age_keys.h"

#include "base/crypto/bech32.h"
#include "base/crypto/hybrid_kem.h"
#include "base/crypto/mlkem768.h"
#include "base/crypto/primitives.h"

namespace tarnwick::base::crypto {
namespace {

// Lower case, because bech32Decode returns the prefix in lower case even for upper-case text.
constexpr std::string_view kRecipientHrp = "age1pq";
constexpr std::string_view kIdentityHrp = "age-secret-key-pq-";

}  // namespace

// The declared copy operations and destructor suppress the implicit moves, so moving an identity
// copies the seed, and each object wipes its own.
HybridIdentity::~HybridIdentity() { cleanse(seed); }

std::expected<HybridRecipient, std::string> parseHybridRecipient(std::string_view text) {
  auto data = bech32Decode(text);
  if (!data) return std::unexpected(data.error());
  if (data->hrp != kRecipientHrp) return std::unexpected("not a hybrid age recipient");
  if (data->bytes.size() != hybrid::kPublicKeyBytes) return std::unexpected("invalid hybrid recipient size");
  auto ek = std::string_view(data->bytes).substr(0, mlkem::kEncapsulationKeyBytes);
  if (auto ok = mlkem::checkEncapsulationKey(ek); !ok) return std::unexpected(ok.error());
  return HybridRecipient{std::move(data->bytes)};
}

std::string formatHybridRecipient(const HybridRecipient& recipient) {
  return bech32Encode(kRecipientHrp, recipient.publicKey);
}

std::expected<HybridIdentity, std::string> parseHybridIdentity(std::string_view text) {
  auto data = bech32Decode(text);
  if (!data) return std::unexpected(data.error());
  if (data->hrp != kIdentityHrp) return std::unexpected("not a hybrid age identity");
  if (data->bytes.size() != hybrid::kSeedBytes) return std::unexpected("invalid hybrid identity size");
  HybridIdentity id(std::move(data->bytes));
  // A moved-from string has unspecified content, so whatever may remain of the seed is wiped.
  cleanse(data->bytes);
  return id;
}

std::string formatHybridIdentity(const HybridIdentity& identity) {
  return bech32Encode(kIdentityHrp, identity.seed, /*upper=*/true);
}

HybridIdentity generateHybridIdentity() { return HybridIdentity(randomBytes(hybrid::kSeedBytes)); }

std::expected<HybridRecipient, std::string> recipientOf(const HybridIdentity& identity) {
  auto pk = hybrid::publicKeyFromSeed(identity.seed);
  if (!pk) return std::unexpected(pk.error());
  return HybridRecipient{std::move(*pk)};
}

}  // namespace tarnwick::base::crypto
