#pragma once
// HPKE base mode (RFC 9180) for the one suite the backups use:
// MLKEM768-X25519 / HKDF-SHA256 / ChaCha20-Poly1305.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "base/crypto/hybrid_kem.h"

namespace tarnwick::base::crypto::hpke {

// One direction of an HPKE exchange; each seal or open advances the sequence number.
class Context {
 public:
  Context(std::string key, std::string baseNonce) : key_(std::move(key)), baseNonce_(std::move(baseNonce)) {}
  ~Context();
  Context(Context&&) = default;
  Context& operator=(Context&&) = default;

  std::string seal(std::string_view aad, std::string_view plaintext);
  std::expected<std::string, std::string> open(std::string_view aad, std::string_view ciphertext);

  const std::string& keyForTesting() const { return key_; }
  const std::string& baseNonceForTesting() const { return baseNonce_; }

 private:
  std::string nextNonce();
  std::string key_;
  std::string baseNonce_;
  std::uint64_t sequence_ = 0;
};

struct Sender {
  std::string enc;
  Context context;
};

std::expected<Sender, std::string> setupBaseSender(std::string_view recipientPublicKey, std::string_view info);
// Deterministic form for test vectors: `ikmE` is the KEM's encapsulation randomness.
std::expected<Sender, std::string> setupBaseSenderDerand(std::string_view recipientPublicKey, std::string_view info, std::string_view ikmE);
std::expected<Context, std::string> setupBaseRecipient(std::string_view enc, const hybrid::PrivateKey& key, std::string_view info);

}  // namespace tarnwick::base::crypto::hpke
