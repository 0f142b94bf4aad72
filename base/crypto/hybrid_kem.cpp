/*
 * Joins ML-KEM-768 and X25519 so that the shared secret depends on both. A seed expands into the
 * two private halves; encapsulation runs both algorithms against the two parts of the public key,
 * and decapsulation runs both on the two parts of `enc`. Each side ends in the same combiner, and
 * intermediate secrets are wiped once it has used them.
 */
#include "base/crypto/hybrid_kem.h"

#include "base/crypto/mlkem768.h"
#include "base/crypto/primitives.h"

namespace tarnwick::base::crypto::hybrid {
namespace {

constexpr std::string_view kLabel = "\\.//^\\";

std::string combine(std::string_view ssM, std::string_view ssX, std::string_view ctX, std::string_view pkX) {
  std::string in;
  // Both sides must join the parts in this order or their secrets differ. Each part has a fixed
  // length, so the boundaries between them are unambiguous.
  in.append(ssM).append(ssX).append(ctX).append(pkX).append(kLabel);
  std::string out = sha3_256(in);
  cleanse(in);
  return out;
}

}  // namespace

// Declaring this destructor leaves the struct without implicit moves, so returning or passing a
// key copies it and each copy wipes its own strings.
PrivateKey::~PrivateKey() {
  cleanse(mlkemDecapsulationKey);
  cleanse(x25519Private);
}

std::expected<PrivateKey, std::string> expandPrivateKey(std::string_view seed) {
  if (seed.size() != kSeedBytes) return std::unexpected("invalid hybrid private key size");
  // The 96 bytes split into d (0-31), z (32-63) and the X25519 private key (64-95). Another split
  // would turn an existing seed into different keys.
  std::string stream = shake256(seed, 96);
  auto pair = mlkem::keyGenInternal(std::string_view(stream).substr(0, 32), std::string_view(stream).substr(32, 32));
  PrivateKey key;
  key.mlkemDecapsulationKey = std::move(pair.decapsulationKey);
  key.x25519Private = stream.substr(64, 32);
  key.x25519Public = x25519Public(key.x25519Private);
  cleanse(stream);
  return key;
}

std::expected<std::string, std::string> publicKeyFromSeed(std::string_view seed) {
  auto key = expandPrivateKey(seed);
  if (!key) return std::unexpected(key.error());
  // The encapsulation key sits inside the decapsulation key, after the encoded secret.
  return key->mlkemDecapsulationKey.substr(1152, mlkem::kEncapsulationKeyBytes) + key->x25519Public;
}

std::expected<Encapsulated, std::string> encapsulateDerand(std::string_view publicKey, std::string_view randomness) {
  if (publicKey.size() != kPublicKeyBytes) return std::unexpected("invalid hybrid public key size");
  if (randomness.size() != kEphemeralBytes) return std::unexpected("invalid encapsulation randomness");
  auto ek = publicKey.substr(0, mlkem::kEncapsulationKeyBytes);
  auto pkX = publicKey.substr(mlkem::kEncapsulationKeyBytes);
  auto m = mlkem::encapsulateInternal(ek, randomness.substr(0, 32));
  if (!m) return std::unexpected(m.error());
  auto eph = randomness.substr(32);
  std::string ctX = x25519Public(eph);
  auto ssX = x25519(eph, pkX);
  if (!ssX) return std::unexpected(ssX.error());
  Encapsulated out;
  out.sharedSecret = combine(m->sharedSecret, *ssX, ctX, pkX);
  // 1088 bytes of ML-KEM ciphertext followed by the 32-byte ephemeral public key make the 1120
  // bytes that decapsulate splits again.
  out.enc = m->ciphertext + ctX;
  cleanse(m->sharedSecret);
  cleanse(*ssX);
  return out;
}

std::expected<Encapsulated, std::string> encapsulate(std::string_view publicKey) {
  std::string randomness = randomBytes(kEphemeralBytes);
  auto out = encapsulateDerand(publicKey, randomness);
  cleanse(randomness);
  return out;
}

// A tampered ML-KEM part of the right size gives no error here, only a different secret, so the
// mismatch shows up when that secret is used.
std::expected<std::string, std::string> decapsulate(const PrivateKey& key, std::string_view enc) {
  if (enc.size() != kEncBytes) return std::unexpected("invalid hybrid encapsulation size");
  auto ctM = enc.substr(0, mlkem::kCiphertextBytes);
  auto ctX = enc.substr(mlkem::kCiphertextBytes);
  auto ssM = mlkem::decapsulate(key.mlkemDecapsulationKey, ctM);
  if (!ssM) return std::unexpected(ssM.error());
  auto ssX = x25519(key.x25519Private, ctX);
  if (!ssX) return std::unexpected(ssX.error());
  std::string out = combine(*ssM, *ssX, ctX, key.x25519Public);
  cleanse(*ssM);
  cleanse(*ssX);
  return out;
}

}  // namespace tarnwick::base::crypto::hybrid
