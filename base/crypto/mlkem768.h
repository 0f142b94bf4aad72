#pragma once
// ML-KEM-768 (FIPS 203). Decapsulation runs in time independent of the secret key
// and of whether the ciphertext was valid (implicit rejection without branches).
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

namespace tarnwick::base::crypto::mlkem {

inline constexpr std::size_t kEncapsulationKeyBytes = 1184;
inline constexpr std::size_t kDecapsulationKeyBytes = 2400;
inline constexpr std::size_t kCiphertextBytes = 1088;
inline constexpr std::size_t kSharedSecretBytes = 32;
inline constexpr std::size_t kSeedHalfBytes = 32;

struct KeyPair {
  std::string encapsulationKey;
  std::string decapsulationKey;
};

struct Encapsulation {
  std::string sharedSecret;
  std::string ciphertext;
};

// ML-KEM.KeyGen_internal(d, z), each 32 bytes.
KeyPair keyGenInternal(std::string_view d, std::string_view z);

// Refuses a key of the wrong size or with a coefficient outside [0, q).
std::expected<void, std::string> checkEncapsulationKey(std::string_view ek);

// ML-KEM.Encaps_internal(ek, m) with the key checked first.
std::expected<Encapsulation, std::string> encapsulateInternal(std::string_view ek, std::string_view m);
// Encapsulation with fresh randomness.
std::expected<Encapsulation, std::string> encapsulate(std::string_view ek);

// ML-KEM.Decaps; the key and ciphertext are checked for size and the key's own hash.
std::expected<std::string, std::string> decapsulate(std::string_view dk, std::string_view ciphertext);

}  // namespace tarnwick::base::crypto::mlkem
