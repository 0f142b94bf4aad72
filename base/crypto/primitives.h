#pragma once
// Thin, RAII-managed wrappers over the OpenSSL primitives that the hybrid KEM, HPKE
// and the age format are built from. Bytes travel as std::string, like base64/hex.
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

namespace tarnwick::base::crypto {

std::string sha3_256(std::string_view data);
std::string sha3_512(std::string_view data);
std::string shake128(std::string_view data, std::size_t outLen);
std::string shake256(std::string_view data, std::size_t outLen);

std::string hmacSha256(std::string_view key, std::string_view data);
std::string hkdfExtract(std::string_view salt, std::string_view ikm);
std::string hkdfExpand(std::string_view prk, std::string_view info, std::size_t outLen);
std::string hkdfSha256(std::string_view ikm, std::string_view salt, std::string_view info, std::size_t outLen);

inline constexpr std::size_t kX25519Bytes = 32;
// Public key of a 32-byte private scalar.
std::string x25519Public(std::string_view privateKey);
// Diffie-Hellman; refuses the all-zero result of a low-order or identity point.
std::expected<std::string, std::string> x25519(std::string_view privateKey, std::string_view peerPublic);

inline constexpr std::size_t kAeadKeyBytes = 32;
inline constexpr std::size_t kAeadNonceBytes = 12;
inline constexpr std::size_t kAeadTagBytes = 16;
// ChaCha20-Poly1305: ciphertext followed by its tag.
std::string aeadSeal(std::string_view key, std::string_view nonce, std::string_view aad, std::string_view plaintext);
std::expected<std::string, std::string> aeadOpen(std::string_view key, std::string_view nonce, std::string_view aad, std::string_view sealed);

std::string randomBytes(std::size_t n);
bool constantTimeEqual(std::string_view a, std::string_view b);
void cleanse(std::string& secret);

}  // namespace tarnwick::base::crypto
