#pragma once
// The MLKEM768-X25519 KEM: ML-KEM-768 and X25519 joined by a SHA3-256 combiner.
// A private key is a 32-byte seed that expands into both halves.
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

namespace tarnwick::base::crypto::hybrid {

inline constexpr std::size_t kSeedBytes = 32;
inline constexpr std::size_t kPublicKeyBytes = 1216;
inline constexpr std::size_t kEncBytes = 1120;
inline constexpr std::size_t kSharedSecretBytes = 32;
inline constexpr std::size_t kEphemeralBytes = 64;  // ML-KEM message, then X25519 scalar

struct PrivateKey {
  std::string mlkemDecapsulationKey;
  std::string x25519Private;
  std::string x25519Public;
  ~PrivateKey();
};

std::expected<PrivateKey, std::string> expandPrivateKey(std::string_view seed);
std::expected<std::string, std::string> publicKeyFromSeed(std::string_view seed);

struct Encapsulated {
  std::string sharedSecret;
  std::string enc;
};

// Encapsulation with caller-given randomness (64 bytes); used for reproducible vectors.
std::expected<Encapsulated, std::string> encapsulateDerand(std::string_view publicKey, std::string_view randomness);
std::expected<Encapsulated, std::string> encapsulate(std::string_view publicKey);
std::expected<std::string, std::string> decapsulate(const PrivateKey& key, std::string_view enc);

}  // namespace tarnwick::base::crypto::hybrid
