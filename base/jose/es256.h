#pragma once
// ES256 signatures in the two forms they travel in: JOSE puts r || s (32 bytes each)
// on the wire, while OpenSSL produces and consumes DER.
#include <expected>
#include <string>
#include <string_view>

namespace tarnwick::base::jose {

inline constexpr std::size_t kEs256CoordinateBytes = 32;
inline constexpr std::size_t kEs256RawSignatureBytes = 64;
inline constexpr std::size_t kP256PointBytes = 65;  // 0x04 || X || Y

// DER ECDSA-Sig-Value -> 64 bytes r || s, each left-padded to 32 bytes.
std::expected<std::string, std::string> derToRawSignature(std::string_view der);
// 64 bytes r || s -> DER ECDSA-Sig-Value.
std::expected<std::string, std::string> rawToDerSignature(std::string_view raw);

// Verifies a raw r || s signature over SHA-256(message) with an uncompressed P-256 point.
bool verifyEs256(std::string_view point65, std::string_view message, std::string_view rawSignature);

}  // namespace tarnwick::base::jose
