#pragma once
// Plain Ed25519 (no context, no pre-hash) over OpenSSL.
#include <expected>
#include <string>
#include <string_view>

namespace tarnwick::platform::signing {

inline constexpr std::size_t kEd25519KeyBytes = 32;
inline constexpr std::size_t kEd25519SignatureBytes = 64;

struct Ed25519KeyPair {
  std::string seed;       // 32-byte private key
  std::string publicKey;  // 32 bytes
};

// True only for a 32-byte key, a 64-byte signature and a valid signature of `message`.
bool ed25519Verify(std::string_view publicKey, std::string_view message, std::string_view signature);

// Signs with a 32-byte seed.
std::expected<std::string, std::string> ed25519Sign(std::string_view seed, std::string_view message);

// A fresh key pair from the system's random source (release tooling and tests).
std::expected<Ed25519KeyPair, std::string> ed25519Generate();

}  // namespace tarnwick::platform::signing
